/*
 * Turns selector numbers for units and reference conditions into constants by plain lookup, and
 * supplies the test mixtures and the calibration-gas sum check. Nothing is shared between the
 * functions except that CalGasSumInBand judges the total SumCalGasValues forms.
 */
#include "analysis/calc/DerivedSettings.h"

BasePressure BasePressureFor(std::uint16_t pnSelect)
{
    // Choices 0 and 1 name the same pressure in different units, so only 2 needs its own pair.
    if (pnSelect == 2)
        return {1.0156f, 14.73f};
    return {1.01325f, 14.696f};
}

CombustionTemperature CombustionTemperatureFor(std::uint16_t tbSelect)
{
    switch (tbSelect) {
    case 1:
        return {15.0f, 59.0f};
    case 2:
        return {15.56f, 60.0f};
    case 3:
        return {20.0f, 68.0f};
    case 4:
        return {25.0f, 77.0f};
    default:
        return {0.0f, 32.0f};
    }
}

ReferenceTemperature ReferenceTemperatureFor(std::uint16_t tnSelect)
{
    switch (tnSelect) {
    case 1:
        return {288.15f, 15.0f, 59.0f};
    case 2:
        return {288.71f, 15.56f, 60.0f};
    case 3:
        return {293.15f, 20.0f, 68.0f};
    default:
        return {273.15f, 0.0f, 32.0f};
    }
}

float FactorHsFor(std::uint16_t unitHs)
{
    // Dividing MJ/m3 by the factor gives the chosen unit: 36 / 3.6 = 10 kWh/m3. Multiplying goes
    // back, as the limit checks do with their settings.
    switch (unitHs) {
    case 1:
        return 3.6f;
    case 2:
        return 0.0041868f;
    case 3:
        return 0.03725895f;
    default:
        return 1.0f;
    }
}

ComponentFloats TestGasComposition(std::uint16_t setSim)
{
    // Starts all zero, so components a case does not name stay 0. Each of the three mixtures adds
    // up to 100; keep that when changing a value.
    ComponentFloats c{};
    switch (setSim) {
    case 1:
        c[COMP_NITROGEN] = 1.75f;
        c[COMP_METHANE] = 92.47f;
        c[COMP_CARBON_DIOXIDE] = 0.68f;
        c[COMP_ETHANE] = 3.5f;
        c[COMP_PROPANE] = 0.98f;
        c[COMP_ISO_BUTANE] = 0.34f;
        c[COMP_N_BUTANE] = 0.22f;
        c[COMP_ISO_PENTANE] = 0.06f;
        break;
    case 2:
        c[COMP_NITROGEN] = 0.32f;
        c[COMP_METHANE] = 83.02f;
        c[COMP_CARBON_DIOXIDE] = 2.02f;
        c[COMP_ETHANE] = 7.45f;
        c[COMP_PROPANE] = 4.39f;
        c[COMP_ISO_BUTANE] = 0.83f;
        c[COMP_N_BUTANE] = 1.08f;
        c[COMP_ISO_PENTANE] = 0.31f;
        c[COMP_N_PENTANE] = 0.25f;
        c[COMP_N_HEXANE] = 0.3f;
        c[COMP_HELIUM] = 0.03f;
        break;
    case 3:
        c[COMP_NITROGEN] = 15.974f;
        c[COMP_METHANE] = 72.5315f;
        c[COMP_CARBON_DIOXIDE] = 6.3913f;
        c[COMP_ETHANE] = 3.4336f;
        c[COMP_PROPANE] = 1.0063f;
        c[COMP_ISO_BUTANE] = 0.2055f;
        c[COMP_N_BUTANE] = 0.2329f;
        c[COMP_ISO_PENTANE] = 0.0887f;
        c[COMP_N_PENTANE] = 0.0489f;
        c[COMP_N_HEXANE] = 0.0873f;
        break;
    default:
        break;
    }
    return c;
}

float SumCalGasValues(const ComponentFloats& calGasSetValue)
{
    float sum = 0.0f;
    for (float value : calGasSetValue)
        sum += value;
    return sum;
}

bool CalGasSumInBand(float sumCalGasValues)
{
    // The bounds are double literals, so the float sum is widened before comparing: 100.0004
    // passes, 100.001 does not.
    return sumCalGasValues >= 99.9995 && sumCalGasValues <= 100.0005;
}
