#pragma once

#include "results/AnalysisResult.h"

#include <array>

struct CalculationSettings;
struct CalculationValues;
struct RunContext;

// The composition steps of a run: from the component areas to raw concentrations, the
// unnormalised sum, the normalised composition and its limit checks. Each works on the working
// record; status codes carry the record's stream, and the run's kind chooses them.

// ((c3 x + c2) x + c1) x + c0 for degree 3, the lower degrees likewise; in double precision.
double EvaluatePolynomial(double x, int degree, double c0, double c1, double c2, double c3);

// rawConc = the component's calibration polynomial of its area, evaluated in double, stored float.
void ApplyMultilevelCalibration(const CalculationSettings& settings, AnalysisResult& result);

// unNormSum = 0; rawConc scaled by the response factors RF.
void ApplyResponseFactors(const CalculationValues& values, AnalysisResult& result);

// With ViscosityMode 1: corrects the methane area by the mixture viscosity (Wilke's rule) and
// re-evaluates methane; writes VPuffer and EPuffer (both 0 while the correction is off).
void ApplyViscosityCorrection(const RunContext& run, const CalculationSettings& settings,
                              CalculationValues& values, AnalysisResult& result);

// rawConc[methane] = 100 - the sum of the other raw concentrations.
void MethaneByDifference(AnalysisResult& result);

void SumRawConcentrations(AnalysisResult& result);

// Codes 121 (measuring or flushing run) or 102 (calibration run) for a sum outside 100 +- dev.
void CheckUnnormalisedSum(const RunContext& run, const CalculationSettings& settings,
                          const AnalysisResult& result);

// conc = rawConc normalised to 100 (to 100 less the fixed components in a run that is not a
// calibration run), then the fixed components written in when FixedCompMode is 1.
void ApplyFixedComponents(const RunContext& run, const CalculationSettings& settings,
                          AnalysisResult& result);

// Warning and error limits (codes 151/122, or 150/104 in calibration runs) and, in measuring and
// flushing runs, the approved ranges with their substitute values.
void CheckConcentrationLimits(const RunContext& run, const CalculationSettings& settings,
                              AnalysisResult& result);

// Mole fractions of conc (summing to 1), all 0 when the sum of conc is not positive.
void NormaliseConcentrations(const AnalysisResult& result,
                             std::array<float, COMPONENT_COUNT>& fractions);
