#pragma once

#include "results/AnalysisResult.h"

#include <cstdint>

// The variables the calculation keeps and writes: the saved calibration values, which later runs
// read back, and the current values it publishes. The caller copies them from the variables before
// a run and back afterwards; only the controller thread's run calculation touches them.
struct CalculationValues {
    ComponentFloats RT{};  // s, retention times of the last averaged or last calibration run
    ComponentFloats RTZ{}; // s, taken in basic calibrations
    ComponentFloats DELTA_RT{};
    ComponentFloats RF = Ones();
    ComponentFloats RFZ = Ones(); // taken in basic calibrations
    ComponentFloats DELTA_RF{};
    std::int32_t BCalSumArea = 0;
    std::int32_t CalSumArea = 0;

    float CalSumDeviation = 0.0f;
    std::uint16_t CalState = 0; // 0 erroneous, 1 error free
    std::uint16_t FirstCalibrationEF = 0;
    std::uint16_t CalCycleErrCounter = 0;
    std::uint16_t FirstAnalysis = 0;
    std::uint16_t FirstReference = 0;
    float VPuffer = 0.0f;
    float EPuffer = 0.0f;
    float HoCalDelta = 0.0f;
    float RhonCalDelta = 0.0f;
    float Co2CalDelta = 0.0f;

private:
    static constexpr ComponentFloats Ones()
    {
        ComponentFloats values{};
        values.fill(1.0f);
        return values;
    }
};
