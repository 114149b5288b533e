#pragma once

#include "core/vars/VarDescriptor.h"
#include "tests/fieldio/modbus/ModbusTestFrames.h"

#include <cstdint>
#include <random>

// Random frames for the endurance tests of the slave endpoints, and the image of every variable
// value to show that they wrote nothing.
namespace modbus_test {

// Every variable value: the value blocks of all classes.
inline Bytes VariableImage()
{
    Bytes image;
    for (char c : {'A', 'B', 'E', 'N', 'P', 'Z'}) {
        auto block = VarBlock(c);
        image.insert(image.end(), block.begin(), block.end());
    }
    return image;
}

// A unit that is neither own nor broadcast (0).
inline std::uint8_t ForeignUnit(std::mt19937& rng, std::uint8_t own)
{
    std::uint8_t unit;
    do {
        unit = static_cast<std::uint8_t>(rng());
    } while (unit == 0 || unit == own);
    return unit;
}

inline Bytes RandomBytes(std::mt19937& rng, std::size_t count)
{
    Bytes out(count);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// A PDU (function onward) of a random function that writes nothing (neither 5, 6, 15 nor 16,
// with or without the built-in table's flag 0x40), with random fields. Half are reads of up to
// 139 registers or bits, mostly where the table has rows.
inline Bytes RandomNonWritingPdu(std::mt19937& rng)
{
    auto writes = [](std::uint8_t f) {
        const int plain = f & ~0x40;
        return plain == 5 || plain == 6 || plain == 15 || plain == 16;
    };
    if (rng() % 2 == 0) {
        const auto function = static_cast<std::uint8_t>((rng() % 4 + 1) | (rng() % 2 ? 0x40 : 0));
        const auto start =
            static_cast<std::uint16_t>(rng() % 2 ? 20000 + rng() % 3000 : rng() % 65536);
        const auto count = static_cast<std::uint16_t>(rng() % 140);
        return {function, static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start),
                static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    }
    std::uint8_t function;
    do {
        function = static_cast<std::uint8_t>(rng());
    } while (writes(function));
    Bytes pdu = RandomBytes(rng, rng() % 12);
    pdu.insert(pdu.begin(), function);
    return pdu;
}

// A TCP frame: header with this transaction identifier and protocol, unit, then the PDU.
inline Bytes TcpFrame(std::uint16_t tid, std::uint16_t protocol, std::uint8_t unit,
                      const Bytes& pdu)
{
    const std::size_t length = pdu.size() + 1;
    Bytes frame = {static_cast<std::uint8_t>(tid >> 8),
                   static_cast<std::uint8_t>(tid),
                   static_cast<std::uint8_t>(protocol >> 8),
                   static_cast<std::uint8_t>(protocol),
                   static_cast<std::uint8_t>(length >> 8),
                   static_cast<std::uint8_t>(length),
                   unit};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

} // namespace modbus_test
