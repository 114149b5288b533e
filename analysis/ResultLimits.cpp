/*
 * Compares results with their limits once the gas properties are known; the kind of run decides
 * what is checked. A measuring run has values outside their limits replaced in the result, while a
 * calibration run leaves the result alone and records its deviations from the certified gas. A
 * comparison sets or clears its status code, so a good value also withdraws an earlier report.
 */
#include "analysis/ResultLimits.h"

#include "analysis/CCalculationJob.h"
#include "analysis/CalculationSettings.h"
#include "analysis/CalculationValues.h"
#include "analysis/RunKind.h"
#include "core/StatusNames.h"

namespace {

// Replaces value by substitute when it lies strictly outside min..max; a value on a limit is in.
void CheckLimit(StatusSink& status, int code, int stream, float& value, float min, float max,
                float substitute)
{
    const bool outside = value < min || value > max;
    status.SetStatus(code, outside, stream);
    if (outside)
        value = substitute;
}

// Deviation of measured from certified in % (code set outside +-dev %); 0 and cleared when the
// certified value is 0, which means "no check".
float CheckCertified(StatusSink& status, int code, int stream, float measured, float certified,
                     float dev)
{
    if (certified == 0.0f) {
        status.SetStatus(code, false, stream);
        return 0.0f;
    }
    // With a certified value of 40 and a dev of 1 the band is 39.6 to 40.4; a measured 40.5 sets
    // the code and returns 1.25.
    const bool outside = measured > certified * (1.0f + dev / 100.0f) ||
                         measured < certified * (1.0f - dev / 100.0f);
    status.SetStatus(code, outside, stream);
    return (measured - certified) / certified * 100.0f;
}

} // namespace

void CheckResultLimits(CCalculationJob& job, const CalculationSettings& settings,
                       CalculationValues& values, AnalysisResult& result)
{
    StatusSink& status = job.Status();
    const int stream = static_cast<int>(result.stream);
    const std::uint32_t kind = job.Kind();
    const float factor = settings.FactorHs;

    if ((kind & KIND_MASK_MEASURING) != 0) {
        // Ho and Wo carry the factor, the settings do not: with a factor of 2, limits of 30 and 45
        // become 60 and 90.
        CheckLimit(status, Status::AnaHsLimit, stream, result.Ho, settings.HoMinValue * factor,
                   settings.HoMaxValue * factor, settings.HoSetValue * factor);
        CheckLimit(status, Status::AnaWsLimit, stream, result.Wo, settings.WoMinValue * factor,
                   settings.WoMaxValue * factor, settings.WoSetValue * factor);
        CheckLimit(status, Status::AnaRhoLimit, stream, result.Rhon, settings.RhonMinValue,
                   settings.RhonMaxValue, settings.RhonSetValue);
        // With MzMode 0, Mz keeps its value, and the code is cleared so that one raised earlier
        // does not stay.
        if (settings.MzMode == 0)
            status.SetStatus(Status::AnaMzLimit, false, stream);
        else
            CheckLimit(status, Status::AnaMzLimit, stream, result.Mz, settings.MzMinValue,
                       settings.MzMaxValue, settings.MzSetValue);
        CheckLimit(status, Status::AnaDLimit, stream, result.DV, settings.DVMinValue,
                   settings.DVMaxValue, settings.DVSetValue);
        return;
    }
    if ((kind & KIND_MASK_CALIBRATION) == 0)
        return;

    // Ho is divided by the factor because the certified value is held without it.
    values.HoCalDelta = CheckCertified(status, Status::CalHsLimit, stream, result.Ho / factor,
                                       settings.CalGasHoSetValue, settings.CalGasHoDev);
    values.RhonCalDelta = CheckCertified(status, Status::CalRhoLimit, stream, result.Rhon,
                                         settings.CalGasRhonSetValue, settings.CalGasRhonDev);

    const float co2 = result.conc[COMP_CARBON_DIOXIDE];
    const float certified = settings.CalGasSetValue[COMP_CARBON_DIOXIDE];
    if (certified == 0.0f) {
        values.Co2CalDelta = 0.0f;
        status.SetStatus(Status::CalCo2Limit, false, stream);
    } else {
        // Carbon dioxide is judged by absolute difference, not per cent: certified 2, tolerance
        // 0.5 and measured 2.75 give a delta of 0.75 and set the code, as the upper edge is 2.5.
        values.Co2CalDelta = co2 - certified;
        const bool outside =
            co2 > certified + settings.CalGasCo2Dev || co2 < certified - settings.CalGasCo2Dev;
        status.SetStatus(Status::CalCo2Limit, outside, stream);
    }
}
