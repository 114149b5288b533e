#pragma once

#include <cstddef>

// The DSfG data elements whose value is a fixed text: the manufacturer, the device types, units,
// and constant answers.
class C_DSfGFix {
public:
    // Writes fixed text valueId into buffer (the device types with stream + 1 in place of their
    // %d) and returns true. At most size - 1 characters are written and the last byte of the
    // buffer is always NUL. False, with a trace line, for a number without text (the buffer
    // then holds "") and for a text that does not fit (the buffer holds its beginning); false
    // without a trace for a buffer of less than 2 bytes.
    [[nodiscard]] static bool Get_Text(int valueId, int stream, char* buffer, std::size_t size);
};

// The manufacturer's name that the fixed texts 0, 2, 4, 6 and 10 give.
inline constexpr const char* DSFG_MANUFACTURER_NAME = "GC Hersteller";
