#pragma once

#include <array>
#include <cstdint>

// Number of components in every composition, in the fixed order of the COMP_ indices below.
constexpr int COMPONENT_COUNT = 20;

constexpr int COMP_NITROGEN = 0;
constexpr int COMP_METHANE = 1;
constexpr int COMP_CARBON_DIOXIDE = 2;
constexpr int COMP_ETHANE = 3;
constexpr int COMP_PROPANE = 4;
constexpr int COMP_ISO_BUTANE = 5;
constexpr int COMP_N_BUTANE = 6;
constexpr int COMP_NEO_PENTANE = 7;
constexpr int COMP_ISO_PENTANE = 8;
constexpr int COMP_N_PENTANE = 9;
constexpr int COMP_C6_PLUS = 10;
constexpr int COMP_N_HEXANE = 11;
constexpr int COMP_N_HEPTANE = 12;
constexpr int COMP_N_OCTANE = 13;
constexpr int COMP_N_NONANE = 14;
constexpr int COMP_OXYGEN = 15;
constexpr int COMP_HELIUM = 16;
constexpr int COMP_HYDROGEN = 17;
constexpr int COMP_ARGON = 18;
constexpr int COMP_RESERVE = 19;

// Stream index of a run: 0..3 streams 1 to 4, then the two gases and "none".
constexpr std::uint32_t STREAM_REFERENCE_GAS = 4;
constexpr std::uint32_t STREAM_CALIBRATION_GAS = 5;
constexpr std::uint32_t STREAM_NONE = 6;

using ComponentFloats = std::array<float, COMPONENT_COUNT>;

// The result of one run. The controller keeps one working record for the program's life and
// rewrites it run by run; fields a run does not write keep their earlier values. Calorific values
// and Wobbe indices are in MJ/m3 whatever unit is shown.
struct AnalysisResult {
    std::uint32_t stream = 0;
    std::uint32_t runKind = 0;
    ComponentFloats area{};
    ComponentFloats rt{};        // retention time, seconds
    ComponentFloats startTime{}; // peak start as the analyser's name table gives it
    ComponentFloats endTime{};
    std::int64_t time = 0; // local-time seconds since 1970
    std::array<char16_t, 20> fileName{};
    // Running area sums of a calibration series; only the calibration steps change them.
    std::array<double, COMPONENT_COUNT> calAreaSum{};
    std::uint32_t calRunCount = 0;
    ComponentFloats rawConc{};
    float unNormSum = 0.0f;
    ComponentFloats conc{}; // mol%
    float Ho = 0.0f;
    float Hu = 0.0f;
    float Wo = 0.0f;
    float Wu = 0.0f;
    float Rhon = 0.0f; // kg/m3
    float DV = 0.0f;   // relative density
    float Zn = 0.0f;
    float Mz = 0.0f;
    std::uint32_t streamStatus = 0; // 0 OK, 1 FAULT
};
