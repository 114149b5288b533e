/*
 * Checks what happens when clock settings are written through the variable descriptors: whether
 * the write is accepted, and what it does to the program clock, the derived time variables, the
 * error text and the log. The fixture puts a fake clock and a variable-backed time store behind
 * the service links, so a write runs the registered callbacks against a known instant. A test
 * writes one setting and then reads back both clock and variables, since a refused write has to
 * leave them as they were. Table tests set the clock again and call InitTimeVariables for each
 * case, because an accepted case moves the shared clock and its offset.
 */
#include "core/time/TimeCallbacks.h"

#include "core/links/ServiceLinks.h"
#include "core/links/VarLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/LangText.h"
#include "core/time/ClockSync.h"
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
#include <string>
#include <vector>

namespace {

// 2026-01-15 12:00:00 UTC: standard time on both sides of the Atlantic.
constexpr std::int64_t WINTER_UTC = 1768478400;

// Members are destroyed in reverse order, so the link and clock guards go before the store and
// fake clock they refer to. Keep each guard declared after its target.
class TimeCallbacksTest : public ::testing::Test {
protected:
    // Zone and daylight setting have to be in place before InitTimeVariables, which derives the
    // offset from them: zone 89 in January gives the 3600 s the tests start from.
    void SetUp() override
    {
        ResetAllVarsToDefault();
        RegisterTimeCallbacks();
        SetU16(Var::TimeZone, 89);
        SetU16(Var::DaylightSaving, 1);
        InitTimeVariables();
    }

    TempDevice m_dev;
    // The fake clock counts milliseconds while the constants are in seconds, hence the factor 1000
    // here and in each Set call.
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

    // A refused zone must leave the previous one fully in force, so both the stored number and the
    // offset derived from it are compared.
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
    // The zone's offset is the same before and after, so 600 s more of local time is exactly 600 s
    // more of UTC.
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
    // The smallest 64-bit value is the extreme case: taking the one-hour offset from it would
    // overflow.
    EXPECT_FALSE(VarDescriptor::SetTime(Desc(Var::SetLocalTime),
                                        std::numeric_limits<std::int64_t>::min(), true, &error));
    EXPECT_EQ(m_clock.UtcSeconds(), WINTER_UTC);
    EXPECT_EQ(GetTime(Var::SetLocalTime), setting);
    EXPECT_EQ(GetTime(Var::LastTimeSync), lastSync);
    // A time out of range is refused without a log line, unlike a setting refused because of the
    // synchronisation mode.
    EXPECT_TRUE(LogSnapshot().empty());
}

// Both readings must fit 0 to 4294967295. East of UTC the lower end is decided by UTC (local 3599
// is UTC -1) and the upper end by the wall clock: one second past the last stamp is refused
// although its UTC is still 3599 s below the limit.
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
    // SetUp already stored 1, so writing 1 again is no change and is refused.
    EXPECT_FALSE(VarDescriptor::SetU16(Desc(Var::DaylightSaving), 1, true, &error));
    EXPECT_TRUE(VarDescriptor::SetU16(Desc(Var::DaylightSaving), 0, true, &error)) << error;
    EXPECT_EQ(GetU16(Var::DaylightSaving), 0);

    // Cleared first, so that the flag found set below can only come from the change of mode.
    TimeServerQueryWanted = false;
    ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::TimeSyncMode), 3, true, &error)) << error;
    EXPECT_TRUE(TimeServerQueryWanted);
}

namespace {

std::int64_t Utc(int year, int month, int day, int hour, int minute = 0)
{
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60;
}

} // namespace

