/*
 * Checks the conversions between wall-clock text, local-time seconds, UTC and zone offsets, and
 * the shift of the program clock. Local-time seconds are the wall clock's fields counted as if
 * they were UTC, so Utc() also builds the expected local values. Parsing and formatting text
 * ignores the zone, while the offset and local-time functions follow the zone set last through
 * UseZone or SetActiveTimeZone, so that zone must be set before they are checked.
 */
#include "core/time/TimeConversion.h"

#include "platform/files/Registry.h"
#include "tests/core/time/ClockFixture.h"

using TimeConversion = ClockFixture;

TEST_F(TimeConversion, ParseReadsExactlySixFieldsAsLocalTimeSeconds)
{
    // The zone in force must not matter: the fields are the wall clock itself.
    UseZone("W. Europe Standard Time");
    // A result of -1 means the text was refused. The day is checked against 1 to 31 whatever the
    // month, so 31.2.2013 runs three days past 28 February and gives 3.3.2013. Blanks before a
    // number are taken, but even one blank after the last field is refused. Year 3000 still
    // passes, 3001 does not.
    struct Case {
        const char* text;
        std::int64_t dateFirst;
    } cases[] = {
        {"31.12.2012 23:59:59", 1356998399},
        {"1.7.2025 12:00:00", Utc(2025, 7, 1, 12)},
        {"01.01.1970 00:00:00", 0},
        {" 1. 1.1970  0:0:0", 0},
        {"31.2.2013 00:00:00", Utc(2013, 3, 3)},
        {"1.1.3000 00:00:00", Utc(3000, 1, 1)},
        {"31.12.2012 23:59:59x", -1},
        {"31.12.2012 23:59:59 ", -1},
        {"31.12.1969 23:59:59", -1},
        {"1.1.3001 00:00:00", -1},
        {"32.1.2012 00:00:00", -1},
        {"0.1.2012 00:00:00", -1},
        {"1.13.2012 00:00:00", -1},
        {"1.1.2012 24:00:00", -1},
        {"1.1.2012 00:60:00", -1},
        {"1.1.2012 00:00:60", -1},
        {"1.1.2012 -1:00:00", -1},
        {"1.1.99999999999999999999 00:00:00", -1},
        {"1.1.2012 00:00", -1},
        {"1.1.2012", -1},
        {"", -1},
        {"1/1/2012 00:00:00", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseDateTime(c.text), c.dateFirst);
    }
    // ParseTimeDate wants the time first and refuses the date-first order instead of guessing.
    EXPECT_EQ(ParseTimeDate("23:59:59 31.12.2012"), 1356998399);
    EXPECT_EQ(ParseTimeDate("23:59:59 31.12.2012x"), -1);
    EXPECT_EQ(ParseTimeDate("31.12.2012 23:59:59"), -1);
}

