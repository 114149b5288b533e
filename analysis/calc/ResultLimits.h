#pragma once

#include "results/AnalysisResult.h"

struct CalculationSettings;
struct CalculationValues;
struct RunContext;

// A measuring or flushing run: Ho, Wo, Rhon, Mz and DV outside their limits are replaced by their
// substitute values (codes 123..127). A calibration run: Ho, Rhon and carbon dioxide against the
// certified values of the calibration gas (codes 105..107, HoCalDelta, RhonCalDelta,
// Co2CalDelta). Other runs are not checked.
void CheckResultLimits(const RunContext& run, const CalculationSettings& settings,
                       CalculationValues& values, AnalysisResult& result);
