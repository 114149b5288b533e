#pragma once

#include <array>
#include <cstdint>

// One CAN frame: identifier with its 11/29-bit flag, up to eight data bytes.
struct CanMessage {
    std::uint32_t id = 0;
    bool extended = false; // 29-bit identifier
    std::uint8_t length = 0;
    std::array<std::uint8_t, 8> data{};
};
