#include "app/TickThread.h"

#include "core/GuessLimiter.h"
#include "core/links/NetLink.h"
#include "core/links/ServiceLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/time/ClockSync.h"
#include "core/time/TickState.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeVariables.h"
#include "core/vars/VarAccessCallbacks.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "tests/support/CountedLines.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

namespace {

// A time server that answers with a fixed result and offset.
class FakeTimeServer : public NullNetServices {
public:
    int result = 0;
    double offset = 0;
    std::atomic<int> queries{0};
    std::string server;
    int SntpQuery(const std::string& name, double& offsetSeconds) override
    {
        ++queries;
        server = name;
        offsetSeconds = offset;
        return result;
    }
};

} // namespace

class TickThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        SetU16(Var::Language, 1);          // English log texts
        SetActiveTimeZone(TimeZoneInfo{}); // UTC: local-time seconds equal UTC seconds
        ClearLogQueue();
        TimeServerQueryWanted = false;
        g_firstSyncPending = true;
        links.saveBVars = [this] {
            ++bSaves;
            return true;
        };
        links.ioKeepAlive = [this] { ++keepAlives; };
        links.checkPeriodChanges = [this] { ++periodChecks; };
        links.writeIoTimeStamp = [this](std::uint32_t v) { timeStamp = v; };
    }
    void TearDown() override { ResetAllVarsToDefault(); }
    // Runs the housekeeping of n further seconds.
    void RunSeconds(TickThread& tick, int n)
    {
        for (int i = 0; i < n; ++i) {
            clock.Advance(1000);
            tick.Wake();
        }
    }
    static std::vector<std::string> TimeLines()
    {
        std::vector<std::string> lines;
        for (const auto& e : LogSnapshot())
            if (e.channel == LogChannel("Time"))
                lines.push_back(e.text);
        return lines;
    }

    // 2025-07-01 10:00:01 UTC: no quarter hour in the next minutes.
    static constexpr std::int64_t START = 1751364001;
    TempDevice dev;
    FakeClock clock{START * 1000};
    VarDbTimeVariables vars;
    FakeTimeServer net;
    ScopedClock clockGuard{clock};
    ScopedLinks services{[this](ServiceLinks& l) {
        l.timeVariables = &vars;
        l.net = &net;
    }};
    TickLinks links;
    int bSaves = 0;
    int keepAlives = 0;
    int periodChecks = 0;
    std::uint32_t timeStamp = 0;
};

TEST_F(TickThreadTest, RunsOncePerNewSecond)
{
    TickThread tick(links);
    for (int i = 0; i < 3; ++i) { // 300 ms on one second
        tick.Wake();
        clock.Advance(100);
    }
    EXPECT_EQ(tick.TickCount(), 1u);
    clock.Advance(700);
    tick.Wake();
    EXPECT_EQ(tick.TickCount(), 2u);
    EXPECT_EQ(GetTime(Var::CurrentSystemTime), START + 1);
    EXPECT_EQ(GetTime(Var::CurrentLocalTime), START + 1);
    EXPECT_EQ(timeStamp, static_cast<std::uint32_t>(START + 1));
    EXPECT_EQ(keepAlives, 1); // on even runs only
    EXPECT_EQ(periodChecks, 2);
    EXPECT_GT(GetI32(Var::FreeMemAvail), 0);
}

// The wrong tries of a minute reach the log on the tick, also when no try follows them.
TEST_F(TickThreadTest, CountsOfWrongTriesReachTheLogWithinTheMinuteAlsoWhenNothingFollows)
{
    ResetCodeWordTries();
    TickThread tick(links);
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 30; ++i) {
            if (round == 3 && i >= 20)
                break;
            const ScopedTrySource source(TrySource{"GuessTick", "10.9.0." + std::to_string(i)});
            (void)AdmitCodeWordTry(false);
        }
    }
    const auto lines = [] {
        std::vector<std::string> out;
        for (const auto& e : LogSnapshot())
            if (e.channel == LogChannel("GuessTick"))
                out.push_back(e.text);
        return out;
    };
    EXPECT_EQ(lines().size(), 1u);
    RunSeconds(tick, 59);
    EXPECT_EQ(lines().size(), 1u);
    RunSeconds(tick, 62);
    const std::vector<std::string> expected = {
        "wrong code word: 1 try (0 refused in the pause), the last from 10.9.0.0",
        "wrong code word: 29 tries (80 refused in the pause), the last from 10.9.0.19"};
    EXPECT_EQ(WithoutEventTimes(lines()), expected);
    ResetCodeWordTries();
}

