#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

// CRC-16/MODBUS: reflected polynomial 0xA001, start 0xFFFF, no final XOR; table-driven, since it
// runs on every Modbus frame. An empty range gives 0xFFFF.
std::uint16_t ModbusCrc16(const std::uint8_t* begin, const std::uint8_t* end);
// Computes the CRC over [begin, end) and stores it at end, low byte first; end must have room
// for two bytes.
std::uint16_t ModbusCrc16Append(std::uint8_t* begin, std::uint8_t* end);
// Non-zero when the two bytes at end (low, high) differ from the CRC over [begin, end).
int ModbusCrc16Check(const std::uint8_t* begin, const std::uint8_t* end);

// The same polynomial computed bit by bit from a caller's start value (1 for the variable-block
// checksums). With start 0xFFFF it equals ModbusCrc16; over no bytes it returns start.
std::uint16_t Crc16Update(const std::uint8_t* buffer, std::uint16_t length, std::uint16_t start);

// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, start and final XOR 0xFFFFFFFF).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);
// The CRC-32 over every byte of a file; 0 when it cannot be opened or read, and for an empty file.
std::uint32_t Crc32OfFile(const std::filesystem::path& path);
