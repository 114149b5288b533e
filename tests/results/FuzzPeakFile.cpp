// Reads arbitrary bytes as a peak file. A read that succeeds, written again field by field and
// read back, must give the same records bit for bit; a failed read leaves the table empty.
#include "core/ByteWriter.h"
#include "results/PeakTable.h"
#include "tests/results/FuzzRunFile.h"

#include <bit>
#include <vector>

namespace {

constexpr const char* PATH = "\\p.pks";

bool Same(const PeakRecord& a, const PeakRecord& b)
{
    return std::bit_cast<std::uint32_t>(a.start) == std::bit_cast<std::uint32_t>(b.start) &&
           std::bit_cast<std::uint32_t>(a.end) == std::bit_cast<std::uint32_t>(b.end) &&
           std::bit_cast<std::uint32_t>(a.retention) == std::bit_cast<std::uint32_t>(b.retention) &&
           a.name == b.name;
}

std::vector<std::uint8_t> Encode(const PeakTable& t)
{
    ByteWriter out(PeakTable::FILE_SIZE);
    out.WriteZeros(PeakTable::HEAD_SIZE);
    for (int c = 0; c < PeakTable::CHANNELS; ++c) {
        for (int p = 0; p < PeakTable::PEAKS; ++p) {
            const PeakRecord& r = t.At(p, c);
            out.WriteF32Le(r.start);
            out.WriteF32Le(r.end);
            out.WriteF32Le(r.retention);
            for (char16_t u : r.name)
                out.WriteU16Le(u);
        }
    }
    out.WriteZeros(PeakTable::END_TEXT_SIZE);
    return out.Take();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PutFuzzRunFile(PATH, {data, size});
    PeakTable table;
    bool ok = table.Load(PATH);
    FuzzCheck(ok == (size >= PeakTable::FILE_SIZE));
    const PeakRecord empty;
    for (int c = 0; c < PeakTable::CHANNELS; ++c) {
        for (int p = 0; p < PeakTable::PEAKS; ++p) {
            if (!ok)
                FuzzCheck(Same(table.At(p, c), empty));
            FuzzCheck(table.At(p, c).Name().size() <= PeakRecord::NAME_UNITS);
        }
        // Times from the file itself (NaN, infinities) are looked up without harm too.
        for (double t : {0.0, 1.5, -1.0, 1e30, static_cast<double>(table.At(0, c).start)})
            FuzzCheck(table.NameAt(c, t).size() <= PeakRecord::NAME_UNITS);
    }
    if (!ok)
        return 0;
    PutFuzzRunFile(PATH, Encode(table));
    PeakTable again;
    FuzzCheck(again.Load(PATH));
    for (int c = 0; c < PeakTable::CHANNELS; ++c)
        for (int p = 0; p < PeakTable::PEAKS; ++p)
            FuzzCheck(Same(table.At(p, c), again.At(p, c)));
    return 0;
}
