#include "analysis/link/AnalyserClock.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

TEST(AnalyserClock, SixFieldsGoOutAsThirtyTwoBitValuesHighWordFirst)
{
    DateTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 14;
    t.hour = 23;
    t.minute = 59;
    t.second = 58;
    AnalyserClockFrame expected{0, 2026, 0, 12, 0, 14, 0, 23, 0, 59, 0, 58};
    EXPECT_EQ(AnalyserClockWords(t), expected);
    t.year = 70000; // a value past 16 bits keeps its high word
    EXPECT_EQ(AnalyserClockWords(t)[0], 1);
    EXPECT_EQ(AnalyserClockWords(t)[1], 70000 - 65536);
}

TEST(AnalyserClock, TheFrameCarriesTheLocalWallClock)
{
    // 2026-12-31 23:30:15 UTC in a zone one hour east of Greenwich: already the new year.
    FakeClock clock((20818LL * 86400 + 23 * 3600 + 30 * 60 + 15) * 1000);
    ScopedClock guard(clock);
    TimeZoneInfo zone;
    zone.bias = -60;
    SetActiveTimeZone(zone);
    AnalyserClockFrame expected{0, 2027, 0, 1, 0, 1, 0, 0, 0, 30, 0, 15};
    EXPECT_EQ(AnalyserClockWordsNow(), expected);
    SetActiveTimeZone(TimeZoneInfo{});
}
