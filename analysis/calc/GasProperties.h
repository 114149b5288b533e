#pragma once

#include "results/AnalysisResult.h"

#include <array>

class StatusSink;
struct CalculationSettings;

// Physical properties of a gas from its composition after ISO 6976 (HoCalcMode 0) or GPA 2172
// (HoCalcMode 1). Table values are double, table sums are accumulated in double and returned as
// float, square roots are taken in double and everything else is float arithmetic; results
// depend on exactly this, so the code must be built without floating-point contraction.

using MoleFractions = std::array<float, COMPONENT_COUNT>;

float SumMolarMass(const MoleFractions& x);
// Z = 1 - (sum of x sqrt(b))^2 at metering column 0, 1, 2 (0, 15, 20 °C); 1.0 for any other.
float CompressibilityIso6976(const MoleFractions& x, int column);
// Molar superior / inferior calorific value at combustion column 0..4; 0.0 for any other.
float GrossCalorificValueIso6976(const MoleFractions& x, int column);
float NetCalorificValueIso6976(const MoleFractions& x, int column);
float SummationFactorGpa(const MoleFractions& x);
float IdealRelativeDensityGpa(const MoleFractions& x);
float GrossHeatingValueGpa(const MoleFractions& x);
float NetHeatingValueGpa(const MoleFractions& x);

// Real molar volume in m3/kmol at the reference temperature tnK and base pressure pnBar.
float MolarVolumeIso6976(float zn, float tnK, float pnBar);

// Writes Ho, Hu, Wo, Wu (MJ/m3), Rhon, DV, Zn and Mz of result from its conc; raises or clears
// code 20 (ISO) or 21 (GPA) without a stream and, after a complete ISO 6976 calculation, the
// methane number's code 220 with the record's stream. The calculation job calls it under its
// lock, so that a run and a test-gas calculation never interleave these codes.
void CalculateGasQuality(StatusSink& status, const CalculationSettings& settings,
                         AnalysisResult& result);
