#pragma once

#include "results/AnalysisResult.h"

#include <array>
#include <cstdint>

// The setting values the gas-quality calculation reads, one member per variable (families as
// arrays by component index), each with the variable's type and default. The caller fills a copy
// under the data lock before a calculation, so the calculation never sees a half-written setting.
struct CalculationSettings {
    // Calibration.
    ComponentFloats CalGasSetValue{0.0f, 0.0f, 1.4972f}; // mol%; 0 = not in the calibration gas
    std::uint16_t RFNeopentane = 0;                      // 1: neo-pentane takes n-butane's RF
    float CalGasRFDev = 30.0f;                           // %, 100 switches the check off
    float CalSumAreaDev = 30.0f;                         // %
    float RTDev = 30.0f;                                 // %

    // Test gas.
    ComponentFloats Concentration_SIM{};

    // Composition: calibration polynomial A + B a + C a^2 + D a^3 per component.
    ComponentFloats MultiLevel_A{};
    ComponentFloats MultiLevel_B{0.0001145f, 0.0001345f, 9.59e-05f, 6.99e-05f, 4.37e-05f, 3.81e-05f,
                                 3.62e-05f,  3.82e-05f,  3.21e-05f, 3.21e-05f, 2.79e-05f};
    ComponentFloats MultiLevel_C{};
    ComponentFloats MultiLevel_D{};
    std::uint16_t ViscosityMode = 0;
    std::array<float, 4> Viscosity{};
    float UnNormSumDev = 30.0f;
    std::uint16_t FixedCompMode = 0;
    float FixedCompHe = 0.0f;
    float FixedCompH2 = 0.0f;
    float FixedCompO2 = 0.0f;
    float FixedCompAr = 0.0f;
    ComponentFloats ConcWarnMin{};
    ComponentFloats ConcWarnMax = Filled(100.0f);
    ComponentFloats ConcErrMin{};
    ComponentFloats ConcErrMax = Filled(100.0f);
    ComponentFloats CompMinValue{};
    ComponentFloats CompMaxValue = Filled(100.0f);
    ComponentFloats CompSetValue{};
    std::uint16_t CompLimitErrMode = 0; // 0 ERROR, 1 WARNING
    std::uint16_t CompSetMode = 0;      // 0 SINGLE, 1 ALL, 2 IGNORE

    // Physical properties, with the values derived from the choices (see DerivedSettings.h).
    std::uint16_t HoCalcMode = 0; // 0 ISO 6976, 1 GPA 2172
    std::uint16_t TnSelect = 0;
    std::uint16_t TbSelect = 4;
    std::uint16_t PnSelect = 0;
    std::uint16_t GPAHoMode = 0;
    std::uint16_t GPAGMode = 0;
    std::uint16_t GPAWoMode = 0;
    std::uint16_t GPAZMode = 0;
    float TnK = 273.15f;
    float PnBAR = 1.01325f;
    float PnPSI = 14.696f;

    // Methane number: MzMode comes from the DIL switches and has no default of its own;
    // FirstCalibrationEF is the current value that the series judgement maintains.
    std::uint16_t MzMode = 0;
    std::uint16_t FirstCalibrationEF = 0;

    // Result limits; Ho and Wo limits are in the unit chosen by UnitHs.
    float FactorHs = 1.0f;
    float HoMinValue = 20.0f;
    float HoMaxValue = 50.0f;
    float HoSetValue = 0.0f;
    float WoMinValue = 20.0f;
    float WoMaxValue = 55.0f;
    float WoSetValue = 0.0f;
    float RhonMinValue = 0.7f;
    float RhonMaxValue = 1.0f;
    float RhonSetValue = 0.0f;
    float MzMinValue = 60.0f;
    float MzMaxValue = 120.0f;
    float MzSetValue = 0.0f;
    float DVMinValue = 0.0f;
    float DVMaxValue = 10.0f;
    float DVSetValue = 0.0f;
    float CalGasHoSetValue = 40.057f; // 0 = no check
    float CalGasRhonSetValue = 0.80841f;
    float CalGasHoDev = 0.2f;   // % of the certified value
    float CalGasRhonDev = 0.2f; // % of the certified value
    float CalGasCo2Dev = 0.2f;  // mol% absolute

private:
    static constexpr ComponentFloats Filled(float value)
    {
        ComponentFloats values{};
        values.fill(value);
        return values;
    }
};
