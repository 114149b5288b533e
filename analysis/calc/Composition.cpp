/*
 * Turns peak areas into the gas composition. The calibration polynomials give raw concentrations,
 * response factors and an optional viscosity correction of methane refine them, and their sum then
 * scales them to 100 mol% in conc, which is checked against limits and finally turned into
 * fractions. The steps share one AnalysisResult and change it in place, so their order matters and
 * repeating a single step can apply it twice. Status codes go out through the run context, with
 * the run's kind choosing between the measuring and the calibration codes.
 */
#include "analysis/calc/Composition.h"

#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/CalculationValues.h"
#include "analysis/calc/GasTables.h"
#include "analysis/calc/RunContext.h"
#include "analysis/calc/RunKind.h"
#include "core/status/StatusNames.h"

#include <cmath>

namespace {

using PhiTable = std::array<std::array<double, COMPONENT_COUNT>, COMPONENT_COUNT>;

// Wilke's interaction terms depend only on the constant tables, so they are computed once.
const PhiTable& WilkePhi()
{
    // A function-local static is initialised once, even if several threads arrive together, and is
    // read-only afterwards.
    static const PhiTable table = [] {
        PhiTable phi{};
        for (int i = 0; i < COMPONENT_COUNT; ++i) {
            for (int j = 0; j < COMPONENT_COUNT; ++j) {
                const double mi = ISO6976_TABLE[i].molarMass;
                const double mj = ISO6976_TABLE[j].molarMass;
                const double mui = VISCOSITY_TABLE[i];
                const double muj = VISCOSITY_TABLE[j];
                // These three are divisors below. A zero mui is harmless and just gives a root of
                // 1.
                if (muj == 0.0 || mi == 0.0 || mj == 0.0) {
                    phi[i][j] = 0.0;
                    continue;
                }
                // On the diagonal both ratios are 1, so root is 2 and the term is 4 / sqrt(16) =
                // 1; a pure gas therefore keeps its own viscosity in the mixture formula.
                const double root = 1.0 + std::pow(mui / muj, 0.5) * std::pow(mj / mi, 0.25);
                phi[i][j] = root * root / std::sqrt(8.0 * (1.0 + mi / mj));
            }
        }
        return phi;
    }();
    return table;
}

float CalibrationPolynomial(const CalculationSettings& settings, int n, float area)
{
    return static_cast<float>(EvaluatePolynomial(area, 3, settings.MultiLevel_A[n],
                                                 settings.MultiLevel_B[n], settings.MultiLevel_C[n],
                                                 settings.MultiLevel_D[n]));
}

int StatusStream(const AnalysisResult& result)
{
    return static_cast<int>(result.stream);
}

// Codes 80 + n (or 180 + n as warnings) for components outside their approved range, and their
// substitute values: only the component's own (CompSetMode 0) or the whole substitute
// composition once any component is outside (CompSetMode 1).
void ApplyApprovedRanges(StatusSink& status, const CalculationSettings& settings,
                         AnalysisResult& result)
{
    const int stream = StatusStream(result);
    const int base =
        settings.CompLimitErrMode == 0 ? Status::ComponentRange : Status::ComponentRangeWarning;
    bool anyOutside = false;
    for (int n = 0; n < COMPONENT_COUNT; ++n) {
        // The small allowance on the upper side keeps a value that rounding has pushed just above
        // 100 inside the default range.
        const bool outside = result.conc[n] < settings.CompMinValue[n] ||
                             result.conc[n] > settings.CompMaxValue[n] + 0.0001f;
        // Called for inside components too, which clears a code left by an earlier run.
        status.SetStatus(base + n, outside, stream);
        if (outside) {
            anyOutside = true;
            if (settings.CompSetMode == 0)
                result.conc[n] = settings.CompSetValue[n];
        }
    }
    // Done after the loop, so that each component is judged by its measured value and not by a
    // substitute. In mode 2 the codes are set but the concentrations stay as measured.
    if (anyOutside && settings.CompSetMode == 1)
        result.conc = settings.CompSetValue;
}

} // namespace

double EvaluatePolynomial(double x, int degree, double c0, double c1, double c2, double c3)
{
    const double c[4] = {c0, c1, c2, c3};
    if (degree < 0)
        return 0.0;
    // The array holds four coefficients, so a higher degree would read past its end.
    if (degree > 3)
        degree = 3;
    // Horner's scheme, from the highest coefficient down. Degree 2 with c0 = 1, c1 = 2, c2 = 3 and
    // x = 2 runs 3, then 3 x 2 + 2 = 8, then 8 x 2 + 1 = 17.
    double value = c[degree];
    for (int k = degree - 1; k >= 0; --k)
        value = value * x + c[k];
    return value;
}

