/*
 * Computes CRC-16 and CRC-32 over memory, and CRC-32 over a file. Two lookup tables built at
 * compile time let the table-driven loops take a whole byte per step, while Crc16Update works bit
 * by bit. Crc32 and Crc32OfFile share Crc32Continue, so a file read in slices gives the same value
 * as its bytes in one range.
 */
#include "core/Checksums.h"

#include "platform/files/File.h"

#include <array>

namespace {

// Entry i is the register after byte i has gone through eight shift steps: i = 1 ends as 0xC0C1.
constexpr std::array<std::uint16_t, 256> MakeCrc16Table()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> MakeCrc32Table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr auto CRC16_TABLE = MakeCrc16Table();
constexpr auto CRC32_TABLE = MakeCrc32Table();

// Takes and returns the raw register. The callers apply the start value and the final XOR once
// each, as doing so per slice would break the chain.
std::uint32_t Crc32Continue(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        crc = (crc >> 8) ^ CRC32_TABLE[(crc ^ data[i]) & 0xFF];
    return crc;
}

} // namespace

std::uint16_t ModbusCrc16(const std::uint8_t* begin, const std::uint8_t* end)
{
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t* p = begin; p < end; ++p)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ CRC16_TABLE[(crc ^ *p) & 0xFF]);
    return crc;
}

std::uint16_t ModbusCrc16Append(std::uint8_t* begin, std::uint8_t* end)
{
    std::uint16_t crc = ModbusCrc16(begin, end);
    end[0] = static_cast<std::uint8_t>(crc & 0xFF);
    end[1] = static_cast<std::uint8_t>(crc >> 8);
    return crc;
}

// Reads end[0] and end[1], so two bytes must exist past the range; 34 12 is compared as 0x1234.
int ModbusCrc16Check(const std::uint8_t* begin, const std::uint8_t* end)
{
    unsigned received = end[0] + 256u * end[1];
    return received != ModbusCrc16(begin, end) ? 1 : 0;
}

std::uint16_t Crc16Update(const std::uint8_t* buffer, std::uint16_t length, std::uint16_t start)
{
    std::uint16_t crc = start;
    for (std::uint16_t i = 0; i < length; ++i) {
        crc ^= buffer[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    return Crc32Continue(0xFFFFFFFFu, bytes.data(), bytes.size()) ^ 0xFFFFFFFFu;
}

std::uint32_t Crc32OfFile(const std::filesystem::path& path)
{
    File file;
    std::uint64_t size = 0;
    if (path.empty() || !file.Open(path, File::Mode::Read) || !file.Size(size) || size == 0)
        return 0;
    // Read in slices rather than mapping: the program file can be large and is read once.
    std::vector<std::uint8_t> slice(1 << 16);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint64_t offset = 0; offset < size;) {
        // The last slice is cut to what is left: 150000 bytes are read as 65536, 65536 and 18928.
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(slice.size(), size - offset));
        // A failed read discards the partial CRC.
        if (!file.ReadAt(offset, {slice.data(), n}))
            return 0;
        crc = Crc32Continue(crc, slice.data(), n);
        offset += n;
    }
    return crc ^ 0xFFFFFFFFu;
}