TEST_F(TickThreadTest, AnalysisFinishedIsResetOnceAfterFlagResetTime)
{
    for (std::uint16_t resetTime : {30, 0}) {
        SCOPED_TRACE(resetTime);
        bSaves = 0;
        SetU16(Var::FlagResetTime, resetTime);
        SetU16(Var::AnalysisFinished, 1);
        SetTime(Var::LastFinishTime, clock.UtcSeconds() + 1);
        TickThread tick(links);
        tick.Wake(); // the second of LastFinishTime - 1
        RunSeconds(tick, 30);
        EXPECT_EQ(GetU16(Var::AnalysisFinished), 1);
        RunSeconds(tick, 1); // LastFinishTime + 30 reached
        EXPECT_EQ(GetU16(Var::AnalysisFinished), resetTime ? 0 : 1);
        RunSeconds(tick, 5);
        EXPECT_EQ(bSaves, resetTime ? 1 : 0);
    }
}

TEST_F(TickThreadTest, CodeWordReleaseEndsAfter1800Seconds)
{
    struct Case {
        const char* name;
        std::int64_t age;
        bool kept;
    } cases[] = {
        {"1800 s", 1800, true},
        {"1801 s", 1801, false},
        {"in the future", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TickThread tick(links);
        SetU16(Var::CodewortStatus, 1);
        SetTime(Var::CodewortTime, clock.UtcSeconds() + 1 - c.age);
        RunSeconds(tick, 1);
        EXPECT_EQ(GetU16(Var::CodewortStatus), c.kept ? 1 : 0);
        EXPECT_EQ(GetTime(Var::CodewortTime) != 0, c.kept);
    }
}

TEST_F(TickThreadTest, LanguageToggleAlternatesEveryFifthRun)
{
    SetU16(Var::LanguageToggle, 1);
    SetU16(Var::Language_1, 0);
    SetU16(Var::Language_2, 1);
    SetU16(Var::Language, 0);
    TickThread tick(links);
    std::vector<int> seen;
    for (int i = 0; i < 11; ++i) {
        RunSeconds(tick, 1);
        seen.push_back(GetU16(Var::Language));
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1}));

    SetU16(Var::Language_2, 0);
    RunSeconds(tick, 10);
    EXPECT_EQ(GetU16(Var::Language), 0);
}

TEST_F(TickThreadTest, TimeServerQueryAppliesItsOffsetOrLogsTheError)
{
    SetU16(Var::TimeSyncMode, 3);
    SetU16(Var::NtpTimeCheckInterval, 24);
    SetText(Var::NtpTimeServer, "ntp.example");
    net.offset = 0.4;
    TimeServerQueryWanted = true;
    TickThread tick(links);
    RunSeconds(tick, 1);
    tick.JoinTimeServerQuery();
    EXPECT_EQ(net.queries, 1);
    EXPECT_EQ(net.server, "ntp.example");
    EXPECT_FALSE(TimeServerQueryWanted);
    EXPECT_EQ(GetU16(Var::NtpStatus), 0);
    EXPECT_EQ(tick.LastTimeServerQuery(), clock.UtcSeconds());
    RunSeconds(tick, 3); // not due again
    EXPECT_EQ(net.queries, 1);

    net.result = 6;
    TimeServerQueryWanted = true;
    RunSeconds(tick, 1);
    tick.JoinTimeServerQuery();
    EXPECT_EQ(GetU16(Var::NtpStatus), 6);
    EXPECT_EQ(TimeLines(), (std::vector<std::string>{"+0.40 -> Sync (NTP)",
                                                     "Server status -> No sync (NTP err)"}));
}

TEST_F(TickThreadTest, TimeServerQueryDueAfterItsIntervalOnTheHundredSecondGrid)
{
    SetU16(Var::TimeSyncMode, 3);
    SetU16(Var::NtpTimeCheckInterval, 1);
    net.result = 6;
    TickThread tick(links);
    // Never queried: due at the next second for which local time + 22 is a multiple of 100.
    std::int64_t next = START + 1;
    while ((next + 22) % 100 != 0)
        ++next;
    RunSeconds(tick, static_cast<int>(next - START - 1));
    tick.JoinTimeServerQuery();
    EXPECT_EQ(net.queries, 0);
    RunSeconds(tick, 1);
    tick.JoinTimeServerQuery();
    EXPECT_EQ(net.queries, 1);
    RunSeconds(tick, 100); // a failed query stays due: the next try 100 s later
    tick.JoinTimeServerQuery();
    EXPECT_EQ(net.queries, 2);
}