// The typed time is first turned into UTC with the present offset, then again with the zone's
// offset at that instant. From winter, the skipped 02:30 gives 01:30 UTC, where summer time
// already holds, so the result is 02:30 minus two hours, 00:30 UTC. From summer it gives 00:30
// UTC, still standard time, so the result is 01:30 UTC.
TEST_F(TimeCallbacksTest, SetLocalTimeLandsOnTheWallTimeTypedThroughTheZonesRules)
{
    // W. Europe in 2027: summer time from 28.03. 01:00 UTC to 31.10. 01:00 UTC. A wall time that
    // the spring change skips, or the autumn change repeats, is read with the offset in force
    // now, as a DSfG time is: the zone's offset at that instant decides.
    struct Case {
        const char* name;
        std::int64_t nowUtc;
        std::int64_t typed; // local-time seconds
        std::int64_t utcAfter;
    } cases[] = {
        {"winter to summer", Utc(2026, 12, 15, 12), Utc(2027, 7, 15, 12), Utc(2027, 7, 15, 10)},
        {"summer to winter", Utc(2027, 7, 15, 12), Utc(2027, 1, 15, 12), Utc(2027, 1, 15, 11)},
        {"within winter", Utc(2027, 1, 10, 8), Utc(2027, 1, 15, 12), Utc(2027, 1, 15, 11)},
        {"skipped hour from winter", Utc(2026, 12, 15, 12), Utc(2027, 3, 28, 2, 30),
         Utc(2027, 3, 28, 0, 30)},
        {"skipped hour from summer", Utc(2027, 7, 15, 12), Utc(2027, 3, 28, 2, 30),
         Utc(2027, 3, 28, 1, 30)},
        {"repeated hour from summer", Utc(2027, 7, 15, 12), Utc(2027, 10, 31, 2, 30),
         Utc(2027, 10, 31, 0, 30)},
        {"repeated hour from winter", Utc(2027, 12, 15, 12), Utc(2027, 10, 31, 2, 30),
         Utc(2027, 10, 31, 1, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_clock.Set(c.nowUtc * 1000);
        // Derives the offset in force at nowUtc, which decides how skipped and repeated hours are
        // read.
        InitTimeVariables();
        std::string error;
        ASSERT_TRUE(VarDescriptor::SetTime(Desc(Var::SetLocalTime), c.typed, true, &error))
            << error;
        EXPECT_EQ(m_clock.UtcSeconds(), c.utcAfter);
        // Taken from the resulting UTC and not from the typed value, as a skipped 02:30 cannot be
        // shown: it ends up as 01:30 or 03:30.
        const std::int64_t wall = LocalSecondsFromUtc(c.utcAfter);
        EXPECT_EQ(GetTime(Var::CurrentLocalTime), wall);
        EXPECT_EQ(GetI32(Var::DiffToUTC), wall - c.utcAfter);
        EXPECT_EQ(GetTime(Var::SetLocalTime), wall);
        EXPECT_EQ(GetTime(Var::LastTimeSync), wall);
    }
}

TEST_F(TimeCallbacksTest, SetLocalTimeOnlyInTheManualMode)
{
    SetU16(Var::Language, 1); // English log texts
    const std::int64_t local = GetTime(Var::CurrentLocalTime);
    struct Case {
        std::uint16_t mode;
        bool taken;
        // The figure is the requested shift in seconds, one day here, and is logged for refused
        // settings too.
        const char* line;
    } cases[] = {
        {0, true, "+86400.00 -> Sync (manually)"},
        {1, false, "+86400.00 -> No sync (source, manually)"},
        {2, false, "+86400.00 -> No sync (source, manually)"},
        {3, false, "+86400.00 -> No sync (source, manually)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        m_clock.Set(WINTER_UTC * 1000);
        InitTimeVariables();
        // Zeros stand in as markers: the accepted first case stores real times in both variables,
        // and a refused case must leave the zeros untouched.
        SetTime(Var::SetLocalTime, 0);
        SetTime(Var::LastTimeSync, 0);
        SetU16(Var::TimeSyncMode, c.mode);
        ClearLogQueue();
        // Each case as the first setting of its minute: its line goes to the log at once.
        ResetBusClockLineCounts();
        std::string error;
        EXPECT_EQ(VarDescriptor::SetTime(Desc(Var::SetLocalTime), local + 86400, true, &error),
                  c.taken);
        EXPECT_EQ(error, c.taken ? "" : GetLangText(973));
        EXPECT_EQ(m_clock.UtcSeconds(), WINTER_UTC + (c.taken ? 86400 : 0));
        EXPECT_EQ(GetTime(Var::CurrentLocalTime), local + (c.taken ? 86400 : 0));
        EXPECT_EQ(GetTime(Var::SetLocalTime), c.taken ? local + 86400 : 0);
        EXPECT_EQ(GetTime(Var::LastTimeSync), c.taken ? local + 86400 : 0);
        std::vector<std::string> lines;
        for (const auto& e : LogSnapshot())
            lines.push_back(e.text);
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
}
