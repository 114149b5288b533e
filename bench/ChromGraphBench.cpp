// One repaint of the chromatogram graph at its size on the page (531 x 204 px) with three curves,
// for runs of 1 200 to 120 000 samples. Budget: under 2 ms, and the same for every run length
// (one sample per pixel column).
#include "platform/files/File.h"
#include "tests/results/ChromFixtures.h"
#include "tests/support/TempDevice.h"
#include "views/CVarianChromGrafik.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

void BM_RepaintGraph(benchmark::State& state)
{
    TempDevice dev;
    const char* path = "\\SDCard\\Data\\Chrom\\20240131\\00_240131120000.dat";
    auto perChannel = static_cast<std::size_t>(state.range(0) / 3);
    std::array<std::vector<std::int32_t>, 3> channels;
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < perChannel; ++i)
            channels[c].push_back(static_cast<std::int32_t>((i * (31 + c)) % 5000000));
    auto host = dev.Map(path);
    std::filesystem::create_directories(host.parent_path());
    if (!WriteFileAtomic(host, BuildChromFile(channels))) {
        state.SkipWithError("cannot write the chromatogram");
        return;
    }
    CVarianChromGrafik graph;
    graph.resize(531, 204);
    graph.SetClientSize(531, 204);
    if (!graph.Load(path)) {
        state.SkipWithError(graph.LastError().c_str());
        return;
    }
    QImage image(531, 204, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        graph.Render(painter);
    }
}
BENCHMARK(BM_RepaintGraph)->Arg(1200)->Arg(12000)->Arg(120000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
