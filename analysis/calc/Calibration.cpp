/*
 * Turns the runs of a calibration series into reference data and checks them against the last
 * basic calibration. Areas are summed in the AnalysisResult, which has to carry the sums from run
 * to run; retention times, response factors and total areas go into CalculationValues. A basic
 * series also overwrites the references BCalSumArea, RTZ and RFZ, while other runs are just
 * compared with them. The update steps must come before the checks that read their results.
 */
#include "analysis/calc/Calibration.h"

#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/CalculationValues.h"
#include "analysis/calc/RunContext.h"
#include "analysis/calc/RunKind.h"
#include "core/status/StatusNames.h"

#include <cmath>
#include <limits>

namespace {

// |(reference - value) / reference x 100|, 0 without a reference.
float DeviationPercent(float reference, float value)
{
    // Avoids a division by zero; without a basic calibration the deviation reads 0, not infinity.
    if (reference == 0.0f)
        return 0.0f;
    return std::fabs((reference - value) / reference * 100.0f);
}

bool IsBasicSeries(const RunContext& run)
{
    return (run.kind & KIND_MASK_BASIC) != 0;
}

} // namespace

std::int32_t ClampAreaSum(double value)
{
    constexpr double MAX = std::numeric_limits<std::int32_t>::max();
    // Written as a negated comparison so that NaN, for which every comparison is false, also gives
    // 0.
    if (!(value > 0.0))
        return 0;
    // Must precede the cast, since converting a double outside the range of int32 is undefined
    // behaviour.
    if (value >= MAX)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

void ResetCalibrationAreas(AnalysisResult& result)
{
    result.calAreaSum.fill(0.0);
    result.calRunCount = 0;
}

// Call once per run, because each call counts as a run. With areas 1000 and then 1200 the sum is
// 2200 and the second run goes on with 1100.
void AccumulateCalibrationAreas(AnalysisResult& result)
{
    result.calRunCount += 1;
    const float count = static_cast<float>(result.calRunCount);
    for (int i = 0; i < COMPONENT_COUNT; ++i) {
        // The run's own area has to enter the sum before the next line replaces it with the mean.
        result.calAreaSum[i] += result.area[i];
        result.area[i] = static_cast<float>(result.calAreaSum[i]) / count;
    }
}

void CheckCalibrationTotalArea(const RunContext& run, const CalculationSettings& settings,
                               CalculationValues& values, const AnalysisResult& result)
{
    const int stream = static_cast<int>(result.stream);
    double sum = 0.0;
    for (float area : result.area)
        sum += area;

    if (IsBasicSeries(run)) {
        values.BCalSumArea = ClampAreaSum(sum);
        values.CalSumArea = ClampAreaSum(sum);
        run.status.SetStatus(Status::CalTotalArea, false, stream);
    } else if ((run.kind & KIND_MASK_REGULAR) != 0) {
        values.CalSumArea = ClampAreaSum(sum);
    }

    // Without a basic area there is nothing to compare with, so the deviation is set to 100 %,
    // which reaches the default limit of 30. Otherwise it is signed: 150000 against a basic 200000
    // gives -25 %.
    if (values.BCalSumArea == 0) {
        values.CalSumDeviation = 100.0f;
    } else {
        const float basic = static_cast<float>(values.BCalSumArea);
        values.CalSumDeviation = (static_cast<float>(values.CalSumArea) - basic) / basic * 100.0f;
    }
    run.status.SetStatus(Status::CalTotalArea,
                         std::fabs(values.CalSumDeviation) >= settings.CalSumAreaDev, stream);
}

void UpdateRetentionTimes(const RunContext& run, CalculationValues& values,
                          const AnalysisResult& result)
{
    values.RT = result.rt;
    // Taken before the loop, so a basic series shows a deviation of 0.
    if (IsBasicSeries(run))
        values.RTZ = values.RT;
    for (int i = 0; i < COMPONENT_COUNT; ++i)
        values.DELTA_RT[i] = DeviationPercent(values.RTZ[i], values.RT[i]);
}

void CheckRetentionTimes(const RunContext& run, const CalculationSettings& settings,
                         const CalculationValues& values, const AnalysisResult& result)
{
    bool outside = false;
    for (int i = 0; i < COMPONENT_COUNT; ++i) {
        const float reference = values.RTZ[i];
        const float rt = result.rt[i];
        // C6+ is a sum of many peaks and has no retention time of its own.
        if (i == COMP_C6_PLUS || reference == 0.0f || rt == 0.0f)
            continue;
        // With RTZ 40 s and RTDev 30 the band is 28 to 52 s; a peak that is missing now or was
        // missing in the reference is skipped above.
        if (rt > reference * (1.0f + settings.RTDev / 100.0f) ||
            rt < reference * (1.0f - settings.RTDev / 100.0f))
            outside = true;
    }
    run.status.SetStatus(Status::CalRetentionTime, outside, static_cast<int>(result.stream));
}

void ComputeResponseFactors(const RunContext& run, const CalculationSettings& settings,
                            CalculationValues& values, const AnalysisResult& result)
{
    for (int i = 0; i < COMPONENT_COUNT; ++i) {
        const float setValue = settings.CalGasSetValue[i];
        // A component absent from the calibration gas gets the neutral factor 1. One that is
        // expected but not found gets 0, which avoids dividing by zero and makes
        // ApplyResponseFactors zero it. Otherwise a set value of 2 and a raw value of 2.5 give
        // 0.8.
        if (setValue == 0.0f)
            values.RF[i] = 1.0f;
        else if (result.rawConc[i] == 0.0f)
            values.RF[i] = 0.0f;
        else
            values.RF[i] = setValue / result.rawConc[i];
    }
    // Needs the finished n-butane factor, and comes before the copy to RFZ so that the reference
    // holds the same substitute.
    if (settings.RFNeopentane == 1)
        values.RF[COMP_NEO_PENTANE] = values.RF[COMP_N_BUTANE];
    if (IsBasicSeries(run))
        values.RFZ = values.RF;
    for (int i = 0; i < COMPONENT_COUNT; ++i)
        values.DELTA_RF[i] = DeviationPercent(values.RFZ[i], values.RF[i]);
}

void CheckResponseFactors(const RunContext& run, const CalculationSettings& settings,
                          const CalculationValues& values, const AnalysisResult& result)
{
    const int stream = static_cast<int>(result.stream);
    if (settings.CalGasRFDev == 100.0f) {
        // Cleared, not just skipped, so that a code raised earlier does not remain once the check
        // is off.
        run.status.SetStatus(Status::CalResponseFactor, false, stream);
        return;
    }
    bool outside = false;
    for (int i = 0; i < COMPONENT_COUNT; ++i) {
        // RFZ 0.8 with 30 % gives a band of 0.24, so 0.56 to 1.04 passes. With RFZ 0 the band is
        // empty and only a factor of 0 passes.
        const float band = settings.CalGasRFDev / 100.0f * values.RFZ[i];
        if (values.RF[i] < values.RFZ[i] - band || values.RF[i] > values.RFZ[i] + band)
            outside = true;
    }
    run.status.SetStatus(Status::CalResponseFactor, outside, stream);
}
