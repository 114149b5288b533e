#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The analyser's register image as the controller polls it. Its byte form (ToBytes) is the
// simulation file of a run, byte for byte, so the layout is fixed: little-endian, 5712 bytes,
// channel-major arrays (channel c = 1..3 at index c - 1, peak or name slot n = 1..30 at
// index n - 1). Only name slots 1 to 20 are polled; 21 to 30 stay zero.
struct AnalyserImage {
    static constexpr std::size_t SIZE = 5712;
    static constexpr int CHANNELS = 3;
    static constexpr int SLOTS = 30;
    static constexpr int NAME_UNITS = 20;
    // The simulation writer's marker; 0 until it is set.
    static constexpr std::uint32_t SIMULATION_MARKER = 3;

    template <typename T> using PerChannel = std::array<T, CHANNELS>;
    template <typename T> using PerSlot = std::array<std::array<T, SLOTS>, CHANNELS>;
    using Name = std::array<char16_t, NAME_UNITS>;

    std::uint32_t marker = 0;
    std::int32_t instrumentState = 0;
    std::int32_t serialNumber = 0;
    float mpuFirmware = 0.0f;
    std::int32_t currentSequenceState = 0;
    std::int32_t currentRunningTime = 0; // seconds into the run
    std::int32_t cabinetTemperature = 0;
    double ambientPressure = 0.0;
    PerChannel<double> columnTemp{};
    PerChannel<double> injectorTemp{};
    PerChannel<double> columnPressure{};
    PerChannel<double> setColumnTemp{};
    PerChannel<double> setInjectorTemp{};
    PerChannel<double> setColumnPressure{};
    PerChannel<std::int32_t> tempState{};
    PerChannel<std::int32_t> injTempState{};
    PerChannel<std::int32_t> pressureState{};
    PerChannel<std::int32_t> numberPeak{};
    PerChannel<std::int32_t> numberNamedPeak{};
    PerChannel<std::int32_t> numberUnnamedPeak{};
    PerSlot<std::int32_t> namedPeak{}; // non-zero: the peak is a named peak
    PerSlot<float> peakArea{};
    PerSlot<float> peakRt{};    // minutes
    PerSlot<Name> peakName{};   // name-table entry, zero-terminated
    PerSlot<float> peakStart{}; // 0.0 when the name-table entry has no peak
    PerSlot<float> peakEnd{};
    std::array<std::int32_t, 6> clock{};     // year, month, day, hour, minute, second
    std::array<std::int32_t, 6> injection{}; // year, month, day, hour, minute, second
    std::int32_t noOfRuns = 0;
    std::int32_t dataAvailable = 0; // non-zero: the analyser holds a run's results

    // The 5712 bytes of the simulation file, field by field.
    std::vector<std::uint8_t> ToBytes() const;
    // The image from a simulation file's bytes; false (image untouched) unless exactly SIZE
    // bytes are given.
    [[nodiscard]] bool FromBytes(std::span<const std::uint8_t> bytes);
};
