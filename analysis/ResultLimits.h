#pragma once

#include "analysis/AnalysisResult.h"

struct CalculationSettings;
struct CalculationValues;
struct RunContext;

constexpr int STATUS_CAL_HS_LIMIT = 105;
constexpr int STATUS_CAL_RHO_LIMIT = 106;
constexpr int STATUS_CAL_CO2_LIMIT = 107;
constexpr int STATUS_ANA_HS_LIMIT = 123;
constexpr int STATUS_ANA_WS_LIMIT = 124;
constexpr int STATUS_ANA_MZ_LIMIT = 125;
constexpr int STATUS_ANA_D_LIMIT = 126;
constexpr int STATUS_ANA_RHO_LIMIT = 127;

// A measuring or flushing run: Ho, Wo, Rhon, Mz and DV outside their limits are replaced by their
// substitute values (codes 123..127). A calibration run: Ho, Rhon and carbon dioxide against the
// certified values of the calibration gas (codes 105..107, HoCalDelta, RhonCalDelta,
// Co2CalDelta). Other runs are not checked.
void CheckResultLimits(const RunContext& run, const CalculationSettings& settings,
                       CalculationValues& values, AnalysisResult& result);
