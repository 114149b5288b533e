#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/RunKind.h"
#include "analysis/calc/StatusModuleSink.h"
#include "analysis/link/ChromatogramFetch.h"
#include "analysis/runs/RunProcessing.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/files/File.h"
#include "results/ArchiveSet.h"
#include "results/PeriodAverages.h"
#include "tests/support/TempDevice.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <vector>

// Budget: the processing of a full run of stream 1 without the FTP fetch, the stored
// chromatogram, its peak file and the simulation file written, under 20 ms. Every file written is
// synced, so on a slow or busy disk the syncs dominate: compare the CPU time, and TMPDIR on a
// RAM disk for the processing alone.

namespace {

// 5 March 2024, 14:30:12 in local-time seconds.
constexpr std::int64_t RUN_TIME = 1709649012;
// The largest chromatogram the analyser sends: three channels of 40000 samples.
constexpr std::size_t CHROMATOGRAM_BYTES = 432 + 4 * 120000;

RunPeakTables NaturalGasPeaks()
{
    const ComponentFloats b = CalculationSettings{}.MultiLevel_B;
    struct Peak {
        int channel;
        int component;
        float conc;
    };
    const Peak gas[] = {
        {0, COMP_PROPANE, 2.0f},        {0, COMP_ISO_BUTANE, 0.3f},  {0, COMP_N_BUTANE, 0.3f},
        {0, COMP_NEO_PENTANE, 0.1f},    {0, COMP_ISO_PENTANE, 0.1f}, {0, COMP_N_PENTANE, 0.1f},
        {0, COMP_C6_PLUS, 0.1f},        {1, COMP_NITROGEN, 1.0f},    {1, COMP_METHANE, 91.0f},
        {1, COMP_CARBON_DIOXIDE, 1.0f}, {1, COMP_ETHANE, 4.0f},
    };
    RunPeakTables p;
    for (const Peak& g : gas) {
        const int n = p.namedCount[g.channel]++;
        const float rt = 20.0f + 10.0f * static_cast<float>(n);
        p.alignedArea[g.channel][n] = g.conc / b[g.component];
        p.alignedRt[g.channel][n] = rt;
        p.startCopy[g.channel][n] = rt - 2.0f;
        p.endCopy[g.channel][n] = rt + 2.0f;
        ++p.peakCount[g.channel];
    }
    for (int j = 0; j < 8; ++j) {
        p.unnamedRt[0][j] = 100.0f + static_cast<float>(j);
        p.unnamedArea[0][j] = 50.0f;
    }
    p.unnamedCount[0] = 8;
    return p;
}

void BM_ProcessChromatogramWithFiles(benchmark::State& state)
{
    TempDevice dev;
    LoadAllVariables();
    ResetStatusTables();
    SetU16(Var::FtpChromFileMode, state.range(0) & 1);
    SetU16(Var::SimulationFileMode, (state.range(0) >> 1) & 1);
    SetU16(Var::SamplingChannel, 0);
    SetTime(Var::GCThreadTime, RUN_TIME);
    OpenAllArchives();
    ResetPeriodAverages();

    const std::filesystem::path download = dev.Map(CHROMATOGRAM_FILE);
    std::filesystem::create_directories(download.parent_path());
    const std::vector<std::uint8_t> chromatogram(CHROMATOGRAM_BYTES, 0x5A);

    const RunPeakTables peaks = NaturalGasPeaks();
    const std::uint32_t kind = RUN_KIND_MEASURING;
    StatusModuleSink status;
    CCalculationJob job(status);
    job.SetKind(kind);
    AnalysisResult result;
    AnalyserImage image;
    std::string dayFolder;
    Event stop;
    RunInput in(peaks, kind, job, result, image, dayFolder, 0, stop);
    // The fetch is not measured: the download is put in place beforehand.
    in.fetchChromatogram = [] { return FetchResult::Fetched; };
    for (auto _ : state) {
        state.PauseTiming();
        if (!WriteFileAtomic(download, chromatogram)) {
            state.SkipWithError("cannot place the download");
            break;
        }
        state.ResumeTiming();
        ProcessChromatogram(in);
    }
    CloseAllArchives();
}
// Argument: bit 0 FtpChromFileMode, bit 1 SimulationFileMode; 3 is the run the budget is for, 0
// shows the part without the per-run files (calculation, publication, archives, P-block save).
BENCHMARK(BM_ProcessChromatogramWithFiles)->Arg(3)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
