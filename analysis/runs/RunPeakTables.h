#pragma once

#include <array>
#include <cstdint>

// The peaks of the last finished run, per channel (index 0..2 for channels 1..3), as the
// controller takes them over from the analyser's peak table for the run processing. Retention
// times are in seconds; start and end copies are as the analyser's name table gives them.
struct RunPeakTables {
    static constexpr int CHANNELS = 3;
    static constexpr int SLOTS = 30;
    static constexpr int NAME_UNITS = 20;

    template <typename T> using PerChannel = std::array<T, CHANNELS>;
    template <typename T> using PerSlot = std::array<std::array<T, SLOTS>, CHANNELS>;

    PerChannel<std::int32_t> peakCount{};    // peaks taken from the peak table plus gaps
    PerChannel<std::int32_t> namedCount{};   // named peaks plus gaps
    PerChannel<std::int32_t> unnamedCount{}; // unnamed peaks
    PerChannel<std::int32_t> gapCount{};     // name-table slots that got no peak
    PerSlot<float> namedArea{};              // named peaks in peak-table order
    PerSlot<float> namedRt{};
    PerSlot<float> unnamedArea{}; // unnamed peaks in peak-table order
    PerSlot<float> unnamedRt{};
    PerSlot<float> alignedArea{}; // per name-table slot; 0 and 0 for a gap
    PerSlot<float> alignedRt{};
    PerSlot<std::array<char16_t, NAME_UNITS>> nameCopy{};
    PerSlot<float> startCopy{};
    PerSlot<float> endCopy{};
};
