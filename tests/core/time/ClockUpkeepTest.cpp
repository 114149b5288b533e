#include "core/time/ClockUpkeep.h"

#include "core/time/ClockSync.h"
#include "tests/core/time/ClockFixture.h"

class ClockUpkeepTest : public ClockFixture {
protected:
    void SetUp() override
    {
        ClockFixture::SetUp();
        UseZone("W. Europe Standard Time");
        g_clockSetExternally = false;
    }
    // One second of housekeeping at UTC second t.
    void RunAt(std::int64_t t)
    {
        SetNow(t);
        upkeep.Run();
    }

    static constexpr std::int64_t QUARTER = 1751364000; // 2025-07-01 10:00:00 UTC
    ClockUpkeep upkeep;
};

TEST_F(ClockUpkeepTest, OrdinarySecondsAndQuarterHoursMoveNothing)
{
    for (std::int64_t t = QUARTER - 3; t <= QUARTER + 3; ++t)
        RunAt(t);
    RunAt(QUARTER + 500); // a jump outside the quarter hour is taken as it is
    RunAt(QUARTER + 899);
    RunAt(QUARTER + 900);
    EXPECT_EQ(clock.UtcMillis(), (QUARTER + 900) * 1000);
    EXPECT_TRUE(TimeLines().empty());
    EXPECT_EQ(vars.Get(TimeVar::CurrentSystemTime), QUARTER + 900);
    EXPECT_EQ(vars.Get(TimeVar::DiffToUTC), 7200);
    EXPECT_EQ(vars.Get(TimeVar::CurrentLocalTime), QUARTER + 900 + 7200);
}

// Elapsed time between two seconds is never a daylight-saving change: the program clock runs on in
// UTC through every change of the zone's offset. Only that change is logged, once, also when the
// tick missed the second of the change, and nothing moves.
TEST_F(ClockUpkeepTest, ZonesOffsetChangeIsLoggedOnceAndMovesNothing)
{
    const std::int64_t spring = Utc(2025, 3, 30, 1); // Berlin goes to summer time
    const std::int64_t autumn = Utc(2025, 10, 26, 1);
    struct Case {
        const char* name;
        std::vector<std::int64_t> ticks;
        bool daylightSaving;
        std::vector<std::string> lines;
        std::int32_t diffToUtc; // after the last tick
    } cases[] = {
        {"late ticks", {QUARTER - 3, QUARTER - 2, QUARTER}, true, {}, 7200},
        {"host clock 3601 s ahead", {QUARTER - 3601, QUARTER}, true, {}, 7200},
        {"host clock 3601 s back", {QUARTER + 3601, QUARTER}, true, {}, 7200},
        {"to summer time",
         {spring - 2, spring - 1, spring},
         true,
         {"Wintertime -> summertime"},
         7200},
        {"to summer time after late ticks",
         {spring - 3, spring - 2, spring},
         true,
         {"Wintertime -> summertime"},
         7200},
        {"to winter time", {autumn - 1, autumn}, true, {"Summertime -> wintertime"}, 3600},
        {"to summer time while the tick stood still",
         {spring - 5, spring + 1, spring + 2, spring + 900},
         true,
         {"Wintertime -> summertime"},
         7200},
        {"to winter time while the tick stood still",
         {autumn - 5, autumn + 1, autumn + 2, autumn + 900},
         true,
         {"Summertime -> wintertime"},
         3600},
        {"summer time switched off", {spring - 1, spring}, false, {}, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vars.Set(TimeVar::DaylightSaving, c.daylightSaving ? 1 : 0);
        UseZone("W. Europe Standard Time");
        ClearLogQueue();
        ClockUpkeep fresh;
        for (std::int64_t t : c.ticks) {
            SetNow(t);
            fresh.Run();
        }
        EXPECT_EQ(TimeLines(), c.lines);
        EXPECT_EQ(clock.UtcMillis(), c.ticks.back() * 1000);
        EXPECT_EQ(vars.Get(TimeVar::CurrentSystemTime), c.ticks.back());
        EXPECT_EQ(vars.Get(TimeVar::DiffToUTC), c.diffToUtc);
        EXPECT_EQ(vars.Get(TimeVar::CurrentLocalTime), c.ticks.back() + c.diffToUtc);
    }
}

// The same seconds as the change to winter time above, with a clock setting between them: the
// setting explains the new offset, which is no daylight-saving change of the zone.
TEST_F(ClockUpkeepTest, OffsetChangeExplainedByAClockSettingIsNotLogged)
{
    const std::int64_t autumn = Utc(2025, 10, 26, 1);
    struct Case {
        const char* name;
        TimeVar var;
        std::int64_t value;
        bool setExternally;
    } cases[] = {
        {"SetLocalTime", TimeVar::SetLocalTime, 12345, false},
        {"TimeZone", TimeVar::TimeZone, 30, false},
        {"DaylightSaving", TimeVar::DaylightSaving, 0, false},
        {"synchronisation", TimeVar::SetLocalTime, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vars = MemoryTimeVariables();
        UseZone("W. Europe Standard Time");
        ClearLogQueue();
        ClockUpkeep fresh;
        SetNow(autumn - 1);
        fresh.Run();
        vars.Set(c.var, c.value);
        g_clockSetExternally = c.setExternally;
        SetNow(autumn);
        fresh.Run();
        EXPECT_FALSE(g_clockSetExternally);
        EXPECT_EQ(clock.UtcMillis(), autumn * 1000);
        EXPECT_TRUE(TimeLines().empty());
    }
}

TEST_F(ClockUpkeepTest, QuarterHourAppliesTheZoneOfTheSettingsAgain)
{
    vars.Set(TimeVar::DaylightSaving, 0);
    RunAt(QUARTER - 1);
    EXPECT_EQ(vars.Get(TimeVar::DiffToUTC), 7200);
    RunAt(QUARTER);
    EXPECT_EQ(vars.Get(TimeVar::DiffToUTC), 3600);
    EXPECT_EQ(vars.Get(TimeVar::CurrentLocalTime), QUARTER + 3600);
    // The zone's offset did not change between the two seconds: its new data changed it.
    EXPECT_TRUE(TimeLines().empty());
}

TEST_F(ClockUpkeepTest, FirstUpkeepTakesTheTimeStartUpTookForNoJump)
{
    // Start-up set the time variables 40 s before the tick's first second, a full quarter hour.
    vars.Set(TimeVar::CurrentSystemTime, QUARTER - 40);
    RunAt(QUARTER);
    EXPECT_TRUE(TimeLines().empty());
    EXPECT_EQ(clock.UtcMillis(), QUARTER * 1000);
    EXPECT_EQ(vars.Get(TimeVar::CurrentSystemTime), QUARTER);
}
