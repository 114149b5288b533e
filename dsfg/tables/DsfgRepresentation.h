#pragma once

#include <cstdint>

// How a DSfG value becomes text on the bus.
enum class DsfgRepresentation : std::uint32_t {
    Text = 1,
    Integer = 2,  // signed decimal integer
    Fraction = 3, // decimal fraction
    Exponent = 4, // ".15E1"
    Flag = 5,     // "0" or "1"
    Hex = 6,
    Time = 7,   // DSfG seconds as eight hexadecimal digits
    ByType = 8, // chosen by the value's type; also the answer for an unknown address
};
