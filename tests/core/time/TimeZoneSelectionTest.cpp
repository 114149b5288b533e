/*
 * Checks how choosing a zone or switching daylight saving carries through to the active zone, the
 * time variables and the recorded lines. A successful call applies the zone with or without its
 * daylight rule and brings DiffToUTC and CurrentLocalTime into step with it. The clock's UTC stays
 * put; only the local time derived from it changes. When the index is outside the list or the
 * zone's key is gone, the call returns false and the active zone stays.
 */
#include "core/time/TimeZoneSelection.h"

#include "platform/files/Registry.h"
#include "tests/core/time/ClockFixture.h"

using TimeZoneSelection = ClockFixture;

namespace {
constexpr int W_EUROPE = 89;
constexpr int EASTERN = 30;
} // namespace

TEST_F(TimeZoneSelection, StartUpSetsTheTimeVariablesOfTheChosenZone)
{
    Registry::Instance().Reset(); // a fresh device: the zones are seeded at start-up
    SetNow(Utc(2025, 7, 1, 10));
    InitTimeVariables();
    EXPECT_EQ(vars.Get(TimeVar::CurrentSystemTime), Utc(2025, 7, 1, 10));
    EXPECT_EQ(vars.Get(TimeVar::DiffToUTC), 7200);
    EXPECT_EQ(vars.Get(TimeVar::CurrentLocalTime), Utc(2025, 7, 1, 12));
    EXPECT_EQ(vars.Get(TimeVar::SavedDayligthMonth), 3);
    EXPECT_GE(vars.PVarsSaves(), 1);
    EXPECT_TRUE(TimeLines().empty());

    // With daylight saving off the zone is applied without daylight time from the start.
    vars.Set(TimeVar::DaylightSaving, 0);
    InitTimeVariables();
    EXPECT_EQ(vars.Get(TimeVar::DiffToUTC), 3600);
}

TEST_F(TimeZoneSelection, AnotherZoneSwitchesDaylightSavingOnAndUtcRunsOn)
{
    SetNow(Utc(2025, 7, 1, 10));
    vars.Set(TimeVar::DaylightSaving, 0);
    ASSERT_TRUE(SelectTimeZone(EASTERN));
    EXPECT_EQ(vars.Get(TimeVar::DaylightSaving), 1);
    EXPECT_EQ(TimeLines(), std::vector<std::string>{"Daylight saving on"});
    EXPECT_EQ(clock.UtcMillis(), Utc(2025, 7, 1, 10) * 1000); // no clock move
    // Eastern is UTC-5, plus one hour of daylight time in July: -4 * 3600 = -14400, so 10:00 UTC
    // shows as 06:00.
    EXPECT_EQ(vars.Get(TimeVar::DiffToUTC), -4 * 3600);
    EXPECT_EQ(vars.Get(TimeVar::CurrentLocalTime), Utc(2025, 7, 1, 6));
    EXPECT_EQ(ActiveTimeZone().standardName, "Eastern Standard Time");
}

TEST_F(TimeZoneSelection, IndexOutsideTheListChangesNothing)
{
    vars.Set(TimeVar::DaylightSaving, 0);
    UseZone("India Standard Time");
    // The list runs from 0 to 92, so 93 is the first index past its end.
    for (int index : {-1, 93, 1000}) {
        EXPECT_FALSE(SelectTimeZone(index));
        EXPECT_FALSE(ApplyTimeZoneData(index));
    }
    EXPECT_EQ(vars.Get(TimeVar::DaylightSaving), 0);
    EXPECT_EQ(vars.PVarsSaves(), 0);
    EXPECT_EQ(ActiveTimeZone().standardName, "India Standard Time");
    EXPECT_TRUE(TimeLines().empty());
}

TEST_F(TimeZoneSelection, ZoneMissingFromTheRegistryLeavesTheZoneAsItWas)
{
    UseZone("India Standard Time");
    ASSERT_TRUE(Registry::Instance().DeleteKey("Time Zones\\W. Europe Standard Time"));
    EXPECT_FALSE(SelectTimeZone(W_EUROPE));
    EXPECT_FALSE(ApplyTimeZoneData(W_EUROPE));
    // This fails although India is the active zone, so the switch does not simply edit the zone in
    // force.
    EXPECT_FALSE(SetDaylightSaving(false));
    EXPECT_EQ(ActiveTimeZone().standardName, "India Standard Time");
    EXPECT_EQ(vars.PVarsSaves(), 0);
}

TEST_F(TimeZoneSelection, DaylightSavingOffAndOnAgain)
{
    SetNow(Utc(2025, 7, 1, 10));
    ASSERT_TRUE(SelectTimeZone(W_EUROPE));
    EXPECT_EQ(vars.Get(TimeVar::DiffToUTC), 7200);

    ASSERT_TRUE(SetDaylightSaving(false));
    EXPECT_EQ(vars.Get(TimeVar::DiffToUTC), 3600);
    EXPECT_EQ(vars.Get(TimeVar::CurrentLocalTime), Utc(2025, 7, 1, 11));
    // The start month of the dropped rule, March, is held here while daylight time is off;
    // switching it on again sets this to 0.
    EXPECT_EQ(vars.Get(TimeVar::SavedDayligthMonth), 3);
    EXPECT_FALSE(ActiveTimeZone().HasDaylightRule());

    // The quarter-hour re-apply keeps daylight time off while the setting says so.
    vars.Set(TimeVar::DaylightSaving, 0);
    ASSERT_TRUE(ApplyTimeZoneData(W_EUROPE));
    EXPECT_FALSE(ActiveTimeZone().HasDaylightRule());
    EXPECT_EQ(vars.Get(TimeVar::DiffToUTC), 3600);

    // The argument decides here: DaylightSaving was set to 0 above, and daylight time still comes
    // back.
    ASSERT_TRUE(SetDaylightSaving(true));
    EXPECT_EQ(vars.Get(TimeVar::DiffToUTC), 7200);
    EXPECT_EQ(vars.Get(TimeVar::SavedDayligthMonth), 0);
    EXPECT_EQ(clock.UtcMillis(), Utc(2025, 7, 1, 10) * 1000);
    EXPECT_EQ(TimeLines(), (std::vector<std::string>{"Daylight saving off", "Daylight saving on"}));
}
