/*
 * Turns calendar fields into the register words for the analyser's clock, for a given time or for
 * the present moment.
 */
#include "analysis/link/AnalyserClock.h"

namespace {

void Put(AnalyserClockFrame& words, std::size_t field, std::int64_t value)
{
    auto bits = static_cast<std::uint32_t>(value);
    // Year 2024 as field 0 gives words 0 and 2024; field 5 fills words 10 and 11, the last two.
    words[2 * field] = static_cast<std::uint16_t>(bits >> 16);
    words[2 * field + 1] = static_cast<std::uint16_t>(bits & 0xFFFF);
}

} // namespace

AnalyserClockFrame AnalyserClockWords(const DateTime& time)
{
    AnalyserClockFrame words{};
    Put(words, 0, time.year);
    Put(words, 1, time.month);
    Put(words, 2, time.day);
    Put(words, 3, time.hour);
    Put(words, 4, time.minute);
    Put(words, 5, time.second);
    return words;
}

AnalyserClockFrame AnalyserClockWordsNow()
{
    DateTime local;
    LockedLocalTime(local, GetUtcSeconds());
    return AnalyserClockWords(local);
}
