#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

// Reads little- or big-endian fields one at a time from a byte range. The reader is sticky: a read
// past the end marks it failed and yields 0, so callers check Ok() once after a group of fields.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes)
    {
    }

    std::uint8_t ReadU8()
    {
        if (!Need(1))
            return 0;
        return m_bytes[m_pos++];
    }
    std::uint16_t ReadU16Le() { return static_cast<std::uint16_t>(ReadLe(2)); }
    std::uint32_t ReadU32Le() { return static_cast<std::uint32_t>(ReadLe(4)); }
    std::uint64_t ReadU64Le() { return ReadLe(8); }
    std::int16_t ReadI16Le() { return static_cast<std::int16_t>(ReadU16Le()); }
    std::int32_t ReadI32Le() { return static_cast<std::int32_t>(ReadU32Le()); }
    std::int64_t ReadI64Le() { return static_cast<std::int64_t>(ReadU64Le()); }
    float ReadF32Le() { return std::bit_cast<float>(ReadU32Le()); }
    double ReadF64Le() { return std::bit_cast<double>(ReadU64Le()); }
    std::uint16_t ReadU16Be() { return static_cast<std::uint16_t>(ReadBe(2)); }
    std::uint32_t ReadU32Be() { return static_cast<std::uint32_t>(ReadBe(4)); }
    std::uint64_t ReadU64Be() { return ReadBe(8); }
    float ReadF32Be() { return std::bit_cast<float>(ReadU32Be()); }

    // Little-endian fields of T (2, 4 or 8 bytes wide) one after another, as read one at a time;
    // copied at once where the host is little-endian too (records hold dozens of them).
    template <typename T, std::size_t N> void ReadLeArray(std::span<T, N> out)
    {
        static_assert(std::is_arithmetic_v<T> &&
                      (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
        using Bits =
            std::conditional_t<sizeof(T) == 2, std::uint16_t,
                               std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
        const std::size_t bytes = out.size() * sizeof(T);
        if constexpr (std::endian::native == std::endian::little) {
            if (!m_failed && bytes <= m_bytes.size() - m_pos && bytes > 0) {
                std::memcpy(out.data(), m_bytes.data() + m_pos, bytes);
                m_pos += bytes;
                return;
            }
        }
        for (T& v : out)
            v = std::bit_cast<T>(static_cast<Bits>(ReadLe(sizeof(T))));
    }
    // Copies count bytes; on a short range nothing is copied, out is zeroed and the reader fails.
    void ReadBytes(std::span<std::uint8_t> out)
    {
        if (!Need(out.size())) {
            for (auto& b : out)
                b = 0;
            return;
        }
        for (auto& b : out)
            b = m_bytes[m_pos++];
    }
    // A field of count UTF-16LE units (char16_t), as stored in fixed-size text fields.
    std::u16string ReadU16Text(std::size_t units)
    {
        std::u16string text;
        if (!Need(units * 2))
            return text;
        text.reserve(units);
        for (std::size_t i = 0; i < units; ++i)
            text.push_back(static_cast<char16_t>(ReadLe(2)));
        return text;
    }
    void Skip(std::size_t count)
    {
        if (Need(count))
            m_pos += count;
    }
    void Seek(std::size_t pos)
    {
        if (pos > m_bytes.size()) {
            m_failed = true;
            m_pos = m_bytes.size();
            return;
        }
        m_pos = pos;
    }

    [[nodiscard]] bool Ok() const { return !m_failed; }
    [[nodiscard]] bool AtEnd() const { return m_pos == m_bytes.size(); }
    std::size_t Position() const { return m_pos; }
    std::size_t Remaining() const { return m_bytes.size() - m_pos; }

private:
    bool Need(std::size_t count)
    {
        if (m_failed || count > m_bytes.size() - m_pos) {
            m_failed = true;
            return false;
        }
        return true;
    }
    std::uint64_t ReadLe(int width)
    {
        if (!Need(static_cast<std::size_t>(width)))
            return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v |= static_cast<std::uint64_t>(m_bytes[m_pos++]) << (8 * i);
        return v;
    }
    std::uint64_t ReadBe(int width)
    {
        if (!Need(static_cast<std::size_t>(width)))
            return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v = (v << 8) | m_bytes[m_pos++];
        return v;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
    bool m_failed = false;
};
