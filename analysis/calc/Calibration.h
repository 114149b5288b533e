#pragma once

#include "results/AnalysisResult.h"

#include <cstdint>

struct CalculationSettings;
struct CalculationValues;
struct RunContext;

// The calibration steps of a series' runs; the run's kind tells a basic from a regular series.
// Status codes carry the run's stream.

// A total area as the signed 32-bit counter that stores it (BCalSumArea, CalSumArea and the
// calibration record's field): truncated, NaN and negatives 0, too large 2147483647.
std::int32_t ClampAreaSum(double value);

void ResetCalibrationAreas(AnalysisResult& result);
// Adds the run's areas to the series' sums; the run then works with the series' mean areas.
void AccumulateCalibrationAreas(AnalysisResult& result);
// Last run: total area into CalSumArea (and BCalSumArea in a basic series), its deviation from
// the basic calibration's and code 103.
void CheckCalibrationTotalArea(const RunContext& run, const CalculationSettings& settings,
                               CalculationValues& values, const AnalysisResult& result);
void UpdateRetentionTimes(const RunContext& run, CalculationValues& values,
                          const AnalysisResult& result);
// Code 100 when a retention time (C6+ excepted) leaves RTZ +- RTDev %.
void CheckRetentionTimes(const RunContext& run, const CalculationSettings& settings,
                         const CalculationValues& values, const AnalysisResult& result);
// RF from the raw concentrations before response factors; RFZ in a basic series.
void ComputeResponseFactors(const RunContext& run, const CalculationSettings& settings,
                            CalculationValues& values, const AnalysisResult& result);
// Code 101 when a response factor leaves RFZ +- CalGasRFDev % (CalGasRFDev 100 switches it off).
void CheckResponseFactors(const RunContext& run, const CalculationSettings& settings,
                          const CalculationValues& values, const AnalysisResult& result);
