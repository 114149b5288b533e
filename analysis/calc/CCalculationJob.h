#pragma once

#include "analysis/calc/RunContext.h"
#include "analysis/calc/StatusSink.h"
#include "results/AnalysisResult.h"

#include <cstdint>
#include <mutex>

struct CalculationSettings;
struct CalculationValues;

// The gas-quality calculation of the analysis controller: the kind of the run under way, the lock
// that makes the run's property calculation and a test-gas calculation run one after the other,
// and the status codes both raise. One object, owned by the controller.
class CCalculationJob {
public:
    explicit CCalculationJob(StatusSink& status)
        : m_status(status)
    {
    }
    CCalculationJob(const CCalculationJob&) = delete;
    CCalculationJob& operator=(const CCalculationJob&) = delete;

    // Called by the run-state machine whenever the kind of the run under way changes, on the
    // controller thread. A change into a calibration series (from any kind outside that series'
    // family) marks the series' beginning: its first calculated run clears the area sums, so a
    // series broken off earlier never leaks its areas into the next calibration.
    void SetKind(std::uint32_t kind);
    std::uint32_t Kind() const { return m_kind; }

    StatusSink& Status() const { return m_status; }
    // What the steps of the run under way see of it; made for each run on the controller thread.
    RunContext Context() const { return {m_kind, m_status}; }
    std::mutex& Lock() { return m_lock; }

    // True once after a series began (see SetKind); the run calculation asks it.
    [[nodiscard]] bool TakeSeriesBegin();

private:
    std::uint32_t m_kind = 0;
    bool m_seriesBegins = false;
    std::mutex m_lock;
    StatusSink& m_status;
};

// The _SIM results of a test-gas calculation; calorific values and Wobbe indices in the unit of
// UnitHs (divided by FactorHs).
struct TestGasResults {
    float Ho_SIM = 0.0f;
    float Wo_SIM = 0.0f;
    float Rhon_SIM = 0.0f;
    float DV_SIM = 0.0f;
    float Hu_SIM = 0.0f;
    float Wu_SIM = 0.0f;
    float Zn_SIM = 0.0f;
    float Mz_SIM = 0.0f;
    float UnNormSum_SIM = 0.0f;
};

// The calculation of one run on the working record, steps chosen by the job's kind: calibration
// steps, composition, physical properties (under the job's lock), result limits and, after the
// last run of a series, its judgement. The steps see the job's context, taken once at the start.
// Reads and updates values; the caller publishes values and saves the saved-process-value block
// afterwards. Runs on the controller thread only.
void CalculateGasProperties(CCalculationJob& job, const CalculationSettings& settings,
                            CalculationValues& values, AnalysisResult& result);

// The properties of the composition Concentration_SIM of settings, without limits and without
// storing anything; it changes the codes of the property calculation (20, 21, 220) like a run,
// all without a stream (-1). Callable from any thread; takes the job's lock.
TestGasResults CalculateTestGas(CCalculationJob& job, const CalculationSettings& settings);
