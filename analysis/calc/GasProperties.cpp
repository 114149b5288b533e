/*
 * Computes heating values, densities, Wobbe indices and compressibility from a gas composition by
 * one of two standards. CalculateGasQuality turns the concentrations into mole fractions and hands
 * them to the ISO or the GPA branch. Each branch first checks that the selected reference
 * conditions suit its tables; if not, it raises its status code and zeroes the results. Otherwise
 * it forms weighted table sums, corrects them for real-gas behaviour and writes the record.
 * Density comes before the Wobbe indices, which divide by its root.
 */
#include "analysis/calc/GasProperties.h"

#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/Composition.h"
#include "analysis/calc/GasTables.h"
#include "analysis/calc/MethaneNumber.h"
#include "analysis/calc/StatusSink.h"
#include "core/status/StatusNames.h"

#include <cmath>

namespace {

constexpr float ISO_R_BY_100 = 0.0831451f; // R / 100, so that volumes come out in m3/kmol
constexpr float ISO_AIR_MOLAR_MASS = 28.9626f;

// The GPA branch keeps its own gas constant and air molar mass; sharing the slightly different ISO
// pair would shift its results.
constexpr float GPA_R_BY_100 = 0.08314471f;
constexpr float GPA_AIR_MOLAR_MASS = 28.9625f;
constexpr float GPA_AIR_Z_IN_DENSITY = 0.9996f;
constexpr float GPA_AIR_SUMMATION_FACTOR = 0.005f;
constexpr float GPA_WATER_VAPOUR_PRESSURE_PSIA = 0.25636f;
constexpr float GPA_WATER_SUMMATION_FACTOR = 0.0623f;
constexpr float GPA_WATER_RELATIVE_DENSITY = 0.62202f;
constexpr float GPA_TABLE_BASE_PRESSURE_PSIA = 14.696f;
constexpr float MJ_PER_M3_PER_BTU_PER_FT3 = 0.03725895f;

// With fractions summing to 1 this is the mixture's weighted mean; an all-zero x gives 0.
template <typename Value> float TableSum(const MoleFractions& x, Value value)
{
    double sum = 0.0;
    for (int n = 0; n < COMPONENT_COUNT; ++n)
        sum += x[n] * value(n);
    return static_cast<float>(sum);
}

float SqrtInDouble(float value)
{
    return static_cast<float>(std::sqrt(static_cast<double>(value)));
}

// Clears what an earlier calculation may have left in the record, so that refused conditions
// cannot show old values; conc is untouched.
void ZeroResults(AnalysisResult& result)
{
    result.Zn = 0.0f;
    result.Ho = 0.0f;
    result.Hu = 0.0f;
    result.Mz = 0.0f;
    result.DV = 0.0f;
    result.Rhon = 0.0f;
    result.Wo = 0.0f;
    result.Wu = 0.0f;
}

void CalculateIso6976(StatusSink& status, const CalculationSettings& settings,
                      const MoleFractions& x, AnalysisResult& result)
{
    // Refuses 60 °F and both psi choices. PnSelect 1 is refused too, although its pressure equals
    // that of choice 0.
    if (settings.TnSelect == 2 || settings.PnSelect == 1 || settings.PnSelect == 2) {
        status.SetStatus(Status::IsoConditions, true, -1);
        ZeroResults(result);
        return;
    }
    status.SetStatus(Status::IsoConditions, false, -1);

    // A reference temperature outside the choices is taken like 0 °C, as its derived TnK is.
    int meteringColumn = 0;
    float airCompressibility = 0.99941f;
    // TnSelect is not the column number: 20 °C is choice 3 but column 2, as the table has no 60 °F
    // column.
    if (settings.TnSelect == 1) {
        meteringColumn = 1;
        airCompressibility = 0.99958f;
    } else if (settings.TnSelect == 3) {
        meteringColumn = 2;
        airCompressibility = 0.99963f;
    }
    // Here the choice is the column. Above 4 both calorific values come back as 0, and Ho, Hu, Wo
    // and Wu with them.
    const int combustionColumn = settings.TbSelect;

    const float molarMass = SumMolarMass(x);
    const float zn = CompressibilityIso6976(x, meteringColumn);
    const float hs = GrossCalorificValueIso6976(x, combustionColumn);
    const float hi = NetCalorificValueIso6976(x, combustionColumn);
    const float volume = MolarVolumeIso6976(zn, settings.TnK, settings.PnBAR);

    result.Zn = zn;
    result.Ho = hs / volume;
    result.Hu = hi / volume;
    result.Rhon = molarMass / volume;
    // Ideal density ratio times Z of air over Z of the gas gives the real relative density.
    result.DV = (molarMass / ISO_AIR_MOLAR_MASS) * (airCompressibility / zn);
    // An empty composition has molar mass 0 and so DV 0; the test avoids dividing by its root.
    if (result.DV > 0.0f) {
        const float root = SqrtInDouble(result.DV);
        result.Wo = result.Ho / root;
        result.Wu = result.Hu / root;
    } else {
        result.Wo = 0.0f;
        result.Wu = 0.0f;
    }
    // Must follow the writes of Ho and Rhon, which are its inputs.
    result.Mz = CalculateMethaneNumber(status, settings, result.Ho, result.Rhon,
                                       x[COMP_CARBON_DIOXIDE], static_cast<int>(result.stream));
}

// Heating values in BTU/ft3 and relative density for one combination of ideal or real, dry or
// saturated gas.
struct GpaVariant {
    float gross;
    float net;
    float density;
};

void CalculateGpa2172(StatusSink& status, const CalculationSettings& settings,
                      const MoleFractions& x, AnalysisResult& result)
{
    const bool psi = settings.PnSelect == 1 || settings.PnSelect == 2;
    // Needs 60 °F for both metering and combustion plus a psi base, conditions the ISO branch
    // refuses; changing HoCalcMode alone therefore leads to zeroed results.
    if (settings.TnSelect != 2 || settings.TbSelect != 2 || !psi) {
        status.SetStatus(Status::GpaConditions, true, -1);
        ZeroResults(result);
        return;
    }
    status.SetStatus(Status::GpaConditions, false, -1);

    const float p = settings.PnPSI;
    // At 14.696 psia xw = 0.25636 / 14.696 = 0.01744, leaving s = 0.98256 for the dry gas.
    const float xw = GPA_WATER_VAPOUR_PRESSURE_PSIA / p; // water at saturation
    const float s = 1.0f - xw;

    const float b = SummationFactorGpa(x);
    const float zDry = 1.0f - b * b * p;
    // Used only for the air density below; the relative densities take the fixed 0.9996 instead.
    const float zAir = 1.0f - GPA_AIR_SUMMATION_FACTOR * GPA_AIR_SUMMATION_FACTOR * p;
    // Water is mixed into the summation factor before squaring, because Z is not linear in the
    // fractions.
    const float bSat = s * b + xw * GPA_WATER_SUMMATION_FACTOR;
    const float zSat = 1.0f - bSat * bSat * p;

    const float gIdDry = IdealRelativeDensityGpa(x);
    const float gIdSat = gIdDry * s + xw * GPA_WATER_RELATIVE_DENSITY;
    const float gRealDry = gIdDry * GPA_AIR_Z_IN_DENSITY / zDry;
    const float gRealSat = gIdSat * GPA_AIR_Z_IN_DENSITY / zSat;

    // Ideal heating value per volume grows with pressure: a 14.73 psia base multiplies the table
    // value by 1.0023.
    const float grossIdDry = GrossHeatingValueGpa(x) * p / GPA_TABLE_BASE_PRESSURE_PSIA;
    const float grossRealDry = grossIdDry / zDry;
    // Water vapour adds no heat here, so saturation only dilutes: 1000 BTU/ft3 becomes about
    // 982.6.
    const float grossIdSat = grossIdDry * s;
    const float grossRealSat = grossIdSat / zSat;
    const float netIdDry = NetHeatingValueGpa(x) * p / GPA_TABLE_BASE_PRESSURE_PSIA;
    const float netRealDry = netIdDry / zDry;
    const float netIdSat = netIdDry * s;
    const float netRealSat = netIdSat / zSat;

    // The order defines the mode numbers: 0 ideal dry, 1 ideal saturated, 2 real dry, 3 real
    // saturated. Reordering would change what the settings select.
    const GpaVariant variants[4] = {{grossIdDry, netIdDry, gIdDry},
                                    {grossIdSat, netIdSat, gIdSat},
                                    {grossRealDry, netRealDry, gRealDry},
                                    {grossRealSat, netRealSat, gRealSat}};
    // A mode above 3 falls back to ideal dry.
    auto pick = [&variants](std::uint16_t mode) -> const GpaVariant& {
        return variants[mode < 4 ? mode : 0];
    };

    // GPAZMode decides Zn only while Ho is ideal; a real Ho overrides it below with the Z it was
    // divided by.
    result.Zn = settings.GPAZMode == 1 ? zSat : zDry;
    result.Ho = pick(settings.GPAHoMode).gross;
    result.Hu = pick(settings.GPAHoMode).net;
    if (settings.GPAHoMode == 2)
        result.Zn = zDry;
    else if (settings.GPAHoMode == 3)
        result.Zn = zSat;
    result.DV = pick(settings.GPAGMode).density;

    // Heating value and density come from the same variant, chosen apart from Ho and DV, so Wo
    // need not equal Ho / sqrt(DV).
    const GpaVariant& wobbe = pick(settings.GPAWoMode);
    if (wobbe.density != 0.0f) {
        const float root = SqrtInDouble(wobbe.density);
        result.Wo = wobbe.gross / root;
        result.Wu = wobbe.net / root;
    } else {
        result.Wo = 0.0f;
        result.Wu = 0.0f;
    }

    // Takes the base pressure in bar to match R / 100; at 1.01325 bar and 288.71 K it gives about
    // 1.223 kg/m3.
    const float airDensity =
        GPA_AIR_MOLAR_MASS * settings.PnBAR / (zAir * GPA_R_BY_100 * settings.TnK);
    // Rhon follows the variant GPAGMode picked for DV.
    result.Rhon = result.DV * airDensity;

    // Converted last, since everything above is in BTU/ft3: 1000 becomes 37.26 MJ/m3.
    result.Ho = result.Ho * MJ_PER_M3_PER_BTU_PER_FT3;
    result.Hu = result.Hu * MJ_PER_M3_PER_BTU_PER_FT3;
    result.Wo = result.Wo * MJ_PER_M3_PER_BTU_PER_FT3;
    result.Wu = result.Wu * MJ_PER_M3_PER_BTU_PER_FT3;
    // The methane-number fit holds only for the ISO reference conditions; its hint is left alone.
    result.Mz = 0.0f;
}

} // namespace

