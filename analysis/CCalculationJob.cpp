/*
 * Calculates the gas properties of an analysed run or of a simulated test gas. The kind set on the
 * job selects the steps: calibration runs also keep area sums and retention times, and some of
 * them learn response factors, while the remaining runs apply the factors already held. The stages
 * change one result record, so their order matters: concentrations, then properties, then limits.
 * The last run of a cycle finally updates flags in the values. Run and test gas share the job's
 * lock round the property calculation.
 */
#include "analysis/CCalculationJob.h"

#include "analysis/CalculationSettings.h"
#include "analysis/CalculationValues.h"
#include "analysis/Calibration.h"
#include "analysis/Composition.h"
#include "analysis/GasProperties.h"
#include "analysis/ResultLimits.h"
#include "analysis/RunKind.h"
#include "core/StatusNames.h"

#include <cstdint>

namespace {

// A test gas belongs to no stream: its record's stream reads as the status argument -1.
constexpr std::uint32_t TEST_GAS_STREAM = static_cast<std::uint32_t>(-1);

void JudgeSeries(CCalculationJob& job, CalculationValues& values)
{
    if (job.Status().IsAnyStatusActive(Status::FLAG_CALIBRATION)) {
        values.CalState = 0;
        values.FirstCalibrationEF = 0;
        // Stops at 65535 instead of wrapping to 0, which would read as no failed series.
        if (values.CalCycleErrCounter < UINT16_MAX)
            values.CalCycleErrCounter = static_cast<std::uint16_t>(values.CalCycleErrCounter + 1);
    } else {
        values.CalState = 1;
        values.FirstCalibrationEF = 1;
        values.CalCycleErrCounter = 0;
    }
}

} // namespace

// A calibration kind that follows a kind outside its family marks a new series: measuring to
// regular or basic to regular sets the flag, regular to regular does not. The flag then stays set
// until TakeSeriesBegin, even if another kind is set in between.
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

bool CCalculationJob::TakeSeriesBegin()
{
    const bool begins = m_seriesBegins;
    m_seriesBegins = false;
    return begins;
}

void CalculateGasProperties(CCalculationJob& job, const CalculationSettings& settings,
                            CalculationValues& values, AnalysisResult& result)
{
    const std::uint32_t kind = job.Kind();
    const bool calibration = (kind & KIND_MASK_CALIBRATION) != 0;

    if (calibration) {
        if (job.TakeSeriesBegin())
            ResetCalibrationAreas(result);
        if ((kind & KIND_MASK_START) != 0)
            ResetCalibrationAreas(result);
        if ((kind & KIND_MASK_AVERAGED) != 0) {
            AccumulateCalibrationAreas(result);
            UpdateRetentionTimes(job, values, result);
            CheckRetentionTimes(job, settings, values, result);
        }
        if ((kind & KIND_MASK_LAST) != 0) {
            AccumulateCalibrationAreas(result);
            ResetCalibrationAreas(result);
            CheckCalibrationTotalArea(job, settings, values, result);
            UpdateRetentionTimes(job, values, result);
            CheckRetentionTimes(job, settings, values, result);
        }
    }

    ApplyMultilevelCalibration(settings, result);
    const bool learnsFactors = IsAveragedOrLastCalibrationRun(kind);
    // A learning run skips the old factors here; applied first, they would distort the new ones
    // computed below.
    if (!learnsFactors)
        ApplyResponseFactors(values, result);
    ApplyViscosityCorrection(job, settings, values, result);
    if (learnsFactors) {
        ComputeResponseFactors(job, settings, values, result);
        if ((kind & KIND_MASK_LAST) != 0)
            CheckResponseFactors(job, settings, values, result);
        ApplyResponseFactors(values, result);
    }

    SumRawConcentrations(result);
    CheckUnnormalisedSum(job, settings, result);
    ApplyFixedComponents(job, settings, result);
    CheckConcentrationLimits(job, settings, result);

    {
        std::scoped_lock lock(job.Lock());
        CalculateGasQuality(job, settings, result);
    }

    CheckResultLimits(job, settings, values, result);

    if ((kind & KIND_MASK_LAST) != 0) {
        if ((kind & KIND_MASK_MEASURING) != 0)
            values.FirstAnalysis = 1;
        if ((kind & KIND_MASK_REFERENCE) != 0)
            values.FirstReference = 1;
        // Judged last, so that a calibration status raised by the checks above counts against this
        // series.
        if (calibration)
            JudgeSeries(job, values);
    }
}

TestGasResults CalculateTestGas(CCalculationJob& job, const CalculationSettings& settings)
{
    AnalysisResult record;
    record.stream = TEST_GAS_STREAM;
    record.conc = settings.Concentration_SIM;
    float sum = 0.0f;
    for (float conc : record.conc)
        sum += conc;
    // The sum is formed here because a test gas does not pass through SumRawConcentrations.
    record.unNormSum = sum;

    {
        std::scoped_lock lock(job.Lock());
        CalculateGasQuality(job, settings, record);
    }

    // Ho, Wo, Hu and Wu leave without the factor: with a factor of 2, a Ho of 80 goes out as 40.
    // The factor must not be 0.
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
