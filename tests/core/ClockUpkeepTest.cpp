/*
 * Drives ClockUpkeep through chosen UTC seconds and checks when it accepts the time it finds and
 * when it moves the clock back. RunAt sets the fixture's clock and runs the upkeep once, so two
 * calls in a row with distant times look like a jump. The outcome is read from the clock, the time
 * variables and the logged time lines.
 */
#include "core/ClockUpkeep.h"

#include "core/ClockSync.h"
#include "tests/core/ClockFixture.h"

class ClockUpkeepTest : public ClockFixture {
protected:
    void SetUp() override
    {
        ClockFixture::SetUp();
        UseZone("W. Europe Standard Time");
        // The flag is global, and a value left by another test would explain away a jump.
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
    // QUARTER is a multiple of 900, so QUARTER + 500 is no quarter hour; the next quarter hour is
    // then entered by a step of one second.
    RunAt(QUARTER + 500); // a jump outside the quarter hour is taken as it is
    RunAt(QUARTER + 899);
    RunAt(QUARTER + 900);
    EXPECT_EQ(clock.UtcMillis(), (QUARTER + 900) * 1000);
    EXPECT_TRUE(TimeLines().empty());
    EXPECT_EQ(vars.Get(TimeVar::CurrentSystemTime), QUARTER + 900);
    EXPECT_EQ(vars.Get(TimeVar::DiffToUTC), 7200);
    EXPECT_EQ(vars.Get(TimeVar::CurrentLocalTime), QUARTER + 900 + 7200);
}

TEST_F(ClockUpkeepTest, JumpFoundAtAQuarterHourIsMovedBack)
{
    // The clock leaps 3601 s onto a quarter hour. Moving it by -3598 puts it at QUARTER - 3598,
    // which is 3 s after the previous run.
    RunAt(QUARTER - 3601);
    RunAt(QUARTER);
    EXPECT_EQ(TimeLines(),
              (std::vector<std::string>{"Wintertime -> summertime", "changeSystemTime(-3598)"}));
    EXPECT_EQ(clock.UtcMillis(), (QUARTER - 3598) * 1000);
    EXPECT_EQ(vars.Get(TimeVar::CurrentSystemTime), QUARTER - 3598);

    ClearLogQueue();
    // This second is no quarter hour, so the leap to it stands. The next run falls back by 3599 s
    // onto a quarter hour, and the correction of 3602 again ends 3 s after the previous run.
    RunAt(QUARTER + 900 + 3599);
    RunAt(QUARTER + 900);
    EXPECT_EQ(TimeLines(),
              (std::vector<std::string>{"Summertime -> wintertime", "changeSystemTime(3602)"}));
    EXPECT_EQ(clock.UtcMillis(), (QUARTER + 900 + 3602) * 1000);
}

TEST_F(ClockUpkeepTest, JumpExplainedByAClockSettingIsKept)
{
    struct Case {
        const char* name;
        TimeVar var;
        std::int64_t value;
    } cases[] = {
        {"SetLocalTime", TimeVar::SetLocalTime, 12345},
        {"TimeZone", TimeVar::TimeZone, 30},
        {"DaylightSaving", TimeVar::DaylightSaving, 0},
    };
    std::int64_t quarter = QUARTER;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets up the same 3601 s leap that is undone when nothing explains it; here a variable is
        // written between the two runs. Going back to this second for the next case is itself
        // accepted, as it is no quarter hour.
        RunAt(quarter - 3601);
        vars.Set(c.var, c.value);
        RunAt(quarter);
        EXPECT_EQ(clock.UtcMillis(), quarter * 1000);
        quarter += 900;
    }
    RunAt(quarter - 3601);
    g_clockSetExternally = true;
    RunAt(quarter);
    // The run uses the flag up, so one external setting does not excuse later jumps.
    EXPECT_FALSE(g_clockSetExternally);
    EXPECT_EQ(clock.UtcMillis(), quarter * 1000);
    EXPECT_TRUE(TimeLines().empty());
}

TEST_F(ClockUpkeepTest, QuarterHourAppliesTheZoneOfTheSettingsAgain)
{
    vars.Set(TimeVar::DaylightSaving, 0);
    // The changed setting does not show yet: the offset stays at 7200 until the run on the quarter
    // hour brings it to 3600.
    RunAt(QUARTER - 1);
    EXPECT_EQ(vars.Get(TimeVar::DiffToUTC), 7200);
    RunAt(QUARTER);
    EXPECT_EQ(vars.Get(TimeVar::DiffToUTC), 3600);
    EXPECT_EQ(vars.Get(TimeVar::CurrentLocalTime), QUARTER + 3600);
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