TEST_F(TickThreadTest, TimeServerQueryKeepsItsIntervalEastAndWestOfUtc)
{
    struct Case {
        const char* zone;
        int index; // of TimeZone, which the quarter-hour upkeep applies again
    } cases[] = {
        {"W. Europe Standard Time", 89},
        {"Nepal Standard Time", 59},
        {"Eastern Standard Time", 30},
    };
    SetU16(Var::TimeSyncMode, 3);
    SetU16(Var::NtpTimeCheckInterval, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedTimeZone zone(ScopedTimeZone::BuiltIn(c.zone));
        SetU16(Var::TimeZone, static_cast<std::uint16_t>(c.index));
        clock.Set(START * 1000);
        net.queries = 0;
        TimeServerQueryWanted = true; // as at program start
        TickThread tick(links);
        std::vector<std::int64_t> queried; // UTC seconds of each query
        for (int s = 0; s < 4 * 3600; ++s) {
            RunSeconds(tick, 1);
            tick.JoinTimeServerQuery();
            if (net.queries > static_cast<int>(queried.size()))
                queried.push_back(clock.UtcSeconds());
        }
        // One at once, then one per hour on the first second of the 100-second grid after it.
        ASSERT_EQ(queried.size(), 4u);
        for (std::size_t i = 1; i < queried.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_GT(queried[i] - queried[i - 1], 3600);
            EXPECT_LE(queried[i] - queried[i - 1], 3700);
        }
    }
}

TEST_F(TickThreadTest, TimeServerIntervalStartsAnewWhenTheClockIsSetBackBeforeTheLastQuery)
{
    // A query at once, then the clock is moved half an hour later. The next query comes on the
    // first second of the 100-second grid after wait seconds from the last query, or from the
    // clock's time right after the move.
    struct Case {
        const char* name;
        std::int64_t move;
        bool fromMove;
        std::int64_t wait;
    } cases[] = {
        {"back a day", -86400, true, 3600},
        {"back ten minutes, still after the query", -600, false, 3600},
        {"forward a day", 86400, true, 0},
    };
    SetU16(Var::TimeSyncMode, 3);
    SetU16(Var::NtpTimeCheckInterval, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.Set(START * 1000);
        net.queries = 0;
        TimeServerQueryWanted = true;
        TickThread tick(links);
        RunSeconds(tick, 1);
        tick.JoinTimeServerQuery();
        ASSERT_EQ(net.queries, 1);
        const std::int64_t queried = tick.LastTimeServerQuery();
        RunSeconds(tick, 1800);
        g_clockSetExternally = true; // as every clock source does
        ASSERT_TRUE(ShiftSystemClock(c.move));
        const std::int64_t next = (c.fromMove ? clock.UtcSeconds() : queried) + c.wait;
        std::int64_t second = 0;
        for (int s = 0; s < 2 * 3600 && net.queries == 1; ++s) {
            RunSeconds(tick, 1);
            tick.JoinTimeServerQuery();
            second = clock.UtcSeconds();
        }
        ASSERT_EQ(net.queries, 2) << "no query within two hours of the move";
        EXPECT_GT(second, next);
        EXPECT_LE(second, next + 100);
    }
}

TEST_F(TickThreadTest, TimeServerThatAgreesWithTheClockCountsAsAQueryWithoutAnError)
{
    SetU16(Var::TimeSyncMode, 3);
    SetU16(Var::NtpTimeCheckInterval, 24);
    net.result = 9; // the offset is smaller than its uncertainty
    TimeServerQueryWanted = true;
    TickThread tick(links);
    RunSeconds(tick, 1);
    tick.JoinTimeServerQuery();
    EXPECT_EQ(tick.LastTimeServerQuery(), clock.UtcSeconds());
    for (int s = 0; s < 240; ++s) {
        RunSeconds(tick, 1);
        tick.JoinTimeServerQuery();
    }
    EXPECT_EQ(net.queries, 1);
    EXPECT_EQ(GetU16(Var::NtpStatus), 9);
    EXPECT_EQ(clock.UtcSeconds(), START + 241);
    EXPECT_TRUE(TimeLines().empty());
}

TEST_F(TickThreadTest, ThreadStopsPromptly)
{
    ScopedClock programClock(TheProgramClock());
    TickThread tick(links);
    ASSERT_TRUE(tick.Start());
    tick.Stop();
    tick.Stop();
    SUCCEED();
}
