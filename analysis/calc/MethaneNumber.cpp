#include "analysis/calc/MethaneNumber.h"

#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/StatusSink.h"
#include "core/status/StatusNames.h"

namespace {

// Coefficients of 1, H, rho, x, H rho, H x, rho x, H rho x, H^2, rho^2, H^2 rho, H rho^2, H^2 rho
// x.
constexpr double MZ_COEFFICIENTS[13] = {528.722,  11.6905, -276.951, 62.3023,   -39.0191,
                                        20.7171,  44.6745, -8.3835,  -0.244885, 46.5712,
                                        0.424132, 14.5989, -0.372798};

} // namespace

float CalculateMethaneNumber(StatusSink& status, const CalculationSettings& settings, float h,
                             float rho, float x, int stream)
{
    if (settings.MzMode == 0) {
        status.SetStatus(Status::MzInputValues, false, stream);
        return 0.0f;
    }

    const double hd = h;
    const double rhod = rho;
    const double xd = x;
    // The calorific value and the lower bound of x are judged in float, the rest in double.
    const bool outside =
        h < 30.0f || h > 45.0f || rhod < 0.7 || rhod > 0.9 || x < 0.0f || xd > 0.05;
    status.SetStatus(Status::MzInputValues, outside && settings.FirstCalibrationEF == 1, stream);

    const double* c = MZ_COEFFICIENTS;
    const double mz = c[0] + c[1] * hd + c[2] * rhod + c[3] * xd + c[4] * hd * rhod +
                      c[5] * hd * xd + c[6] * rhod * xd + c[7] * hd * rhod * xd + c[8] * hd * hd +
                      c[9] * rhod * rhod + c[10] * hd * hd * rhod + c[11] * hd * rhod * rhod +
                      c[12] * hd * hd * rhod * xd;
    return static_cast<float>(mz);
}
