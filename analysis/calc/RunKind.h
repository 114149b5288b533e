#pragma once

#include <cstdint>

// Bit values of a run's kind, and the masks that select groups of kinds.
constexpr std::uint32_t RUN_KIND_NONE = 0;
constexpr std::uint32_t RUN_KIND_MEASURING = 1;
constexpr std::uint32_t RUN_KIND_FLUSHING = 4;
constexpr std::uint32_t RUN_KIND_REFERENCE = 16;
constexpr std::uint32_t RUN_KIND_REGULAR_LAST = 256;
constexpr std::uint32_t RUN_KIND_REGULAR_AVERAGED = 512;
constexpr std::uint32_t RUN_KIND_REGULAR_START = 1024;
constexpr std::uint32_t RUN_KIND_BASIC_LAST = 4096;
constexpr std::uint32_t RUN_KIND_BASIC_AVERAGED = 8192;
constexpr std::uint32_t RUN_KIND_BASIC_START = 16384;

constexpr std::uint32_t KIND_MASK_CALIBRATION = 0xff00;
constexpr std::uint32_t KIND_MASK_BASIC = 0xf000;
constexpr std::uint32_t KIND_MASK_REGULAR = 0x0f00;
constexpr std::uint32_t KIND_MASK_START = 0x4444;     // with a calibration bit: a series' start run
constexpr std::uint32_t KIND_MASK_AVERAGED = 0x2200;  // an averaged run of a series
constexpr std::uint32_t KIND_MASK_LAST = 0x1111;      // measuring, reference or a series' last run
constexpr std::uint32_t KIND_MASK_MEASURING = 0x000f; // measuring or flushing run
constexpr std::uint32_t KIND_MASK_REFERENCE = 0x00f0;

// An averaged or the last run of a calibration series: the runs that learn response factors.
constexpr bool IsAveragedOrLastCalibrationRun(std::uint32_t kind)
{
    return (kind & KIND_MASK_CALIBRATION) != 0 &&
           (kind & (KIND_MASK_AVERAGED | KIND_MASK_LAST)) != 0;
}
