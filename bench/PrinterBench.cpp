#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "results/print/Printouts.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

// Budget: composing a long analysis block with a full fault line under 50 µs.

namespace {

AnalysisResult Run()
{
    AnalysisResult run;
    run.stream = 0;
    run.time = 1772705700;
    for (int k = 0; k < COMPONENT_COUNT; ++k)
        run.rawConc[k] = 0.123f * static_cast<float>(k + 1);
    run.Ho = 40.123f;
    run.Hu = 36.2f;
    run.Wo = 50.9f;
    run.Wu = 45.9f;
    run.Rhon = 0.8f;
    run.DV = 0.62f;
    run.unNormSum = 99.87f;
    run.Mz = 80.5f;
    return run;
}

// Every status code changed at once: the longest fault line there can be.
std::vector<std::uint32_t> EveryCode()
{
    std::vector<std::uint32_t> codes;
    for (std::uint32_t code = 0; code < 336; ++code)
        codes.push_back(code);
    return codes;
}

void LongAnalysisBlockWithFullFaultLine(benchmark::State& state)
{
    ResetAllVarsToDefault();
    SetU16(Var::ApprovedFor, 1);
    const PrintoutLabels labels = CurrentPrintoutLabels();
    const AnalysisResult run = Run();
    const std::vector<std::uint32_t> codes = EveryCode();
    for (auto _ : state) {
        std::string text = PrintAnalysis(labels, 'F', PrintTimeText(run.time), 1,
                                         AnalysisFigures(run, 3.6f), codes);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(LongAnalysisBlockWithFullFaultLine);

// The same with the labels gathered from the language table, as a job does once.
void LabelsAndLongAnalysisBlock(benchmark::State& state)
{
    ResetAllVarsToDefault();
    SetU16(Var::ApprovedFor, 1);
    const AnalysisResult run = Run();
    const std::vector<std::uint32_t> codes = EveryCode();
    for (auto _ : state) {
        const PrintoutLabels labels = CurrentPrintoutLabels();
        std::string text = PrintAnalysis(labels, 'F', PrintTimeText(run.time), 1,
                                         AnalysisFigures(run, 3.6f), codes);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(LabelsAndLongAnalysisBlock);

} // namespace
