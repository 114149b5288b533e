/*
 * Checks when the day and month cycles report by feeding Trigger a series of local-time seconds
 * and comparing the calls that return 1 with the expected ones. Each cycle remembers where the
 * previous call stood, so the order of the calls matters and the first one after setup only gives
 * it a starting point. One test walks through real seconds in several time zones, the other uses a
 * few chosen times to pin down late calls and clocks set back.
 */
#include "dsfg/cycles/C_ZyclusDay.h"

#include "core/time/TimeConversion.h"
#include "core/time/TimeZone.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::int64_t START_OF_DAY = 6 * 3600;

// Reports are compared as text, so that a failed expectation shows readable dates instead of
// second counts.
std::string Text(std::int64_t localSeconds)
{
    return FormatDateTime(localSeconds, 0, true);
}

// The gas day and month begin at 06:00 by the wall clock in every zone: the cycles are asked
// every second with the local-time seconds the program clock gives in the zone, from noon of the
// day before to 07:00 of the day, and report exactly there.
TEST(C_ZyclusDay, GasDayBeginsAtTheStartOfDayLocalTimeInEveryZone)
{
    TempDevice dev;
    SeedTimeZoneRegistry();
    // The dates cover the spring and autumn clock changes of the European and the American zone,
    // the leap day, and the ends of months and of a year.
    struct Day {
        int year, month, day;
    } days[] = {
        {2024, 3, 31}, {2024, 10, 27}, {2024, 3, 10},  {2024, 11, 3}, {2024, 2, 29}, {2024, 3, 1},
        {2024, 4, 30}, {2024, 5, 1},   {2024, 12, 31}, {2025, 1, 1},  {2023, 3, 26}, {2023, 10, 29},
    };
    for (const char* name :
         {"W. Europe Standard Time", "Eastern Standard Time", "India Standard Time"}) {
        TimeZoneInfo zone;
        ASSERT_TRUE(ReadTimeZone(name, zone)) << name;
        // The zone of the program, which the cycles must not apply to local-time seconds again.
        SetActiveTimeZone(zone);
        for (const Day& d : days) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(d.year) + "-" +
                         std::to_string(d.month) + "-" + std::to_string(d.day));
            // Local-time seconds, not UTC: the civil date is turned into days and multiplied
            // without any zone offset.
            const std::int64_t midnight = DaysFromCivil(d.year, d.month, d.day) * 86400;
            C_ZyclusDay day;
            C_ZyclusMonth month;
            day.setup(START_OF_DAY, 180);
            month.setup(START_OF_DAY, 180);
            std::vector<std::string> dayReports;
            std::vector<std::string> monthReports;
            // Both ends are converted to UTC so that the loop steps through seconds that really
            // pass. The 19 hours are normally 68400 steps; a spring change in between leaves
            // 64800, and an autumn change repeats an hour of local time.
            const std::int64_t from = ZoneLocalToUtc(zone, midnight - 12 * 3600);
            const std::int64_t to = ZoneLocalToUtc(zone, midnight + 7 * 3600);
            for (std::int64_t utc = from; utc <= to; ++utc) {
                const std::int64_t local = utc + ZoneOffsetAt(zone, utc);
                if (day.Trigger(local) == 1)
                    dayReports.push_back(Text(local));
                if (month.Trigger(local) == 1)
                    monthReports.push_back(Text(local));
            }
            const std::string six = Text(midnight + START_OF_DAY);
            EXPECT_EQ(dayReports, std::vector<std::string>{six});
            EXPECT_EQ(monthReports,
                      d.day == 1 ? std::vector<std::string>{six} : std::vector<std::string>{});
        }
    }
    // The active zone is shared by the whole process, so it is put back for the tests that follow.
    SetActiveTimeZone(TimeZoneInfo{});
}

TEST(C_ZyclusDay, LateBoundariesAndClockSettings)
{
    const std::int64_t day = DaysFromCivil(2024, 6, 10) * 86400;
    struct Call {
        std::int64_t t;
        int report;
    };
    // The limit of 180 s is inclusive: 06:03:00 still reports, 06:03:01 does not, and the missed
    // boundary is not made up later. Going back from 09:00 to 06:01 stays in the same gas day,
    // while going back from 06:00 to 05:00 enters the previous one, so 06:00 is crossed again.
    struct Case {
        const char* name;
        std::vector<Call> calls;
    } cases[] = {
        {"first call after set-up never reports", {{day + 6 * 3600, 0}, {day + 6 * 3600 + 1, 0}}},
        {"180 s late", {{day + 5 * 3600, 0}, {day + 6 * 3600 + 180, 1}}},
        {"181 s late is passed over",
         {{day + 5 * 3600, 0}, {day + 6 * 3600 + 181, 0}, {day + 86400 + 6 * 3600, 1}}},
        {"set back within the gas day reports nothing until the next day",
         {{day + 5 * 3600, 0},
          {day + 6 * 3600, 1},
          {day + 9 * 3600, 0},
          {day + 6 * 3600 + 60, 0},
          {day + 86400 + 6 * 3600, 1}}},
        {"set back over the boundary reports it again",
         {{day + 6 * 3600, 0}, {day + 5 * 3600, 0}, {day + 6 * 3600, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cycle for each case, as a remembered time from the case before would change the
        // first answer.
        C_ZyclusDay cycle;
        cycle.setup(START_OF_DAY, 180);
        for (const Call& call : c.calls)
            EXPECT_EQ(cycle.Trigger(call.t), call.report) << Text(call.t);
    }
}

} // namespace
