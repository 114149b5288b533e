#include "sim/ioboard/LineFraming.h"

#include <algorithm>
#include <array>
#include <cstdio>

std::uint16_t BoardCrc16(std::span<const std::uint8_t> bytes, std::uint16_t start)
{
    std::uint16_t crc = start;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

std::vector<std::uint8_t> RtuEncode(std::span<const std::uint8_t> bare)
{
    std::vector<std::uint8_t> frame(bare.begin(), bare.end());
    std::uint16_t crc = BoardCrc16(bare, 0xFFFF);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

std::optional<std::vector<std::uint8_t>> RtuDecode(std::span<const std::uint8_t> frame,
                                                   std::string& error)
{
    if (frame.size() < 3) {
        error = "RTU frame of " + std::to_string(frame.size()) + " bytes: too short";
        return std::nullopt;
    }
    auto bare = frame.first(frame.size() - 2);
    std::uint16_t computed = BoardCrc16(bare, 0xFFFF);
    std::uint16_t received =
        static_cast<std::uint16_t>(frame[frame.size() - 2] | (frame[frame.size() - 1] << 8));
    if (computed != received) {
        char text[80];
        std::snprintf(text, sizeof text, "CRC mismatch: received 0x%04X, computed 0x%04X", received,
                      computed);
        error = text;
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(bare.begin(), bare.end());
}

std::vector<std::uint8_t> AsciiEncode(std::span<const std::uint8_t> bare)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::vector<std::uint8_t> out{':'};
    std::uint8_t sum = 0;
    auto put = [&out](std::uint8_t b) {
        out.push_back(static_cast<std::uint8_t>(HEX[b >> 4]));
        out.push_back(static_cast<std::uint8_t>(HEX[b & 0xF]));
    };
    for (std::uint8_t b : bare) {
        put(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    put(static_cast<std::uint8_t>(-sum));
    out.push_back('\r');
    out.push_back('\n');
    return out;
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::optional<std::vector<std::uint8_t>> AsciiDecoder::Push(std::uint8_t byte, std::string& error)
{
    constexpr std::size_t MAX_DIGITS = 2 * 256;
    if (byte == ':') {
        m_inFrame = true;
        m_digits.clear();
        return std::nullopt;
    }
    if (!m_inFrame || byte == '\r')
        return std::nullopt;
    if (byte != '\n') {
        if (HexValue(static_cast<char>(byte)) < 0 || m_digits.size() >= MAX_DIGITS) {
            m_inFrame = false;
            error = "ASCII frame dropped: bad character or too long";
        } else {
            m_digits.push_back(static_cast<char>(byte));
        }
        return std::nullopt;
    }
    m_inFrame = false;
    if (m_digits.size() % 2 != 0 || m_digits.size() < 4) {
        error = "ASCII frame of " + std::to_string(m_digits.size()) + " digits dropped";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < m_digits.size(); i += 2) {
        auto b = static_cast<std::uint8_t>(HexValue(m_digits[i]) * 16 + HexValue(m_digits[i + 1]));
        bytes.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    if (sum != 0) {
        error = "ASCII frame dropped: LRC mismatch";
        return std::nullopt;
    }
    bytes.pop_back();
    return bytes;
}

int SilenceGapMs(int baudIndex, int formatIndex)
{
    static constexpr std::array<int, 10> BAUD = {300,  600,   1200,  2400,  4800,
                                                 9600, 19200, 38400, 57600, 115200};
    int baud = BAUD[static_cast<std::size_t>(std::clamp(baudIndex, 0, 9))];
    int format = std::clamp(formatIndex, 0, 11);
    // Formats 8N1 8E1 8O1 7N1 7E1 7O1 8N2 8E2 8O2 7N2 7E2 7O2.
    int dataBits = (format % 6) < 3 ? 8 : 7;
    int parityBits = (format % 3) == 0 ? 0 : 1;
    int stopBits = format < 6 ? 1 : 2;
    int charBits = 1 + dataBits + parityBits + stopBits;
    int gapMs = (35 * charBits * 1000 + 10 * baud - 1) / (10 * baud);
    return std::max(gapMs, 2);
}
