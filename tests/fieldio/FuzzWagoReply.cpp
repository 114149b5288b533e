// The coupler's replies arrive as channel messages of up to 512 bytes, so any bytes reach the
// reply checks. Input: one byte choosing the check (read or write), the address, the start
// register (2 bytes, most significant first), the count (1 byte), then the message. No check reads
// past the message or writes words on refusal; an accepted read reply builds again from its words.
#include "fieldio/CWagoPort.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    const bool read = (data[0] & 1) == 0;
    const std::uint8_t address = data[1];
    const auto start = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    const std::uint16_t count = data[4];
    std::span<const std::uint8_t> reply(data + 5, std::min<std::size_t>(size - 5, 512));
    if (read) {
        constexpr std::uint16_t UNTOUCHED = 0xA5A5;
        std::array<std::uint16_t, 256> words;
        words.fill(UNTOUCHED);
        if (!WagoCheckReadReply(reply, address, count, words)) {
            if (std::any_of(words.begin(), words.end(), [](auto w) { return w != UNTOUCHED; }))
                __builtin_trap();
            return 0;
        }
        if (count == 0 || count > WAGO_MAX_WORDS)
            __builtin_trap();
        for (std::size_t k = count; k < words.size(); ++k)
            if (words[k] != UNTOUCHED)
                __builtin_trap();
        // address, 3, byte count, then the words high byte first: exactly what was accepted.
        if (reply.size() != 3u + 2u * count || reply[0] != address || reply[1] != 3)
            __builtin_trap();
        for (std::size_t k = 0; k < count; ++k)
            if (words[k] != (reply[3 + 2 * k] << 8 | reply[4 + 2 * k]))
                __builtin_trap();
    } else {
        if (WagoCheckWriteReply(reply, address, start, count) &&
            (reply.size() != 6 || reply[1] != 16 || reply[0] != address))
            __builtin_trap();
    }
    return 0;
}
