/*
 * Takes a gas analysis through its stages in a fixed order and computes a simulated test gas with
 * the same property calculation. The job hands out a context with the run's kind and status sink,
 * and the kind decides which steps apply. Calibration steps come first, then raw concentrations,
 * composition, properties and limit checks, working on one shared result record. The closing step
 * of a series reads the statuses those checks have set, so it must stay last.
 */
#include "analysis/calc/CCalculationJob.h"

#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/CalculationValues.h"
#include "analysis/calc/Calibration.h"
#include "analysis/calc/Composition.h"
#include "analysis/calc/GasProperties.h"
#include "analysis/calc/ResultLimits.h"
#include "analysis/calc/RunKind.h"
#include "core/status/StatusNames.h"

#include <cstdint>

namespace {

// A test gas belongs to no stream: its record's stream reads as the status argument -1.
constexpr std::uint32_t TEST_GAS_STREAM = static_cast<std::uint32_t>(-1);

// An active calibration status fails the series: state and first-calibration flag go to 0 and the
// counter rises. Otherwise both become 1 and the counter restarts, so it counts failures in a row:
// fail, fail, pass gives 1, 2, 0.
void JudgeSeries(StatusSink& status, CalculationValues& values)
{
    if (status.IsAnyStatusActive(Status::FLAG_CALIBRATION)) {
        values.CalState = 0;
        values.FirstCalibrationEF = 0;
        // The counter holds at 65535; wrapping to 0 would look like a success.
        if (values.CalCycleErrCounter < UINT16_MAX)
            values.CalCycleErrCounter = static_cast<std::uint16_t>(values.CalCycleErrCounter + 1);
    } else {
        values.CalState = 1;
        values.FirstCalibrationEF = 1;
        values.CalCycleErrCounter = 0;
    }
}

// The area sums and retention times of a calibration series. A new series first forgets the
// areas of one broken off.
void CalibrationSeriesSteps(CCalculationJob& job, const RunContext& run,
                            const CalculationSettings& settings, CalculationValues& values,
                            AnalysisResult& result)
{
    // Asked only in calibration runs, so a begin flag set earlier survives other runs until a
    // calibration run takes it.
    if (job.TakeSeriesBegin())
        ResetCalibrationAreas(result);
    if ((run.kind & KIND_MASK_START) != 0)
        ResetCalibrationAreas(result);
    if ((run.kind & KIND_MASK_AVERAGED) != 0) {
        AccumulateCalibrationAreas(result);
        UpdateRetentionTimes(run, values, result);
        CheckRetentionTimes(run, settings, values, result);
    }
    if ((run.kind & KIND_MASK_LAST) != 0) {
        AccumulateCalibrationAreas(result);
        ResetCalibrationAreas(result);
        CheckCalibrationTotalArea(run, settings, values, result);
        UpdateRetentionTimes(run, values, result);
        CheckRetentionTimes(run, settings, values, result);
    }
}

// Raw concentrations from the areas. The runs that learn response factors learn them from the
// concentrations before any factor, then apply the new ones.
void RawConcentrationSteps(const RunContext& run, const CalculationSettings& settings,
                           CalculationValues& values, AnalysisResult& result)
{
    ApplyMultilevelCalibration(settings, result);
    const bool learnsFactors = IsAveragedOrLastCalibrationRun(run.kind);
    if (!learnsFactors)
        ApplyResponseFactors(values, result);
    ApplyViscosityCorrection(run, settings, values, result);
    if (learnsFactors) {
        // Learnt from viscosity-corrected concentrations, the state in which this run also applies
        // them.
        ComputeResponseFactors(run, settings, values, result);
        if ((run.kind & KIND_MASK_LAST) != 0)
            CheckResponseFactors(run, settings, values, result);
        ApplyResponseFactors(values, result);
    }
}

void CompositionSteps(const RunContext& run, const CalculationSettings& settings,
                      AnalysisResult& result)
{
    // The sum is taken and checked before the fixed components are put in, so the check judges the
    // raw concentrations alone.
    SumRawConcentrations(result);
    CheckUnnormalisedSum(run, settings, result);
    ApplyFixedComponents(run, settings, result);
    CheckConcentrationLimits(run, settings, result);
}

// The property calculation of a run and of a test gas, one after the other.
void CalculateGasQualityUnderLock(CCalculationJob& job, const CalculationSettings& settings,
                                  AnalysisResult& result)
{
    std::scoped_lock lock(job.Lock());
    CalculateGasQuality(job.Status(), settings, result);
}

// The last run of a measuring or reference cycle sets its first-run flag; the last run of a
// calibration series judges the series.
void FinishLastRun(const RunContext& run, CalculationValues& values)
{
    if ((run.kind & KIND_MASK_LAST) == 0)
        return;
    if ((run.kind & KIND_MASK_MEASURING) != 0)
        values.FirstAnalysis = 1;
    if ((run.kind & KIND_MASK_REFERENCE) != 0)
        values.FirstReference = 1;
    if ((run.kind & KIND_MASK_CALIBRATION) != 0)
        JudgeSeries(run.status, values);
}

} // namespace

