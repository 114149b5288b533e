// Reads arbitrary bytes as a chromatogram file. A load that succeeds must hold exactly the counts
// and samples the bytes say; written again field by field and read back, it must give the same.
#include "platform/DevicePath.h"
#include "platform/File.h"
#include "results/CVarianChromDaten.h"
#include "tests/results/ChromFixtures.h"
#include "tests/support/fuzz/FuzzTempFolder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <span>

namespace {

constexpr const char* PATH = "\\c.dat";

void Prepare()
{
    static const FuzzTempFolder folder("chrom");
    static const bool prepared = [] {
        DevicePath::SetRoot(folder.Path());
        return true;
    }();
    (void)prepared;
}

void Put(std::span<const std::uint8_t> bytes)
{
    if (!WriteFileAtomic(DevicePath::MapOrEmpty(PATH), bytes))
        std::abort();
}

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Prepare();
    Put({data, size});
    CVarianChromDaten chrom;
    if (!chrom.Load(PATH)) {
        Check(!chrom.Loaded() && !chrom.LastError().empty());
        for (int s = 0; s < CVarianChromDaten::SLOTS; ++s)
            Check(chrom.PointCount(s) == 0 && chrom.Samples(s).empty());
        return 0;
    }
    std::array<std::vector<std::int32_t>, 3> channels;
    std::size_t total = 0;
    for (int s = 0; s < 3; ++s) {
        auto samples = chrom.Samples(s);
        Check(chrom.PointCount(s) >= 0 && chrom.PointCount(s) <= CVarianChromDaten::MAX_POINTS);
        Check(samples.size() == static_cast<std::size_t>(chrom.PointCount(s)));
        channels[static_cast<std::size_t>(s)].assign(samples.begin(), samples.end());
        total += samples.size();
    }
    Check(chrom.PointCount(3) == 0 && chrom.Samples(3).empty());
    Check(size == CVarianChromDaten::DATA_OFFSET + 4 * total);

    Put(BuildChromFile(channels));
    CVarianChromDaten again;
    Check(again.Load(PATH));
    for (int s = 0; s < 3; ++s) {
        auto a = chrom.Samples(s);
        auto b = again.Samples(s);
        Check(std::equal(a.begin(), a.end(), b.begin(), b.end()));
    }
    return 0;
}
