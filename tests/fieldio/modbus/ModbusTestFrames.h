#pragma once

#include "core/Checksums.h"
#include "fieldio/modbus/CModbusSlave.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Frame helpers of the Modbus slave tests: hex text to bytes and back, and the four framings
// built here independently of the engine's reply builder.
namespace modbus_test {

using Bytes = std::vector<std::uint8_t>;

// "01 03 1D 5C" to bytes; blanks are ignored.
inline Bytes Hex(std::string_view text)
{
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string ToHex(const Bytes& bytes)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 0xF];
    }
    return out;
}

inline Bytes Ascii(const Bytes& pdu, bool lowerCase = false)
{
    const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    std::uint8_t sum = 0;
    Bytes out{':'};
    auto put = [&](std::uint8_t b) {
        out.push_back(static_cast<std::uint8_t>(digits[b >> 4]));
        out.push_back(static_cast<std::uint8_t>(digits[b & 0xF]));
    };
    for (std::uint8_t b : pdu) {
        put(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    put(static_cast<std::uint8_t>(-sum));
    out.push_back('\r');
    out.push_back('\n');
    return out;
}

inline Bytes Rtu(const Bytes& pdu)
{
    Bytes out = pdu;
    const std::uint16_t crc = ModbusCrc16(pdu.data(), pdu.data() + pdu.size());
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    return out;
}

inline Bytes Tcp(const Bytes& pdu)
{
    Bytes out{0,
              0,
              0,
              0,
              static_cast<std::uint8_t>(pdu.size() >> 8),
              static_cast<std::uint8_t>(pdu.size() & 0xFF)};
    out.insert(out.end(), pdu.begin(), pdu.end());
    return out;
}

// The request as the mode carries it (TCP: the MBAP body, which is the PDU itself).
inline Bytes Frame(ModbusFramingMode mode, const Bytes& pdu)
{
    switch (mode) {
    case ModbusFramingMode::Ascii:
        return Ascii(pdu);
    case ModbusFramingMode::Rtu:
        return Rtu(pdu);
    default:
        return pdu;
    }
}

// The reply frame the mode sends for a reply PDU; empty for no reply.
inline Bytes ReplyFrame(ModbusFramingMode mode, const Bytes& pdu)
{
    if (pdu.empty())
        return {};
    switch (mode) {
    case ModbusFramingMode::Ascii:
        return Ascii(pdu);
    case ModbusFramingMode::Rtu:
        return Rtu(pdu);
    case ModbusFramingMode::Tcp:
        return Tcp(pdu);
    default:
        return pdu;
    }
}

inline Bytes Ask(CModbusSlave& slave, const Bytes& frame)
{
    slave.Feed(frame);
    const auto reply = slave.Reply();
    return Bytes(reply.begin(), reply.end());
}

} // namespace modbus_test
