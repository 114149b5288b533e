/*
 * Times a whole gas property calculation for one fixed composition. Each of the three benchmarks
 * hands CalculateRun a method number and a viscosity switch; it prepares the job, the settings and
 * the input run once, outside the timing, and then recalculates from that input in every
 * iteration.
 */
#include "analysis/calc/CCalculationJob.h"
#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/CalculationValues.h"
#include "analysis/calc/RunKind.h"

#include <benchmark/benchmark.h>

// Budget: one complete calculation of a run (areas to composition to all results) under 5 µs.

namespace {

// Drops status changes and reports none as active, so each iteration meets the same status
// answers.
class NullStatusSink : public StatusSink {
public:
    void SetStatus(int, bool, int) override {}
    bool IsAnyStatusActive(std::uint32_t) const override { return false; }
};

// Areas of a natural gas of eleven components with the default calibration polynomial.
AnalysisResult NaturalGasRun()
{
    const CalculationSettings defaults;
    // The shares add up to 100.06, not exactly 100.
    const float conc[11] = {1.75f, 92.47f, 0.68f, 3.5f,  0.98f, 0.34f,
                            0.22f, 0.01f,  0.06f, 0.03f, 0.02f};
    AnalysisResult run;
    run.stream = 0;
    for (int n = 0; n < 11; ++n)
        run.area[n] = conc[n] / defaults.MultiLevel_B[n];
    return run;
}

void CalculateRun(benchmark::State& state, std::uint16_t method, std::uint16_t viscosity)
{
    NullStatusSink status;
    CCalculationJob job(status);
    job.SetKind(RUN_KIND_MEASURING);
    CalculationSettings settings;
    settings.HoCalcMode = method;
    settings.MzMode = 1;
    settings.ViscosityMode = viscosity;
    if (method == 1) {
        settings.TnSelect = 2;
        settings.TbSelect = 2;
        settings.PnSelect = 1;
        settings.TnK = 288.71f;
    }
    CalculationValues values;
    const AnalysisResult run = NaturalGasRun();
    AnalysisResult record;
    for (auto _ : state) {
        // Starts again from the untouched input, so nothing one calculation leaves in record
        // reaches the next; the copy is part of the measured time.
        record = run;
        CalculateGasProperties(job, settings, values, record);
        benchmark::DoNotOptimize(record);
    }
}

void BM_CalculateGasPropertiesIso6976(benchmark::State& state)
{
    CalculateRun(state, 0, 0);
}
void BM_CalculateGasPropertiesGpa2172(benchmark::State& state)
{
    CalculateRun(state, 1, 0);
}
void BM_CalculateGasPropertiesIso6976WithViscosity(benchmark::State& state)
{
    CalculateRun(state, 0, 1);
}

} // namespace

BENCHMARK(BM_CalculateGasPropertiesIso6976);
BENCHMARK(BM_CalculateGasPropertiesGpa2172);
BENCHMARK(BM_CalculateGasPropertiesIso6976WithViscosity);
BENCHMARK_MAIN();