TEST_F(TimeConversion, FormatBreaksLocalTimeSecondsDownWithoutZone)
{
    UseZone("W. Europe Standard Time");
    const std::int64_t t = 1356998399; // 31.12.2012 23:59:59 on the wall clock
    // The ISO form ignores both flags; in the other form the time flag wins when both are set.
    struct Case {
        int flags;
        bool iso;
        const char* text;
    } cases[] = {
        {0, false, "23:59:59 31.12.2012"},
        {FORMAT_TIME_ONLY, false, "23:59:59"},
        {FORMAT_DATE_ONLY, false, "31.12.2012"},
        {FORMAT_TIME_ONLY | FORMAT_DATE_ONLY, false, "23:59:59"},
        {0, true, "2012-12-31 23:59:59"},
        {FORMAT_TIME_ONLY | FORMAT_DATE_ONLY, true, "2012-12-31 23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatDateTime(t, c.flags, c.iso), c.text);
    }
    EXPECT_EQ(FormatTime(ParseTimeDate("01:02:03 04.05.2006")), "01:02:03 04.05.2006");
    // A UTC stamp shows the wall clock after conversion.
    EXPECT_EQ(FormatTime(LocalSecondsFromUtc(Utc(2025, 7, 1, 10))), "12:00:00 01.07.2025");
}

TEST_F(TimeConversion, UtcOffsetFollowsTheActiveZone)
{
    UseZone("W. Europe Standard Time");
    EXPECT_EQ(GetUtcOffset(true), 7200);
    EXPECT_EQ(GetUtcOffset(false), 3600);
    DateTime local;
    LockedLocalTime(local, Utc(2025, 7, 1, 10));
    EXPECT_TRUE(local.daylight);
    EXPECT_EQ(local.hour, 12);
    // 23:00 UTC plus one hour is midnight of 1 January 2026, so the year changes, and dayOfYear
    // counts from 0.
    LockedLocalTime(local, Utc(2025, 12, 31, 23));
    EXPECT_FALSE(local.daylight);
    EXPECT_EQ(local.year, 2026);
    EXPECT_EQ(local.dayOfYear, 0);
    EXPECT_EQ(UtcFromLocalSeconds(Utc(2025, 7, 1, 12)), Utc(2025, 7, 1, 10));

    // Without daylight rule (or with daylight saving off) the standard offset holds, never 0.
    TimeZoneInfo noDaylight = ActiveTimeZone();
    // Month 0 marks a zone without daylight rule. The edit is made on a copy and takes effect only
    // through SetActiveTimeZone.
    noDaylight.daylightDate.month = 0;
    SetActiveTimeZone(noDaylight);
    EXPECT_EQ(GetUtcOffset(true), 3600);
    EXPECT_EQ(GetUtcOffset(false), 3600);
    UseZone("India Standard Time");
    EXPECT_EQ(GetUtcOffset(true), 19800);
}

// A wall time repeats only in the hour that the end of daylight time lives twice, in either
// hemisphere; never in the hour that its start skips, nor in a zone without daylight time.
TEST_F(TimeConversion, AWallTimeRepeatsOnlyInTheHourLivedTwice)
{
    // In W. Europe clocks go back from 03:00 to 02:00 on 31.10.2027, so 02:00:00 to 02:59:59
    // repeats and 03:00:00 does not. AUS Eastern does the same on 4 April and skips 02:30 on 3
    // October.
    struct Case {
        const char* zone;
        std::int64_t wall; // local-time seconds
        bool repeats;
    } cases[] = {
        {"W. Europe Standard Time", Utc(2027, 10, 31, 2), true},
        {"W. Europe Standard Time", Utc(2027, 10, 31, 2, 59, 59), true},
        {"W. Europe Standard Time", Utc(2027, 10, 31, 1, 59, 59), false},
        {"W. Europe Standard Time", Utc(2027, 10, 31, 3), false},
        {"W. Europe Standard Time", Utc(2027, 3, 28, 2, 30), false},
        {"W. Europe Standard Time", Utc(2027, 7, 1, 12), false},
        {"AUS Eastern Standard Time", Utc(2027, 4, 4, 2, 30), true},
        {"AUS Eastern Standard Time", Utc(2027, 4, 4, 3), false},
        {"AUS Eastern Standard Time", Utc(2027, 10, 3, 2, 30), false},
        {"India Standard Time", Utc(2027, 10, 31, 2, 30), false},
    };
    for (const auto& c : cases) {
        UseZone(c.zone);
        EXPECT_EQ(LocalSecondRepeats(c.wall), c.repeats)
            << c.zone << " " << FormatDateTime(c.wall, 0, true);
    }
    UseZone("W. Europe Standard Time");
    TimeZoneInfo noDaylight = ActiveTimeZone();
    noDaylight.daylightDate.month = 0;
    SetActiveTimeZone(noDaylight);
    EXPECT_FALSE(LocalSecondRepeats(Utc(2027, 10, 31, 2, 30)));
}

TEST_F(TimeConversion, ShiftSystemClockMovesOnlyTheProgramClockOffset)
{
    ScopedClock programClock(TheProgramClock());
    auto& program = TheProgramClock();
    program.Load();
    const std::int64_t before = program.OffsetMillis();
    EXPECT_TRUE(ShiftSystemClock(0));
    EXPECT_FALSE(Registry::Instance().GetQword("GC\\Clock", "ClockOffsetMs"));
    EXPECT_TRUE(ShiftSystemClock(-5));
    EXPECT_EQ(program.OffsetMillis(), before - 5000);
    // The offset is kept in milliseconds as an unsigned 64-bit number, so a negative one wraps:
    // -5000 is stored as 2^64 - 5000.
    EXPECT_EQ(Registry::Instance().GetQword("GC\\Clock", "ClockOffsetMs"),
              static_cast<std::uint64_t>(before - 5000));
    // 2^40 seconds is over 34,000 years and is refused. The shift by +5 then lands on the starting
    // offset, which shows that the refused one added nothing.
    EXPECT_FALSE(ShiftSystemClock(std::int64_t{1} << 40));
    EXPECT_TRUE(ShiftSystemClock(5));
    EXPECT_EQ(program.OffsetMillis(), before);
}
