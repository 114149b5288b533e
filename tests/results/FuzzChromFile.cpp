// Reads arbitrary bytes as a chromatogram file. A load that succeeds must hold exactly the counts
// and samples the bytes say; written again field by field and read back, it must give the same.
#include "results/CVarianChromDaten.h"
#include "tests/results/ChromFixtures.h"
#include "tests/results/FuzzRunFile.h"

#include <algorithm>

namespace {

constexpr const char* PATH = "\\c.dat";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PutFuzzRunFile(PATH, {data, size});
    CVarianChromDaten chrom;
    if (!chrom.Load(PATH)) {
        FuzzCheck(!chrom.Loaded() && !chrom.LastError().empty());
        for (int s = 0; s < CVarianChromDaten::SLOTS; ++s)
            FuzzCheck(chrom.PointCount(s) == 0 && chrom.Samples(s).empty());
        return 0;
    }
    std::array<std::vector<std::int32_t>, 3> channels;
    std::size_t total = 0;
    for (int s = 0; s < 3; ++s) {
        auto samples = chrom.Samples(s);
        FuzzCheck(chrom.PointCount(s) >= 0 && chrom.PointCount(s) <= CVarianChromDaten::MAX_POINTS);
        FuzzCheck(samples.size() == static_cast<std::size_t>(chrom.PointCount(s)));
        channels[static_cast<std::size_t>(s)].assign(samples.begin(), samples.end());
        total += samples.size();
    }
    FuzzCheck(chrom.PointCount(3) == 0 && chrom.Samples(3).empty());
    FuzzCheck(size == CVarianChromDaten::DATA_OFFSET + 4 * total);

    PutFuzzRunFile(PATH, BuildChromFile(channels));
    CVarianChromDaten again;
    FuzzCheck(again.Load(PATH));
    for (int s = 0; s < 3; ++s) {
        auto a = chrom.Samples(s);
        auto b = again.Samples(s);
        FuzzCheck(std::equal(a.begin(), a.end(), b.begin(), b.end()));
    }
    return 0;
}
