/*
 * Serialises numbers and text into one growing vector, with the byte order fixed by the method
 * called, not by the host. The typed multi-byte writers hand their bits to WriteLe or WriteBe;
 * nothing is padded or aligned, so the order of calls alone is the layout.
 */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Appends little- or big-endian fields one at a time to a byte vector.
class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(std::size_t reserve) { m_bytes.reserve(reserve); }

    void WriteU8(std::uint8_t v) { m_bytes.push_back(v); }
    void WriteU16Le(std::uint16_t v) { WriteLe(v, 2); }
    void WriteU32Le(std::uint32_t v) { WriteLe(v, 4); }
    void WriteU64Le(std::uint64_t v) { WriteLe(v, 8); }
    void WriteI16Le(std::int16_t v) { WriteLe(static_cast<std::uint16_t>(v), 2); }
    void WriteI32Le(std::int32_t v) { WriteLe(static_cast<std::uint32_t>(v), 4); }
    void WriteI64Le(std::int64_t v) { WriteLe(static_cast<std::uint64_t>(v), 8); }
    // The bit pattern is written, not a converted number: 1.0f is 0x3F800000 and goes out as 00 00
    // 80 3F.
    void WriteF32Le(float v) { WriteLe(std::bit_cast<std::uint32_t>(v), 4); }
    void WriteF64Le(double v) { WriteLe(std::bit_cast<std::uint64_t>(v), 8); }
    void WriteU16Be(std::uint16_t v) { WriteBe(v, 2); }
    void WriteU32Be(std::uint32_t v) { WriteBe(v, 4); }
    void WriteU64Be(std::uint64_t v) { WriteBe(v, 8); }
    void WriteF32Be(float v) { WriteBe(std::bit_cast<std::uint32_t>(v), 4); }
    void WriteBytes(std::span<const std::uint8_t> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    // A fixed field of units UTF-16LE units: the text cut to fit, the rest filled with zeros.
    void WriteU16Text(std::u16string_view text, std::size_t units)
    {
        // A text that fills the field gets no closing zero; "AB" in 3 units gives 41 00 42 00 00
        // 00.
        for (std::size_t i = 0; i < units; ++i)
            WriteLe(i < text.size() ? text[i] : 0, 2);
    }
    void WriteZeros(std::size_t count) { m_bytes.insert(m_bytes.end(), count, 0); }

    std::size_t Size() const { return m_bytes.size(); }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    // Moves the vector out instead of copying it, which leaves the writer empty.
    std::vector<std::uint8_t> Take() { return std::move(m_bytes); }

private:
    void WriteLe(std::uint64_t v, int width)
    {
        for (int i = 0; i < width; ++i)
            m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Highest byte first: 0x1234 with width 2 is shifted by 8, then by 0, giving 12 34.
    void WriteBe(std::uint64_t v, int width)
    {
        for (int i = width - 1; i >= 0; --i)
            m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    std::vector<std::uint8_t> m_bytes;
};