// Rebuilds rawConc from the areas and discards what was there, so response factors must be
// applied, or computed, after it.
void ApplyMultilevelCalibration(const CalculationSettings& settings, AnalysisResult& result)
{
    for (int n = 0; n < COMPONENT_COUNT; ++n)
        result.rawConc[n] = CalibrationPolynomial(settings, n, result.area[n]);
}

void ApplyResponseFactors(const CalculationValues& values, AnalysisResult& result)
{
    // The old sum no longer fits the changed values; SumRawConcentrations has to fill it again
    // before it is checked or used for scaling.
    result.unNormSum = 0.0f;
    for (int n = 0; n < COMPONENT_COUNT; ++n)
        result.rawConc[n] = result.rawConc[n] * values.RF[n];
}

void MethaneByDifference(AnalysisResult& result)
{
    float sum = 0.0f;
    for (float raw : result.rawConc)
        sum += raw;
    // The sum includes methane's own raw value, which is taken out again. If the other components
    // add up to 12, methane becomes 88 whatever was measured.
    result.rawConc[COMP_METHANE] = 100.0f - (sum - result.rawConc[COMP_METHANE]);
}

void ApplyViscosityCorrection(const RunContext& run, const CalculationSettings& settings,
                              CalculationValues& values, AnalysisResult& result)
{
    if (settings.ViscosityMode != 1) {
        values.VPuffer = 0.0f;
        values.EPuffer = 0.0f;
        return;
    }
    // The mixture needs a complete composition, so methane is first estimated from the rest. This
    // estimate serves only the viscosity; the concentration is computed anew from the corrected
    // area at the end.
    MethaneByDifference(result);

    const bool learnsFactors = IsAveragedOrLastCalibrationRun(run.kind);
    std::array<double, COMPONENT_COUNT> amount{};
    // The set values are divided by 100 and the raw ones are not, which does no harm: a common
    // factor cancels in amount / d, so the mixture viscosity depends on the proportions alone.
    for (int n = 0; n < COMPONENT_COUNT; ++n)
        amount[n] = learnsFactors ? static_cast<double>(settings.CalGasSetValue[n]) / 100.0
                                  : static_cast<double>(result.rawConc[n]);

    const PhiTable& phi = WilkePhi();
    double mixture = 0.0;
    for (int i = 0; i < COMPONENT_COUNT; ++i) {
        double d = 0.0;
        for (int j = 0; j < COMPONENT_COUNT; ++j)
            d += amount[j] * phi[i][j];
        // A zero d would divide by zero; the component is then left out of the mixture.
        if (d != 0.0)
            mixture += amount[i] * VISCOSITY_TABLE[i] / d;
    }

    // A mixture without any viscous component would make the correction infinite and every
    // result NaN; such a run is left uncorrected.
    if (mixture == 0.0 || !std::isfinite(mixture)) {
        values.EPuffer = 0.0f;
        values.VPuffer = 0.0f;
    } else {
        const double inverse = 1.0 / mixture;
        values.EPuffer = static_cast<float>(inverse);
        // VPuffer is the shift added to methane's area, a cubic in the reciprocal of the mixture
        // viscosity; EPuffer keeps that reciprocal.
        values.VPuffer = static_cast<float>(
            EvaluatePolynomial(inverse, 3, settings.Viscosity[0], settings.Viscosity[1],
                               settings.Viscosity[2], settings.Viscosity[3]));
    }

    // A missing methane peak is not given an area by the correction, and its concentration becomes
    // 0 instead of the polynomial's constant term.
    if (result.area[COMP_METHANE] != 0.0f)
        result.area[COMP_METHANE] += values.VPuffer;
    const float area = result.area[COMP_METHANE];
    result.rawConc[COMP_METHANE] =
        area != 0.0f ? CalibrationPolynomial(settings, COMP_METHANE, area) : 0.0f;
    // The polynomial has just replaced the value that carried the factor, so it is applied again.
    // A run that learns factors leaves it out, because ComputeResponseFactors divides the set
    // value by the raw concentration.
    if (!learnsFactors)
        result.rawConc[COMP_METHANE] = result.rawConc[COMP_METHANE] * values.RF[COMP_METHANE];
}

