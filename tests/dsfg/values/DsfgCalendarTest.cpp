/*
 * Checks the conversion between calendar fields and an unsigned 32-bit count of seconds from 1970,
 * first against timegm day by day, then at fixed edges. The later tests add the local side: a UTC
 * time passes through the active zone, and its local wall time is counted as if it were UTC. They
 * depend on state outside the functions under test, so UseZone has to run before a conversion and
 * SetNow before a read of the current time.
 */
#include "dsfg/values/DsfgCalendar.h"

#include "tests/core/time/ClockFixture.h"

#include <gtest/gtest.h>

#include <ctime>

using DsfgCalendarTest = ClockFixture;

TEST_F(DsfgCalendarTest, EveryDayFrom1970To2099IsValidCountsAsUtcAndBreaksDownAgain)
{
    for (int year = 1970; year <= 2099; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= 31; ++day) {
                std::tm tm{};
                tm.tm_year = year - 1900;
                tm.tm_mon = month - 1;
                tm.tm_mday = day;
                tm.tm_hour = 23;
                tm.tm_min = 59;
                tm.tm_sec = 58;
                // timegm normalises the fields in place: 31 April comes back as 1 May, so tm_mday
                // differs from day exactly when the month lacks that day.
                const std::time_t utc = timegm(&tm);
                // The fields run from the second up to the year; the month counts from 1, unlike
                // tm_mon.
                const DsfgCalendar c{58, 59, 23, day, month, year - 1900};
                ASSERT_EQ(DsfgCalendarIsValid(c), tm.tm_mday == day)
                    << year << "-" << month << "-" << day;
                if (tm.tm_mday != day)
                    continue; // not a day of this month
                const std::uint32_t seconds = DsfgCalendarToSeconds(c);
                // From 2038 on the count exceeds a signed 32-bit value; the end of 2099 is near
                // 4.10 billion and still fits unsigned.
                ASSERT_EQ(seconds, static_cast<std::uint32_t>(utc))
                    << year << "-" << month << "-" << day;
                ASSERT_EQ(DsfgSecondsToCalendar(seconds), c) << year << "-" << month << "-" << day;
                ASSERT_EQ(DsfgSecondsToCalendar(seconds + 2),
                          DsfgSecondsToCalendar(static_cast<std::uint32_t>(utc + 2)));
            }
        }
    }
}

TEST_F(DsfgCalendarTest, EdgesOfTheCount)
{
    EXPECT_EQ(DsfgCalendarToSeconds({0, 0, 0, 1, 1, 70}), 0u);
    // Two-digit years below 70 are this century's.
    EXPECT_EQ(DsfgCalendarToSeconds({0, 0, 12, 29, 2, 24}), 1709208000u);
    EXPECT_EQ(DsfgCalendarToSeconds({0, 0, 12, 29, 2, 124}), 1709208000u);
    // 69 is the last year moved up a century, so this is 31 December 2069, while 70 stays 1970.
    EXPECT_EQ(DsfgCalendarToSeconds({0, 0, 0, 31, 12, 69}), 3155673600u);
    const DsfgCalendar leapDayEnd{59, 59, 23, 29, 2, 124};
    EXPECT_EQ(DsfgSecondsToCalendar(1709251199u), leapDayEnd);
    EXPECT_EQ(DsfgSecondsToCalendar(1709251200u), (DsfgCalendar{0, 0, 0, 1, 3, 124}));
    // The largest count is 7 February 2106, 06:28:15: breaking down reaches past 2099, the last
    // year the validity check accepts.
    EXPECT_EQ(DsfgSecondsToCalendar(0xFFFFFFFFu), (DsfgCalendar{15, 28, 6, 7, 2, 206}));
    // The years the count is valid for, and the fields of a time of day.
    EXPECT_FALSE(DsfgCalendarIsValid({0, 0, 0, 1, 1, 200}));
    EXPECT_TRUE(DsfgCalendarIsValid({0, 0, 0, 31, 12, 199}));
    EXPECT_FALSE(DsfgCalendarIsValid({-1, 0, 0, 1, 1, 70}));
    EXPECT_FALSE(DsfgCalendarIsValid({0, -1, 0, 1, 1, 70}));
    EXPECT_FALSE(DsfgCalendarIsValid({0, 0, -1, 1, 1, 70}));
    EXPECT_FALSE(DsfgCalendarIsValid({0, 0, 24, 1, 1, 70}));
}

TEST_F(DsfgCalendarTest, TimesGoThroughTheActiveZoneAndTheProgramClock)
{
    UseZone("W. Europe Standard Time");
    struct Case {
        const char* name;
        std::int64_t utc;
        std::uint32_t dsfg;
    } cases[] = {
        {"winter", Utc(2024, 1, 15, 11), static_cast<std::uint32_t>(Utc(2024, 1, 15, 12))},
        {"summer", Utc(2024, 7, 15, 10), static_cast<std::uint32_t>(Utc(2024, 7, 15, 12))},
        // 02:30 local on 27 Oct 2024 happens twice: first in daylight time (00:30 UTC).
        {"repeated hour", Utc(2024, 10, 27, 0, 30),
         static_cast<std::uint32_t>(Utc(2024, 10, 27, 2, 30))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DsfgSecondsFromTime(c.utc), c.dsfg);
        // On the way back the repeated 02:30 is ambiguous and resolves to its daylight time, 00:30
        // UTC.
        EXPECT_EQ(DsfgSecondsToTime(c.dsfg), c.utc);
        SetNow(c.utc);
        EXPECT_EQ(DsfgNow(), c.dsfg);
        EXPECT_EQ(DsfgNowCalendar(), DsfgSecondsToCalendar(c.dsfg));
    }
    // The second occurrence of 02:30 gives the same DSfG seconds.
    EXPECT_EQ(DsfgSecondsFromTime(Utc(2024, 10, 27, 1, 30)),
              static_cast<std::uint32_t>(Utc(2024, 10, 27, 2, 30)));
    // 22:00 UTC on 31 December 1969 is 23:00 local, an hour before the count starts; the result
    // stops at 0 instead of wrapping to a huge unsigned value.
    EXPECT_EQ(DsfgSecondsFromTime(-7200), 0u);
}

TEST_F(DsfgCalendarTest, ZoneLetterWarnsOfAChangeWithinTheHour)
{
    UseZone("W. Europe Standard Time");
    struct Case {
        const char* name;
        std::int64_t utc;
        char letter;
    } cases[] = {
        {"winter", Utc(2024, 1, 15, 12), 'M'},
        {"summer", Utc(2024, 7, 15, 12), 'S'},
        {"01:30 before spring forward", Utc(2024, 3, 31, 0, 30), 'm'},
        {"00:59:59 before spring forward", Utc(2024, 3, 30, 23, 59, 59), 'M'},
        {"03:00 after spring forward", Utc(2024, 3, 31, 1), 'S'},
        {"02:30 before fall back", Utc(2024, 10, 27, 0, 30), 's'},
        {"02:30 after fall back", Utc(2024, 10, 27, 1, 30), 'M'},
    };
    // Both changes fall at 01:00 UTC. At 00:30 the change is 30 minutes off and the letter is
    // lower case; at 23:59:59 it is an hour and a second off and the letter is still a capital.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetNow(c.utc);
        EXPECT_EQ(DsfgZoneLetter(), c.letter);
    }
    // Without a daylight rule the letter never changes.
    UseZone("India Standard Time");
    // The same instant gave 'm' in the zone with a daylight rule.
    SetNow(Utc(2024, 3, 31, 0, 30));
    EXPECT_EQ(DsfgZoneLetter(), 'M');
}
