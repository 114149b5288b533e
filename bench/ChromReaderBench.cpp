// Loading the largest chromatogram the analyser writes: three channels of 40 000 samples, 480 432
// bytes. Budget: under 2 ms.
#include "platform/files/File.h"
#include "results/CVarianChromDaten.h"
#include "tests/results/ChromFixtures.h"
#include "tests/support/TempDevice.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <vector>

namespace {

void BM_LoadLargestChromatogram(benchmark::State& state)
{
    TempDevice dev;
    const char* path = "\\SDCard\\Data\\Chrom\\20240131\\00_240131120000.dat";
    std::vector<std::int32_t> channel(CVarianChromDaten::MAX_POINTS);
    // A ramp in steps of 97: with 40 000 samples it ends at 39 999 * 97 = 3 879 903, so the
    // modulus does not wrap it at this size.
    for (std::size_t i = 0; i < channel.size(); ++i)
        channel[i] = static_cast<std::int32_t>(i * 97 % 5000000);
    auto host = dev.Map(path);
    // The dated folder has to exist before the file can be written into it.
    std::filesystem::create_directories(host.parent_path());
    if (!WriteFileAtomic(host, BuildChromFile({channel, channel, channel}))) {
        state.SkipWithError("cannot write the chromatogram");
        return;
    }
    // One object serves all iterations, so its construction is not timed and each load after the
    // first goes into an object already used.
    CVarianChromDaten data;
    for (auto _ : state) {
        bool ok = data.Load(path);
        benchmark::DoNotOptimize(ok);
        if (!ok) {
            state.SkipWithError(data.LastError().c_str());
            return;
        }
    }
    // Reckons with MAX_FILE_SIZE, not the written file's size, so the rate holds only while the
    // fixture has that size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(CVarianChromDaten::MAX_FILE_SIZE));
}
BENCHMARK(BM_LoadLargestChromatogram)->Unit(benchmark::kMicrosecond);

} // namespace
