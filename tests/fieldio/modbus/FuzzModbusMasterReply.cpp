// Replies come from the analyser over the network, so any bytes reach the master's reply checks.
// Input: one byte choosing the check (poll read, function-16 echo, function-5 echo), the start
// register (2 bytes, most significant first), the count (1 byte, 0..255), then the reply body.
// Whatever the body holds, no check reads past it; an accepted poll reply encodes again to the
// same bytes and decodes again to the same words, and no word is written for a refused one.
#include "fieldio/modbus/ModbusMasterFrames.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

constexpr std::uint8_t UNIT = 1;
constexpr std::uint16_t UNTOUCHED = 0xA5A5;

std::vector<std::uint8_t> EncodeReadReply(std::uint8_t function,
                                          std::span<const std::uint16_t> words)
{
    std::vector<std::uint8_t> out{UNIT, function, static_cast<std::uint8_t>(2 * words.size())};
    for (auto w : words) {
        out.push_back(static_cast<std::uint8_t>(w >> 8));
        out.push_back(static_cast<std::uint8_t>(w));
    }
    return out;
}

void CheckRead(std::span<const std::uint8_t> reply, int start, int count)
{
    std::array<std::uint16_t, MODBUS_MAX_WORDS> words;
    words.fill(UNTOUCHED);
    ModbusReplyFault fault;
    std::span<std::uint16_t> out(words.data(), MODBUS_MAX_WORDS);
    if (!ModbusParseReadReply(reply, UNIT, start, count, out, fault)) {
        if (std::any_of(words.begin(), words.end(), [](auto w) { return w != UNTOUCHED; }))
            __builtin_trap();
        return;
    }
    auto again = EncodeReadReply(reply[1], std::span<const std::uint16_t>(words.data(), count));
    if (!std::equal(again.begin(), again.end(), reply.begin(), reply.end()))
        __builtin_trap();
    std::array<std::uint16_t, MODBUS_MAX_WORDS> words2{};
    if (!ModbusParseReadReply(again, UNIT, start, count, words2, fault) ||
        !std::equal(words.begin(), words.begin() + count, words2.begin()))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const int kind = data[0] % 3;
    const int start = data[1] << 8 | data[2];
    const int count = data[3];
    std::span<const std::uint8_t> reply(data + 4, std::min(size - 4, MODBUS_MAX_BODY));
    ModbusReplyFault fault;
    if (kind == 0) {
        CheckRead(reply, start, count);
    } else if (kind == 1) {
        if (ModbusParseWriteRegistersReply(reply, UNIT, start, count, fault) &&
            (reply.size() < 6 || reply[1] != 0x10))
            __builtin_trap();
    } else {
        std::uint16_t echoed = UNTOUCHED;
        bool ok = ModbusParseWriteCoilReply(reply, UNIT, start, echoed, fault);
        if (ok && (reply.size() < 6 || echoed != (reply[4] << 8 | reply[5])))
            __builtin_trap();
        if (!ok && echoed != UNTOUCHED)
            __builtin_trap();
    }
    // A refused reply names a language text of the master or none.
    if (fault.text != 0 && (fault.text < 873 || fault.text > 1104))
        __builtin_trap();
    return 0;
}
