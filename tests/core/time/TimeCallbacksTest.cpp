#include "core/time/TimeCallbacks.h"

#include "core/links/ServiceLinks.h"
#include "core/links/VarLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/LangText.h"
#include "core/time/TickState.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeVariables.h"
#include "core/time/TimeZoneSelection.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// 2026-01-15 12:00:00 UTC: standard time on both sides of the Atlantic.
constexpr std::int64_t WINTER_UTC = 1768478400;

class TimeCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTimeCallbacks();
        SetU16(Var::TimeZone, 89);
        SetU16(Var::DaylightSaving, 1);
        InitTimeVariables();
    }

    TempDevice m_dev;
    FakeClock m_clock{WINTER_UTC * 1000};
    VarDbTimeVariables m_vars;
    ScopedClock m_clockGuard{m_clock};
    ScopedLinks m_links{[this](ServiceLinks& l) { l.timeVariables = &m_vars; }};
};

} // namespace

TEST_F(TimeCallbacksTest, TimeZoneChangeAppliesTheZoneAndRefusesAnUnknownOne)
{
    EXPECT_EQ(GetI32(Var::DiffToUTC), 3600);
    std::string error;
    ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::TimeZone), 30, true, &error)) << error;
    EXPECT_EQ(GetI32(Var::DiffToUTC), -5 * 3600);
    EXPECT_EQ(GetTime(Var::CurrentLocalTime), WINTER_UTC - 5 * 3600);

    EXPECT_FALSE(VarDescriptor::SetU16(Desc(Var::TimeZone), 93, true, &error));
    EXPECT_EQ(GetU16(Var::TimeZone), 30);
    EXPECT_EQ(GetI32(Var::DiffToUTC), -5 * 3600);
}

TEST_F(TimeCallbacksTest, SetLocalTimeMovesTheProgramClockOnly)
{
    std::int64_t local = GetTime(Var::CurrentLocalTime);
    std::string error;
    ASSERT_TRUE(VarDescriptor::SetTime(Desc(Var::SetLocalTime), local + 600, true, &error))
        << error;
    EXPECT_EQ(m_clock.UtcSeconds(), WINTER_UTC + 600);
    EXPECT_EQ(GetTime(Var::CurrentLocalTime), local + 600);
    EXPECT_EQ(GetTime(Var::LastTimeSync), local + 600);
}

TEST_F(TimeCallbacksTest, SetLocalTimeTheClockCannotBeMovedToIsRefused)
{
    std::int64_t setting = GetTime(Var::SetLocalTime);
    std::int64_t lastSync = GetTime(Var::LastTimeSync);
    ClearLogQueue();
    ScopedLinks parser([](ServiceLinks& l) { l.timeTextParser = &ParseTimeDate; });
    std::string error;
    // The text is a valid time, but two centuries ahead.
    EXPECT_FALSE(
        VarDescriptor::SetFromText(Desc(Var::SetLocalTime), "12:00:00 15.01.2226", &error));
    EXPECT_EQ(error, GetLangText(960));
    EXPECT_FALSE(VarDescriptor::SetTime(Desc(Var::SetLocalTime),
                                        std::numeric_limits<std::int64_t>::min(), true, &error));
    EXPECT_EQ(m_clock.UtcSeconds(), WINTER_UTC);
    EXPECT_EQ(GetTime(Var::SetLocalTime), setting);
    EXPECT_EQ(GetTime(Var::LastTimeSync), lastSync);
    EXPECT_TRUE(LogSnapshot().empty());
}

TEST_F(TimeCallbacksTest, SetLocalTimeOnlyWithinTheStampsOfTheWallClockAndUtc)
{
    // Standard time of W. Europe, an hour east of UTC, at both ends of the stamps.
    constexpr std::int64_t LAST_STAMP = 4294967295; // 07.02.2106 06:28:15
    struct Case {
        const char* name;
        std::int64_t local;
        bool taken;
    } cases[] = {
        {"1 June 1968", -50018400, false},
        {"UTC a second before 1970", 3599, false},
        {"UTC at 1970", 3600, true},
        {"wall time at the last stamp", LAST_STAMP, true},
        {"wall time a second after it", LAST_STAMP + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_clock.Set(WINTER_UTC * 1000);
        InitTimeVariables();
        std::string error;
        EXPECT_EQ(VarDescriptor::SetTime(Desc(Var::SetLocalTime), c.local, true, &error), c.taken)
            << error;
        EXPECT_EQ(m_clock.UtcSeconds(), c.taken ? c.local - 3600 : WINTER_UTC);
        if (!c.taken) {
            EXPECT_EQ(error, GetLangText(960));
        }
    }
}

TEST_F(TimeCallbacksTest, DaylightSavingMustChangeAndNtpModeAsksForAQuery)
{
    std::string error;
    EXPECT_FALSE(VarDescriptor::SetU16(Desc(Var::DaylightSaving), 1, true, &error));
    EXPECT_TRUE(VarDescriptor::SetU16(Desc(Var::DaylightSaving), 0, true, &error)) << error;
    EXPECT_EQ(GetU16(Var::DaylightSaving), 0);

    TimeServerQueryWanted = false;
    ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::TimeSyncMode), 3, true, &error)) << error;
    EXPECT_TRUE(TimeServerQueryWanted);
}