// Compares the new kind with the one still stored, so m_kind must be overwritten last. Going from
// basic to regular, or from a non-calibration kind to either, sets the flag; staying within a
// family leaves it as it is, and a non-calibration kind does not clear it.
void CCalculationJob::SetKind(std::uint32_t kind)
{
    const std::uint32_t newSeries = kind & KIND_MASK_CALIBRATION;
    if (newSeries != 0) {
        const bool sameFamily =
            ((m_kind & KIND_MASK_BASIC) != 0 && (kind & KIND_MASK_BASIC) != 0) ||
            ((m_kind & KIND_MASK_REGULAR) != 0 && (kind & KIND_MASK_REGULAR) != 0);
        if (!sameFamily)
            m_seriesBegins = true;
    }
    m_kind = kind;
}

// Reading clears the flag, so later runs of the same series get false and keep the area sums
// gathered so far.
bool CCalculationJob::TakeSeriesBegin()
{
    const bool begins = m_seriesBegins;
    m_seriesBegins = false;
    return begins;
}

void CalculateGasProperties(CCalculationJob& job, const CalculationSettings& settings,
                            CalculationValues& values, AnalysisResult& result)
{
    const RunContext run = job.Context();
    if ((run.kind & KIND_MASK_CALIBRATION) != 0)
        CalibrationSeriesSteps(job, run, settings, values, result);
    RawConcentrationSteps(run, settings, values, result);
    CompositionSteps(run, settings, result);
    CalculateGasQualityUnderLock(job, settings, result);
    CheckResultLimits(run, settings, values, result);
    FinishLastRun(run, values);
}

TestGasResults CalculateTestGas(CCalculationJob& job, const CalculationSettings& settings)
{
    AnalysisResult record;
    record.stream = TEST_GAS_STREAM;
    record.conc = settings.Concentration_SIM;
    float sum = 0.0f;
    for (float conc : record.conc)
        sum += conc;
    // Summed here because a test gas does not pass through CompositionSteps; concentrations of 90,
    // 6 and 4 give 100.
    record.unNormSum = sum;

    CalculateGasQualityUnderLock(job, settings, record);

    // Ho, Wo, Hu and Wu are divided, the other results go out as calculated: a factor of 4 turns a
    // Ho of 160 into 40. The factor must not be 0.
    const float factor = settings.FactorHs;
    TestGasResults out;
    out.Ho_SIM = record.Ho / factor;
    out.Wo_SIM = record.Wo / factor;
    out.Rhon_SIM = record.Rhon;
    out.DV_SIM = record.DV;
    out.Hu_SIM = record.Hu / factor;
    out.Wu_SIM = record.Wu / factor;
    out.Zn_SIM = record.Zn;
    out.Mz_SIM = record.Mz;
    out.UnNormSum_SIM = record.unNormSum;
    return out;
}
