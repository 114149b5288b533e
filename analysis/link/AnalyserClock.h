#pragma once

#include "core/time/TimeConversion.h"

#include <array>
#include <cstdint>

// The analyser's clock block: six 32-bit values from register 1050 (year, month, day, hour,
// minute, second), each high word first, written in one write-multiple-registers request.
inline constexpr int ANALYSER_CLOCK_REGISTER = 1050;
inline constexpr std::size_t ANALYSER_CLOCK_WORDS = 12;

using AnalyserClockFrame = std::array<std::uint16_t, ANALYSER_CLOCK_WORDS>;

// The register words that set the analyser's clock to the wall-clock fields of time.
AnalyserClockFrame AnalyserClockWords(const DateTime& time);

// The words for the present moment: the program clock broken down into the local calendar
// fields of the active zone.
AnalyserClockFrame AnalyserClockWordsNow();