float SumMolarMass(const MoleFractions& x)
{
    return TableSum(x, [](int n) { return ISO6976_TABLE[n].molarMass; });
}

float CompressibilityIso6976(const MoleFractions& x, int column)
{
    if (column < 0 || column > 2)
        return 1.0f;
    // Does not use TableSum, which would round the sum to float before it is squared.
    double sum = 0.0;
    for (int n = 0; n < COMPONENT_COUNT; ++n)
        sum += x[n] * ISO6976_TABLE[n].sqrtB[column];
    return static_cast<float>(1.0 - sum * sum);
}

float GrossCalorificValueIso6976(const MoleFractions& x, int column)
{
    if (column < 0 || column > 4)
        return 0.0f;
    return TableSum(x, [column](int n) { return ISO6976_TABLE[n].superior[column]; });
}

float NetCalorificValueIso6976(const MoleFractions& x, int column)
{
    if (column < 0 || column > 4)
        return 0.0f;
    return TableSum(x, [column](int n) { return ISO6976_TABLE[n].inferior[column]; });
}

float SummationFactorGpa(const MoleFractions& x)
{
    return TableSum(x, [](int n) { return GPA2172_TABLE[n].b; });
}

float IdealRelativeDensityGpa(const MoleFractions& x)
{
    return TableSum(x, [](int n) { return GPA2172_TABLE[n].g; });
}

float GrossHeatingValueGpa(const MoleFractions& x)
{
    return TableSum(x, [](int n) { return GPA2172_TABLE[n].gross; });
}

float NetHeatingValueGpa(const MoleFractions& x)
{
    return TableSum(x, [](int n) { return GPA2172_TABLE[n].net; });
}

float MolarVolumeIso6976(float zn, float tnK, float pnBar)
{
    // For zn = 1 at 273.15 K and 1.01325 bar this gives 22.414 m3/kmol.
    return zn * ISO_R_BY_100 * tnK / pnBar;
}

void CalculateGasQuality(StatusSink& status, const CalculationSettings& settings,
                         AnalysisResult& result)
{
    MoleFractions x{};
    NormaliseConcentrations(result, x);
    // Any HoCalcMode other than 0 selects GPA.
    if (settings.HoCalcMode == 0)
        CalculateIso6976(status, settings, x, result);
    else
        CalculateGpa2172(status, settings, x, result);
}
