#include "analysis/calc/ResultLimits.h"

#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/CalculationValues.h"
#include "analysis/calc/RunContext.h"
#include "analysis/calc/RunKind.h"
#include "core/status/StatusNames.h"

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
    const bool outside = measured > certified * (1.0f + dev / 100.0f) ||
                         measured < certified * (1.0f - dev / 100.0f);
    status.SetStatus(code, outside, stream);
    return (measured - certified) / certified * 100.0f;
}

// Ho, Wo, Rhon, Mz and DV of a measuring or flushing run against their limits (codes 123..127).
void CheckMeasuredLimits(StatusSink& status, const CalculationSettings& settings,
                         AnalysisResult& result)
{
    const int stream = static_cast<int>(result.stream);
    const float factor = settings.FactorHs;
    CheckLimit(status, Status::AnaHsLimit, stream, result.Ho, settings.HoMinValue * factor,
               settings.HoMaxValue * factor, settings.HoSetValue * factor);
    CheckLimit(status, Status::AnaWsLimit, stream, result.Wo, settings.WoMinValue * factor,
               settings.WoMaxValue * factor, settings.WoSetValue * factor);
    CheckLimit(status, Status::AnaRhoLimit, stream, result.Rhon, settings.RhonMinValue,
               settings.RhonMaxValue, settings.RhonSetValue);
    if (settings.MzMode == 0)
        status.SetStatus(Status::AnaMzLimit, false, stream);
    else
        CheckLimit(status, Status::AnaMzLimit, stream, result.Mz, settings.MzMinValue,
                   settings.MzMaxValue, settings.MzSetValue);
    CheckLimit(status, Status::AnaDLimit, stream, result.DV, settings.DVMinValue,
               settings.DVMaxValue, settings.DVSetValue);
}

// Ho, Rhon and carbon dioxide of a calibration run against the calibration gas's certified
// values (codes 105..107 and the three deltas).
void CheckCertifiedValues(StatusSink& status, const CalculationSettings& settings,
                          CalculationValues& values, const AnalysisResult& result)
{
    const int stream = static_cast<int>(result.stream);
    values.HoCalDelta =
        CheckCertified(status, Status::CalHsLimit, stream, result.Ho / settings.FactorHs,
                       settings.CalGasHoSetValue, settings.CalGasHoDev);
    values.RhonCalDelta = CheckCertified(status, Status::CalRhoLimit, stream, result.Rhon,
                                         settings.CalGasRhonSetValue, settings.CalGasRhonDev);

    const float co2 = result.conc[COMP_CARBON_DIOXIDE];
    const float certified = settings.CalGasSetValue[COMP_CARBON_DIOXIDE];
    if (certified == 0.0f) {
        values.Co2CalDelta = 0.0f;
        status.SetStatus(Status::CalCo2Limit, false, stream);
    } else {
        values.Co2CalDelta = co2 - certified;
        const bool outside =
            co2 > certified + settings.CalGasCo2Dev || co2 < certified - settings.CalGasCo2Dev;
        status.SetStatus(Status::CalCo2Limit, outside, stream);
    }
}

} // namespace

void CheckResultLimits(const RunContext& run, const CalculationSettings& settings,
                       CalculationValues& values, AnalysisResult& result)
{
    if ((run.kind & KIND_MASK_MEASURING) != 0)
        CheckMeasuredLimits(run.status, settings, result);
    else if ((run.kind & KIND_MASK_CALIBRATION) != 0)
        CheckCertifiedValues(run.status, settings, values, result);
}
