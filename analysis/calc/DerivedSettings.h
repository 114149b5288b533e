#pragma once

#include "results/AnalysisResult.h"

#include <cstdint>

// The values derived from the reference-condition and unit choices, and the test-gas and
// calibration-gas helpers, as the change callbacks of those settings compute them. Pure
// functions; a choice outside its list gives the first entry's values.

struct BasePressure {
    float PnBAR;
    float PnPSI;
};
// PnSelect: 0 "1.01325 bar", 1 "14.696 psi", 2 "14.73 psi".
BasePressure BasePressureFor(std::uint16_t pnSelect);

struct CombustionTemperature {
    float TbC;
    float TbF;
};
// TbSelect: 0 "0 °C", 1 "15 °C", 2 "60 °F", 3 "20 °C", 4 "25 °C".
CombustionTemperature CombustionTemperatureFor(std::uint16_t tbSelect);

struct ReferenceTemperature {
    float TnK;
    float TnC;
    float TnF;
};
// TnSelect: 0 "0 °C", 1 "15 °C", 2 "60 °F", 3 "20 °C".
ReferenceTemperature ReferenceTemperatureFor(std::uint16_t tnSelect);

// UnitHs: 0 MJ/m3, 1 kWh/m3, 2 kcal/m3, 3 BTU/ft3; the divisor from MJ/m3 to that unit.
float FactorHsFor(std::uint16_t unitHs);

// The test-gas composition that SetSim writes into Concentration_SIM: 1 ISO, 2 GPA, 3 DAN, any
// other value all zero.
ComponentFloats TestGasComposition(std::uint16_t setSim);

// SumCalGasValues: the float sum of the calibration gas's 20 set values.
float SumCalGasValues(const ComponentFloats& calGasSetValue);
// True when the set values sum to 100 within 0.0005 mol% (code 223 clear), false to raise it.
bool CalGasSumInBand(float sumCalGasValues);
