#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The board's side of the serial lines: Modbus RTU and ASCII framing around the bare frames
// (address, function, data) that travel over CAN, and the checksums the board keeps.

// CRC-16 with the reflected polynomial 0xA001 from a chosen start value, bit by bit, no final XOR.
// Start 0xFFFF gives the Modbus RTU CRC.
std::uint16_t BoardCrc16(std::span<const std::uint8_t> bytes, std::uint16_t start);

// A bare frame with its CRC appended, low byte first.
std::vector<std::uint8_t> RtuEncode(std::span<const std::uint8_t> bare);
// The bare frame of an RTU frame whose CRC matches; otherwise nullopt and error says why.
std::optional<std::vector<std::uint8_t>> RtuDecode(std::span<const std::uint8_t> frame,
                                                   std::string& error);

// ':' + two upper-case hex digits per byte + the LRC (two's complement of the byte sum) + CR LF.
std::vector<std::uint8_t> AsciiEncode(std::span<const std::uint8_t> bare);

// Gathers ASCII frames from a byte stream: a ':' starts a frame (dropping one under way), LF ends
// it. Push returns the bare frame when a complete one with a matching LRC has arrived.
class AsciiDecoder {
public:
    std::optional<std::vector<std::uint8_t>> Push(std::uint8_t byte, std::string& error);

private:
    bool m_inFrame = false;
    std::string m_digits;
};

// Line settings as message 90 sets them: baud index 0..9 and frame-format index 0..11.
// The time of 3.5 characters in milliseconds, at least 2 (a pseudo-terminal's writes arrive with
// scheduling jitter, far above the character time at high rates).
int SilenceGapMs(int baudIndex, int formatIndex);