// Has to follow the viscosity correction, which changes methane's share.
void SumRawConcentrations(AnalysisResult& result)
{
    float sum = 0.0f;
    for (float raw : result.rawConc)
        sum += raw;
    result.unNormSum = sum;
}

void CheckUnnormalisedSum(const RunContext& run, const CalculationSettings& settings,
                          const AnalysisResult& result)
{
    // The default of 30 accepts 70 to 130, both ends included. A kind that is neither measuring
    // nor calibration changes no code.
    const float low = 100.0f - settings.UnNormSumDev;
    const float high = 100.0f + settings.UnNormSumDev;
    const bool outside = result.unNormSum < low || result.unNormSum > high;
    if ((run.kind & KIND_MASK_MEASURING) != 0)
        run.status.SetStatus(Status::AnaUnnormalizedSum, outside, StatusStream(result));
    else if ((run.kind & KIND_MASK_CALIBRATION) != 0)
        run.status.SetStatus(Status::CalUnnormalizedSum, outside, StatusStream(result));
}

void ApplyFixedComponents(const RunContext& run, const CalculationSettings& settings,
                          AnalysisResult& result)
{
    const bool calibration = (run.kind & KIND_MASK_CALIBRATION) != 0;
    float factor = 1.0f;
    // With a sum of 0 the factor stays 1, which avoids dividing by zero.
    if (result.unNormSum != 0.0f) {
        if (!calibration && settings.FixedCompMode == 1) {
            const float fixed = settings.FixedCompHe + settings.FixedCompO2 + settings.FixedCompH2 +
                                settings.FixedCompAr;
            // Leaves room for the fixed components: if they total 2 and the raw sum is 80, the
            // factor is 98 / 80 = 1.225.
            factor = (100.0f - fixed) / result.unNormSum;
        } else {
            factor = 100.0f / result.unNormSum;
        }
    }
    for (int n = 0; n < COMPONENT_COUNT; ++n)
        result.conc[n] = result.rawConc[n] * factor;
    // Comes after the scaling, so the fixed values enter exactly as set.
    if (settings.FixedCompMode == 1) {
        result.conc[COMP_OXYGEN] = settings.FixedCompO2;
        result.conc[COMP_HELIUM] = settings.FixedCompHe;
        result.conc[COMP_HYDROGEN] = settings.FixedCompH2;
        result.conc[COMP_ARGON] = settings.FixedCompAr;
    }
}

void CheckConcentrationLimits(const RunContext& run, const CalculationSettings& settings,
                              AnalysisResult& result)
{
    // The upper warning and error limits are compared in double, the approved range in float.
    bool warning = false;
    bool error = false;
    for (int n = 0; n < COMPONENT_COUNT; ++n) {
        const double conc = result.conc[n];
        if (result.conc[n] < settings.ConcWarnMin[n] ||
            conc > static_cast<double>(settings.ConcWarnMax[n]) + 0.0001)
            warning = true;
        if (result.conc[n] < settings.ConcErrMin[n] ||
            conc > static_cast<double>(settings.ConcErrMax[n]) + 0.0001)
            error = true;
    }

    const int stream = StatusStream(result);
    if ((run.kind & KIND_MASK_MEASURING) != 0) {
        run.status.SetStatus(Status::AnaConcentrationWarning, warning, stream);
        run.status.SetStatus(Status::AnaConcentration, error, stream);
        // Comes last because it may replace concentrations; the warning and error limits above
        // must see the measured ones. Calibration runs get no substitute values.
        ApplyApprovedRanges(run.status, settings, result);
    } else if ((run.kind & KIND_MASK_CALIBRATION) != 0) {
        run.status.SetStatus(Status::CalConcentrationWarning, warning, stream);
        run.status.SetStatus(Status::CalConcentration, error, stream);
    }
}

void NormaliseConcentrations(const AnalysisResult& result,
                             std::array<float, COMPONENT_COUNT>& fractions)
{
    float sum = 0.0f;
    for (float conc : result.conc)
        sum += conc;
    // Dividing by the actual sum gives fractions that add up to 1 even after fixed or substitute
    // values: 88.2 out of 98 becomes 0.9. A sum that is zero, negative or NaN yields all zeros.
    for (int n = 0; n < COMPONENT_COUNT; ++n)
        fractions[n] = sum > 0.0f ? result.conc[n] / sum : 0.0f;
}
