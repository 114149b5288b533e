// Telegram headers arrive from bus partners and the central station. Whatever the text, reading
// must stay inside it; a header that reads holds a valid mask and block numbers, and written
// again (with US as separator) it reads back to the same fields. Input: one byte chooses the
// block end (last, not last, unknown), the rest is the block text.
#include "dsfg/bus/DsfgTelegram.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
