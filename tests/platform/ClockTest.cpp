#include "platform/Clock.h"

#include "platform/files/Registry.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

TEST(ProgramClock, OffsetIsKeptAcrossARestartAndDamagedOffsetsAreIgnored)
{
    TempDevice dev;
    ProgramClock clock;
    clock.Load();
    std::int64_t before = clock.UtcMillis();
    ASSERT_TRUE(clock.Shift(3600 * 1000));
    EXPECT_GE(clock.UtcMillis() - before, 3600 * 1000);
    // The fine reading is the same shifted clock.
    std::int64_t micros = clock.UtcMicros();
    EXPECT_GE(micros / 1000 - before, 3600 * 1000);
    EXPECT_LE(micros / 1000, clock.UtcMillis());
    EXPECT_TRUE(clock.Shift(0));
    EXPECT_FALSE(clock.Shift(INT64_MAX));
    EXPECT_EQ(clock.OffsetMillis(), 3600 * 1000);

    ProgramClock restarted;
    restarted.Load();
    EXPECT_EQ(restarted.OffsetMillis(), 3600 * 1000);

    for (std::uint64_t damaged :
         {static_cast<std::uint64_t>(INT64_MAX), static_cast<std::uint64_t>(INT64_MIN)}) {
        ASSERT_TRUE(Registry::Instance().SetQword("GC\\Clock", "ClockOffsetMs", damaged));
        ProgramClock c;
        c.Load();
        EXPECT_EQ(c.OffsetMillis(), 0);
    }
}

TEST(ScopedClock, LendsAClockAndPutsThePreviousBackWhenGuardsNest)
{
    const Clock* program = &GetClock();
    FakeClock outer(1'000);
    FakeClock inner(2'000);
    {
        ScopedClock outerGuard(outer);
        {
            ScopedClock innerGuard(inner);
            EXPECT_EQ(GetClock().UtcMillis(), 2'000);
        }
        EXPECT_EQ(GetClock().UtcMillis(), 1'000);
    }
    EXPECT_EQ(&GetClock(), program);
}

TEST(Clock, TheSteadyReadingMovesWithTimeNotWithClockSettings)
{
    FakeClock fake(1'700'000'000'000);
    const std::int64_t steady = fake.SteadyMillis();
    ASSERT_TRUE(fake.Shift(-3600 * 1000));
    fake.Set(1'000);
    EXPECT_EQ(fake.SteadyMillis(), steady);
    fake.Advance(250);
    EXPECT_EQ(fake.SteadyMillis(), steady + 250);
    EXPECT_EQ(fake.UtcMillis(), 1'250);

    TempDevice dev;
    ProgramClock clock;
    clock.Load();
    const std::int64_t before = clock.SteadyMillis();
    ASSERT_TRUE(clock.Shift(24 * 3600 * 1000));
    // Only the time the shift itself took passes on the steady reading.
    EXPECT_LT(clock.SteadyMillis() - before, 3600 * 1000);
    EXPECT_GE(clock.SteadyMillis(), before);
}
