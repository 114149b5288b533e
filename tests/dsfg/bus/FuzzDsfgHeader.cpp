// Telegram headers arrive from bus partners and the central station. Whatever the text, reading
// must stay inside it; a header that reads holds a valid mask and block numbers, its date and time
// are the telegram time to the digit (no impossible date rolled into another), and written again
// (with US as separator) it reads back to the same fields. Input: one byte chooses the block end
// (last, not last, unknown), the rest is the block text.
#include "dsfg/bus/DsfgTelegram.h"
#include "dsfg/values/DsfgCalendar.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The text of the field of a mask bit in a header that has been read: the fields follow the mask
// in bit order, each ended by a separator.
std::string_view FieldText(std::string_view text, std::uint32_t mask, std::uint32_t bit)
{
    const char first = text[0];
    auto isSeparator = [first](char c) {
        return c == first || c == DSFG_US || c == DSFG_FS || c == DSFG_GS;
    };
    std::size_t pos = 1;
    for (int field = 0; field <= std::popcount(mask & (bit - 1)); ++field) {
        while (!isSeparator(text[pos]))
            ++pos;
        ++pos;
    }
    std::size_t start = pos;
    while (!isSeparator(text[pos]))
        ++pos;
    return text.substr(start, pos - start);
}

int TwoDigits(std::string_view field, std::size_t at)
{
    return (field[at] - '0') * 10 + (field[at + 1] - '0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const DsfgBlockEnd ends[] = {DsfgBlockEnd::Last, DsfgBlockEnd::NotLast, DsfgBlockEnd::Unknown};
    const DsfgBlockEnd end = ends[data[0] % 3];
    // A copy of exactly the text, so that a read past it is seen.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    DsfgTelegramNode node;
    std::size_t dataStart = 0;
    char separator = 0;
    if (!ReadDsfgHeader(text, end, node, dataStart, separator))
        return 0;
    if (dataStart > text.size() || node.mask > DsfgField::LIMIT || node.blockCount < 1 ||
        node.blockNumber > node.blockCount || separator != text[0])
        __builtin_trap();
    const DsfgCalendar time = DsfgSecondsToCalendar(node.telegramTime);
    if (node.mask & DsfgField::DATE) {
        std::string_view date = FieldText(text, node.mask, DsfgField::DATE);
        if (time.year % 100 != TwoDigits(date, 0) || time.month != TwoDigits(date, 2) ||
            time.day != TwoDigits(date, 4))
            __builtin_trap();
    }
    if (node.mask & DsfgField::TIME) {
        std::string_view clock = FieldText(text, node.mask, DsfgField::TIME);
        if (time.hour != TwoDigits(clock, 0) || time.minute != TwoDigits(clock, 2) ||
            time.second != TwoDigits(clock, 4))
            __builtin_trap();
    }

    const std::string written = WriteDsfgHeader(node, DsfgHeaderContext{}) + DSFG_FS;
    DsfgTelegramNode again;
    std::size_t againStart = 0;
    if (!ReadDsfgHeader(written, DsfgBlockEnd::Unknown, again, againStart, separator))
        __builtin_trap();
    if (again.mask != node.mask || again.number != node.number ||
        again.blockCount != node.blockCount || again.blockNumber != node.blockNumber ||
        again.dno != node.dno || again.nty != node.nty || again.dfo != node.dfo ||
        again.deb != node.deb || again.elementCount != node.elementCount ||
        againStart != written.size())
        __builtin_trap();
    return 0;
}
