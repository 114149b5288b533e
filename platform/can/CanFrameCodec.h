#pragma once

#include "platform/can/CanMessage.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// The 16-byte frame record of Linux SocketCAN ("struct can_frame"), which the virtual hub relays
// as well: u32 identifier with the 29-bit flag 0x80000000, u8 length, three reserved bytes,
// eight data bytes. Host byte order, which is little-endian on every machine this runs on.
inline constexpr std::size_t CAN_FRAME_RECORD_SIZE = 16;
inline constexpr std::uint32_t CAN_EXTENDED_FLAG = 0x80000000u;
inline constexpr std::uint32_t CAN_REMOTE_FLAG = 0x40000000u;
inline constexpr std::uint32_t CAN_ERROR_FLAG = 0x20000000u;

std::array<std::uint8_t, CAN_FRAME_RECORD_SIZE> EncodeCanFrame(const CanMessage& msg);
// Nothing for a record of another size, a remote request or an error frame.
std::optional<CanMessage> DecodeCanFrame(std::span<const std::uint8_t> record);
