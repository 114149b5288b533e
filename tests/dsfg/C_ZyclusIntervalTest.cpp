/*
 * Asks interval cycles at made-up times and checks that Trigger returns 1 once a period boundary
 * has been passed since the previous call, provided it lies no more than 180 s back. The cycle
 * keeps the time of the last call, so each test starts with a new one and its first call never
 * reports. No clock or time zone takes part.
 */
#include "dsfg/cycles/C_ZyclusInterval.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A multiple of 86400, so full and quarter hours fall on exact multiples of 3600 and 900.
constexpr std::int64_t DAY0 = 20000 * 86400LL; // a midnight

std::int64_t At(int hour, int minute, int second = 0)
{
    return DAY0 + hour * 3600 + minute * 60 + second;
}

// The times at which a quarter-hour cycle asked every second from..to (both included) reports.
std::vector<std::int64_t> Reports(C_ZyclusInterval& cycle, std::int64_t from, std::int64_t to)
{
    std::vector<std::int64_t> reported;
    for (std::int64_t t = from; t <= to; ++t) {
        if (cycle.Trigger(t) == 1)
            reported.push_back(t);
    }
    return reported;
}

TEST(C_ZyclusInterval, ReportsEachQuarterHourOnce)
{
    C_ZyclusInterval cycle;
    // Asking starts at 09:59, a minute early, because the first call cannot report and 10:00 would
    // otherwise be lost.
    cycle.setup(900, 0, 180);
    EXPECT_EQ(
        Reports(cycle, At(9, 59, 0), At(11, 0, 30)),
        (std::vector<std::int64_t>{At(10, 0), At(10, 15), At(10, 30), At(10, 45), At(11, 0)}));
}

// At a full hour the quarter hour and the hour end in the same second.
TEST(C_ZyclusInterval, FullHourEndsBothCyclesAtOnce)
{
    C_ZyclusInterval quarter;
    C_ZyclusInterval hour;
    quarter.setup(900, 0, 180);
    hour.setup(3600, 0, 180);
    std::vector<std::int64_t> both;
    for (std::int64_t t = At(9, 50); t <= At(11, 10); ++t) {
        // Both cycles are asked in every second, before any check, so that neither misses a
        // boundary.
        const int q = quarter.Trigger(t);
        const int h = hour.Trigger(t);
        if (h == 1) {
            EXPECT_EQ(q, 1) << t - DAY0;
            both.push_back(t);
        }
    }
    EXPECT_EQ(both, (std::vector<std::int64_t>{At(10, 0), At(11, 0)}));
}

TEST(C_ZyclusInterval, CallsApartAndClockSettings)
{
    struct Call {
        std::int64_t t;
        int report;
    };
    // With a boundary at 14:15, 14:18:00 is 180 s late and reports, while 14:18:01 does not. From
    // 14:00 to 18:31 many boundaries pass, but only the latest, 18:30, counts, and it gives a
    // single report. After the clock is set back to 10:10, 10:15 lies ahead again and is reported
    // a second time.
    struct Case {
        const char* name;
        std::int64_t period;
        std::vector<Call> calls;
    } cases[] = {
        {"first call never reports", 900, {{At(10, 15), 0}, {At(10, 15, 1), 0}}},
        {"14:59 then 15:00", 900, {{At(14, 59), 0}, {At(15, 0), 1}, {At(15, 0, 1), 0}}},
        {"up to 180 s late", 900, {{At(14, 14), 0}, {At(14, 18), 1}}},
        {"181 s late is passed over",
         900,
         {{At(14, 14), 0}, {At(14, 18, 1), 0}, {At(14, 29), 0}, {At(14, 30), 1}}},
        {"asked at 14:18:30 after 14:14",
         900,
         {{At(14, 14), 0}, {At(14, 18, 30), 0}, {At(14, 30), 1}}},
        {"hours of pause, then within the window", 900, {{At(14, 0), 0}, {At(18, 31), 1}}},
        {"set back from 10:20 to 10:10",
         900,
         {{At(10, 14), 0},
          {At(10, 15), 1},
          {At(10, 20), 0},
          {At(10, 10), 0},
          {At(10, 14, 59), 0},
          {At(10, 15), 1}}},
        {"hour", 3600, {{At(10, 59, 59), 0}, {At(11, 0), 1}, {At(11, 15), 0}, {At(12, 2), 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        C_ZyclusInterval cycle;
        cycle.setup(c.period, 0, 180);
        for (const Call& call : c.calls)
            EXPECT_EQ(cycle.Trigger(call.t), call.report) << call.t - DAY0;
    }
}

} // namespace
