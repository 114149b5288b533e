/*
 * Drives the clock synchronisation on a fake clock and checks what each call leaves behind: the
 * move of the clock, the line in the log, the time variables and the note events sent to the DSfG
 * stack. A test sets mode, rules and instance, then calls SyncClock or SyncClockSeconds with a
 * source, an offset in seconds and an instance letter. Source 0 is the operator, 1 and 2 are the
 * buses and 3 is the time server. The flags for the first synchronisation and for an externally
 * set clock are globals, so the fixture sets them anew for each test.
 */
#include "core/time/ClockSync.h"

#include "core/links/DsfgLink.h"
#include "core/log/CountedLog.h"
#include "core/time/ClockUpkeep.h"
#include "tests/core/time/ClockFixture.h"
#include "tests/support/CountedLines.h"
#include "tests/support/FakeDsfgStack.h"

#include <cmath>
#include <optional>
#include <utility>

namespace {

// One recorded call of sendNoteEvent. The defaulted comparison lets whole lists be checked at
// once, order included.
struct NoteEvent {
    std::int64_t time;
    int stream;
    int flag;
    std::uint32_t event;
    bool operator==(const NoteEvent&) const = default;
};

// A stack that records the note events and accepts everything else.
class RecordingStack : public FakeDsfgStack {
public:
    std::vector<NoteEvent> notes;
    int sendNoteEvent(std::int64_t time, int stream, int flag, std::uint32_t event) override
    {
        notes.push_back({time, stream, flag, event});
        return 1;
    }
};

// The program clock makes a new offset visible before it has written it to the registry; this
// clock runs the tick's clock upkeep at that moment, as a tick thread waking then would.
class UpkeepDuringMoveClock : public FakeClock {
public:
    using FakeClock::FakeClock;
    ClockUpkeep* upkeep = nullptr;
    bool Shift(std::int64_t deltaMs) override
    {
        bool ok = FakeClock::Shift(deltaMs);
        // Clears the pointer before the call, so the upkeep runs for one move only and could not
        // re-enter itself if it moved the clock too.
        if (ClockUpkeep* u = std::exchange(upkeep, nullptr))
            u->Run();
        return ok;
    }
};

// A clock that takes no move.
class FixedClock : public FakeClock {
public:
    using FakeClock::FakeClock;
    // The refused move leads to the line "the clock offset could not be kept".
    bool Shift(std::int64_t) override { return false; }
};

class CountingServices : public NullDsfgServices {
public:
    int secondTickRestarts = 0;
    void ClearDsfgSecondTickStarted() override { ++secondTickRestarts; }
};

} // namespace

class ClockSync : public ClockFixture {
protected:
    // The base class comes first because it empties the log and sets the zone to UTC; that is why
    // system time and local time can both start at START.
    void SetUp() override
    {
        ClockFixture::SetUp();
        g_firstSyncPending = true;
        g_clockSetExternally = false;
        SetNow(START);
        vars.Set(TimeVar::CurrentSystemTime, START);
        vars.Set(TimeVar::CurrentLocalTime, START);
    }
    // Lets the first synchronisation after start pass without a trace.
    void FirstSyncDone() { g_firstSyncPending = false; }
    // Milliseconds are cut off, so a move of 0.4 s still reads as 0.
    std::int64_t MovedSeconds() const { return clock.UtcMillis() / 1000 - START; }

    // Also a full quarter hour, which the test of the upkeep during a move relies on.
    static constexpr std::int64_t START = 1751364000; // 2025-07-01 10:00:00 UTC
    RecordingStack stack;
    CountingServices services;
    // Declared after the stack and the services, so it is destroyed before the objects its links
    // point to.
    ScopedLinks dsfgLinks{[this](ServiceLinks& l) {
        l.dsfgStack = &stack;
        l.dsfg = &services;
    }};
};

TEST_F(ClockSync, FirstTimeServerSyncTakesEvenAFractionOfASecond)
{
    vars.Set(TimeVar::TimeSyncMode, 3);
    vars.Set(TimeVar::TimeSyncRules, 1); // the rule check is skipped the first time, too
    // The last synchronisation lies on the same day, so rule 1 would refuse this one if it were
    // checked.
    vars.Set(TimeVar::LastTimeSync, START);
    SyncClock(3, 0.4, '*');
    EXPECT_EQ(MovedSeconds(), 0);
    EXPECT_TRUE(g_clockSetExternally);
    EXPECT_FALSE(g_firstSyncPending);
    EXPECT_EQ(services.secondTickRestarts, 1);
    EXPECT_EQ(vars.Get(TimeVar::LastTimeSync), vars.Get(TimeVar::CurrentLocalTime));
    // The same offset again: the first call cleared the pending flag, so the limit of one second
    // now applies.
    SyncClock(3, 0.4, '*');
    EXPECT_EQ(TimeLines(),
              (std::vector<std::string>{"+0.40 -> Sync (NTP)", "+0.40 -> No sync (<1 sec, NTP)"}));
    EXPECT_TRUE(stack.notes.empty());
}

// The cases also show the order of the checks. A wrong source is named before anything else, then
// for the buses the instance, then an offset under one second, and the rule last. Each line is the
// first of its kind here, so the limit of one line a minute holds none back.
TEST_F(ClockSync, EveryRefusalWritesOneLineAndChangesNothing)
{
    struct Case {
        const char* name;
        int mode;
        int source;
        double offset;
        char instance;
        const char* line;
    } cases[] = {
        {"manual while NTP", 3, 0, 5, '*', "+5.00 -> No sync (source, manually)"},
        {"bus 1 while manual", 0, 1, 5, 'Z', "+5.00 -> No sync (source, DSfG-1)"},
        {"bus 2 while bus 1", 1, 2, -5, 'Z', "-5.00 -> No sync (source, DSfG-2)"},
        {"NTP while bus 2", 2, 3, 5, '*', "+5.00 -> No sync (source, NTP)"},
        {"instance A, B wanted", 1, 1, 5, 'A', "+5.00 -> No sync (Inst 'A', DSfG-1)"},
        {"bus 2 instance C", 2, 2, 5, 'C', "+5.00 -> No sync (Inst 'C', DSfG-2)"},
        {"under a second, manual", 0, 0, -0.99, '*', "-0.99 -> No sync (<1 sec, manually)"},
        {"under a second, bus 1", 1, 1, 0.5, 'B', "+0.50 -> No sync (<1 sec, DSfG-1)"},
        {"under a second, bus 2", 2, 2, 0.5, 'B', "+0.50 -> No sync (<1 sec, DSfG-2)"},
        {"rule, bus 1", 1, 1, 25, 'B', "+25.00 -> No sync (rule, DSfG-1)"},
        {"rule, bus 2", 2, 2, 25, 'B', "+25.00 -> No sync (rule, DSfG-2)"},
        {"rule, NTP", 3, 3, -25, '*', "-25.00 -> No sync (rule, NTP)"},
    };
    // Instances are counted from 1 for 'A', so 2 asks for 'B'.
    vars.Set(TimeVar::DsfgSyncInstanz, 2);
    vars.Set(TimeVar::TimeSyncRules, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A pending first synchronisation would skip the limit of one second and the rule, and
        // those cases would move the clock.
        FirstSyncDone();
        ClearLogQueue();
        vars.Set(TimeVar::TimeSyncMode, c.mode);
        SyncClock(c.source, c.offset, c.instance);
        EXPECT_EQ(TimeLines(), std::vector<std::string>{c.line});
        EXPECT_EQ(MovedSeconds(), 0);
        EXPECT_FALSE(g_clockSetExternally);
        EXPECT_EQ(vars.Get(TimeVar::LastTimeSync), 0);
    }
    // A source outside 0..3 or an offset that is no number does nothing at all.
    ClearLogQueue();
    SyncClock(4, 5, '*');
    SyncClock(-1, 5, '*');
    SyncClock(3, std::nan(""), '*');
    EXPECT_TRUE(TimeLines().empty());
    EXPECT_TRUE(stack.notes.empty());
}

// A bus partner sends clock telegrams as often as it likes: each kind of line they cause reaches
// the log at most once a minute, and the next one with the count of that minute.
TEST_F(ClockSync, EachKindOfLineOfABusReachesTheLogOnceAMinuteWithItsCount)
{
    // At 100 ms apart the events span 10 s and stay within one minute: the first is logged at
    // once, the other 99 are counted.
    constexpr int EVENTS = 100;
    struct Case {
        const char* line;
        int mode;
        int rules;
        int source;
        std::int64_t offset;
        char instance;
        bool clockMoves = true;
    } cases[] = {
        {"+5.00 -> No sync (source, DSfG-1)", 0, 0, 1, 5, 'B'},
        {"-5.00 -> No sync (source, DSfG-2)", 1, 0, 2, -5, 'B'},
        {"+5.00 -> No sync (Inst 'A', DSfG-1)", 1, 0, 1, 5, 'A'},
        {"+5.00 -> No sync (Inst 'C', DSfG-2)", 2, 0, 2, 5, 'C'},
        {"+0.00 -> No sync (<1 sec, DSfG-1)", 1, 0, 1, 0, 'B'},
        {"+0.00 -> No sync (<1 sec, DSfG-2)", 2, 0, 2, 0, 'B'},
        {"+25.00 -> No sync (rule, DSfG-1)", 1, 1, 1, 25, 'B'},
        {"+25.00 -> No sync (rule, DSfG-2)", 2, 1, 2, 25, 'B'},
        {"+5.00 -> Sync (Inst 'B', DSfG-1)", 1, 0, 1, 5, 'B'},
        {"-5.00 -> Sync (Inst 'B', DSfG-2)", 2, 0, 2, -5, 'B'},
        {"the clock offset could not be kept", 1, 0, 1, 5, 'B', false},
    };
    vars.Set(TimeVar::DsfgSyncInstanz, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        FixedClock fixed{clock.UtcMillis()};
        std::optional<ScopedClock> useFixed;
        // Only the last case swaps the clock. The guard is declared after the fixed clock and ends
        // before it at the close of each round.
        if (!c.clockMoves)
            useFixed.emplace(fixed);
        // Time has to advance on the clock in use, or the minute would never pass in the last
        // case.
        FakeClock& now = c.clockMoves ? static_cast<FakeClock&>(clock) : fixed;
        FirstSyncDone();
        ClearLogQueue();
        ResetBusClockLineCounts();
        vars.Set(TimeVar::TimeSyncMode, c.mode);
        vars.Set(TimeVar::TimeSyncRules, c.rules);
        for (int i = 0; i < EVENTS; ++i) {
            // In the two "Sync" cases every event also moves the clock by 5 s, 500 s in all. The
            // expected count of 99 holds only if such moves do not count as time passed in the
            // minute.
            SyncClockSeconds(c.source, c.offset, c.instance);
            now.Advance(100);
        }
        // Lets the minute run out, so that the flush writes the line with the count.
        now.Advance(CountedLog::INTERVAL_MS);
        FlushCountedLogs();
        std::vector<std::string> lines;
        // The prefix matches the line both with and without its count and leaves out other lines
        // the same events cause.
        for (const std::string& l : TimeLines())
            if (l.starts_with(c.line))
                lines.push_back(l);
        EXPECT_EQ(WithoutEventTimes(lines),
                  (std::vector<std::string>{c.line, std::string(c.line) + " (" +
                                                        std::to_string(EVENTS - 1) +
                                                        " times in the last minute)"}));
    }
}

TEST_F(ClockSync, DsfgTelegramOfTheConfiguredInstanceIsTaken)
{
    vars.Set(TimeVar::TimeSyncMode, 1);
    vars.Set(TimeVar::DsfgSyncInstanz, 2);
    FirstSyncDone();
    // The refused telegram from 'A' changes nothing, so the clock ends 5 s ahead and not 10.
    SyncClockSeconds(1, 5, 'A');
    SyncClockSeconds(1, 5, 'B');
    EXPECT_EQ(TimeLines(), (std::vector<std::string>{"+5.00 -> No sync (Inst 'A', DSfG-1)",
                                                     "+5.00 -> Sync (Inst 'B', DSfG-1)"}));
    EXPECT_EQ(MovedSeconds(), 5);
}

TEST_F(ClockSync, ExactRuleAllowsOneSmallSyncPerDayUnlessTheLockIsOpen)
{
    vars.Set(TimeVar::TimeSyncMode, 3);
    vars.Set(TimeVar::TimeSyncRules, 1);
    FirstSyncDone();
    // 25 s is over the limit of 20 s. The refusal does not use up the day's synchronisation, so
    // the 15 s that follow are taken, and the next 15 s are refused for falling on the same day.
    SyncClock(3, 25, '*');
    EXPECT_EQ(MovedSeconds(), 0);
    SyncClock(3, 15, '*');
    EXPECT_EQ(MovedSeconds(), 15);
    SyncClock(3, 15, '*');
    EXPECT_EQ(MovedSeconds(), 15);
    EXPECT_EQ(TimeLines(),
              (std::vector<std::string>{"+25.00 -> No sync (rule, NTP)", "+15.00 -> Sync (NTP)",
                                        "+15.00 -> No sync (rule, NTP)"}));
    // The calibration lock opens EXACT; the code word opens only ADVANCED.
    vars.Set(TimeVar::CodewortStatus, 1);
    EXPECT_FALSE(TimeSyncRuleAllows(25));
    vars.Set(TimeVar::TimeSyncRules, 2);
    EXPECT_TRUE(TimeSyncRuleAllows(25));
    vars.Set(TimeVar::CodewortStatus, 0);
    vars.Set(TimeVar::FrontkeyStatus, 1);
    vars.Set(TimeVar::TimeSyncRules, 1);
    // With the lock open both limits fall: an hour back is allowed although the clock was already
    // set that day.
    EXPECT_TRUE(TimeSyncRuleAllows(-3600));
    vars.Set(TimeVar::TimeSyncRules, 3);
    // Rule 3 refuses even an offset of 0 with the lock still open.
    EXPECT_FALSE(TimeSyncRuleAllows(0));
}

// The day counts, not the time passed: almost 24 hours within one day are refused, one second
// across midnight is allowed. In the case from the year before, 364 days lie between the two,
// exactly 52 weeks, so comparing weekdays alone would wrongly refuse it.
TEST_F(ClockSync, RuleComparesTheCalendarDayOfTheWallClock)
{
    vars.Set(TimeVar::TimeSyncRules, 1);
    struct Case {
        const char* name;
        std::int64_t last;
        std::int64_t now;
        bool allowed;
    } cases[] = {
        {"same day", Utc(2025, 7, 1, 0, 0, 1), Utc(2025, 7, 1, 23, 59, 59), false},
        {"next day", Utc(2025, 7, 1, 23, 59, 59), Utc(2025, 7, 2), true},
        {"same day a year ago", Utc(2024, 7, 1, 12), Utc(2025, 6, 30, 12), true},
        {"never synchronised", 0, Utc(2025, 7, 1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vars.Set(TimeVar::LastTimeSync, c.last);
        // The rule takes its "now" from this variable; the fake clock stays at START throughout.
        vars.Set(TimeVar::CurrentLocalTime, c.now);
        EXPECT_EQ(TimeSyncRuleAllows(20), c.allowed);
        // A new day does not lift the limit: 20 s is the most in either direction.
        EXPECT_FALSE(TimeSyncRuleAllows(21));
        EXPECT_FALSE(TimeSyncRuleAllows(-21));
    }
}

TEST_F(ClockSync, DsfgEventsOnlyForAChangeBeyondTheZoneOffset)
{
    TimeZoneInfo oneHourEast;
    // The bias is in minutes and counts west as positive, so -60 is one hour east of UTC.
    oneHourEast.bias = -60;
    SetActiveTimeZone(oneHourEast);
    vars.Set(TimeVar::TimeSyncMode, 1);
    vars.Set(TimeVar::DsfgSyncInstanz, 2);
    vars.Set(TimeVar::DiffToUTC, 3600);
    vars.Set(TimeVar::CurrentLocalTime, START + 3600);
    // 3601.5 s is 1.5 s beyond the zone offset of 3600 s, too little for a note event. The clock
    // and the variables take whole seconds, here 3601.
    SyncClock(1, 3601.5, 'B');
    EXPECT_EQ(MovedSeconds(), 3601);
    EXPECT_TRUE(stack.notes.empty());
    EXPECT_EQ(vars.Get(TimeVar::CurrentSystemTime), START + 3601);
    EXPECT_EQ(vars.Get(TimeVar::CurrentLocalTime), START + 3601 + 3600);
    EXPECT_EQ(vars.Get(TimeVar::LastTimeSync), START + 3601 + 3600);

    vars.Set(TimeVar::TimeSyncMode, 2);
    const std::int64_t localBefore = vars.Get(TimeVar::CurrentLocalTime);
    // 3602.5 s is 2.5 s beyond the zone offset, enough for two events: 810 with the local time
    // before the move and 811 with the one after it, 3602 s earlier.
    SyncClock(2, -3602.5, 'B');
    EXPECT_EQ(MovedSeconds(), 3601 - 3602);
    EXPECT_EQ(stack.notes,
              (std::vector<NoteEvent>{{localBefore, 4, 1, 810}, {localBefore - 3602, 4, 1, 811}}));
    // The lines of the buses show the offset with DiffToUTC added: 3601.5 + 3600 = 7201.50 and
    // -3602.5 + 3600 = -2.50.
    EXPECT_EQ(TimeLines(), (std::vector<std::string>{"+7201.50 -> Sync (Inst 'B', DSfG-1)",
                                                     "-2.50 -> Sync (Inst 'B', DSfG-2)"}));
}

// In spring 00:59:30 UTC is 01:59:30 on the wall. A minute later the zone is two hours ahead, so
// the wall shows 03:00:30; the old difference would give 02:00:30. In autumn the wall goes from
// 02:59:30 to 02:00:30, where the old difference would give 03:00:30.
TEST_F(ClockSync, AMoveAcrossADaylightChangeTakesTheLocalTimeOfTheZoneAfterIt)
{
    UseZone("W. Europe Standard Time");
    vars.Set(TimeVar::TimeSyncMode, 3);
    struct Case {
        const char* name;
        std::int64_t utc;        // before the move, half a minute before the change
        std::int32_t diffToUtc;  // as the tick left it then
        std::int64_t localAfter; // the wall clock a minute later
    } cases[] = {
        {"spring forward", Utc(2027, 3, 28, 0, 59, 30), 3600, Utc(2027, 3, 28, 3, 0, 30)},
        {"fall back", Utc(2027, 10, 31, 0, 59, 30), 7200, Utc(2027, 10, 31, 2, 0, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetNow(c.utc);
        // No tick runs here, so the variables are set by hand to what it would have left before
        // the change.
        vars.Set(TimeVar::DiffToUTC, c.diffToUtc);
        vars.Set(TimeVar::CurrentSystemTime, c.utc);
        vars.Set(TimeVar::CurrentLocalTime, c.utc + c.diffToUtc);
        // The first case cleared the flag; setting it again has both cases judged alike.
        g_firstSyncPending = true;
        SyncClock(3, 60.0, '*');
        EXPECT_EQ(vars.Get(TimeVar::CurrentSystemTime), c.utc + 60);
        EXPECT_EQ(vars.Get(TimeVar::CurrentLocalTime), c.localAfter);
        EXPECT_EQ(vars.Get(TimeVar::LastTimeSync), c.localAfter);
    }
}

// For source 0 SyncClock only writes the log line and the note events; moving the clock is up to
// the caller.
TEST_F(ClockSync, ManualSyncLeavesTheClockToItsCaller)
{
    vars.Set(TimeVar::TimeSyncMode, 0);
    vars.Set(TimeVar::TimeSyncRules, 1);
    FirstSyncDone();
    SyncClock(0, 3600, '*'); // the rules do not apply to the operator's own setting
    SyncClock(0, 1.5, '*');
    EXPECT_EQ(MovedSeconds(), 0);
    EXPECT_FALSE(g_clockSetExternally);
    // Both events come from the hour, one for each side of the change; the 1.5 s add none.
    EXPECT_EQ(stack.notes.size(), 2u); // only a change of 2 s or more is significant
    // A peer writes the manual setting as often as it likes: the second line of the minute is
    // counted, and comes with the minute's count.
    EXPECT_EQ(TimeLines(), (std::vector<std::string>{"+3600.00 -> Sync (manually)"}));
    // Writes the held line without waiting for the minute to end. It stands for a single event, so
    // it carries no count.
    FlushCountedLogsNow();
    EXPECT_EQ(
        WithoutEventTimes(TimeLines()),
        (std::vector<std::string>{"+3600.00 -> Sync (manually)", "+1.50 -> Sync (manually)"}));
}

TEST_F(ClockSync, UpkeepDuringTheMoveTakesItForASynchronisation)
{
    // Starts 10 s before the quarter hour and takes the place of the fixture's clock until the
    // guard below ends.
    UpkeepDuringMoveClock moving((START - 10) * 1000);
    ScopedClock movingClock(moving);
    vars.Set(TimeVar::CurrentSystemTime, START - 10);
    ClockUpkeep upkeep;
    // Gives the upkeep a run at the time before the move. The hook is set only afterwards, so its
    // next run falls inside Shift.
    upkeep.Run();
    vars.Set(TimeVar::TimeSyncMode, 3);
    moving.upkeep = &upkeep;
    SyncClock(3, 10.2, '*'); // lands on a full quarter hour while the upkeep runs
    EXPECT_EQ(moving.UtcSeconds(), START);
    // The upkeep meets a jump of 10 s it did not make, and must not add a line of its own on this
    // channel.
    EXPECT_EQ(TimeLines(), (std::vector<std::string>{"+10.20 -> Sync (NTP)"}));
}

TEST_F(ClockSync, NoSourceMovesTheClockWhereTheStampsCannotHoldIt)
{
    // The largest unsigned 32-bit number; stamps run from 0 to this value, both included.
    constexpr std::int64_t LAST_STAMP = 4294967295; // 2106-02-07 06:28:15
    struct Case {
        const char* name;
        std::int32_t zoneOffset; // east of UTC
        int source;
        std::int64_t targetUtc;
        const char* refusal; // null when the move is taken
    } cases[] = {
        {"time server answering 1 June 1968", 0, 3, Utc(1968, 6, 1), "No sync (rule, NTP)"},
        {"time server a second before 1970", 0, 3, -1, "No sync (rule, NTP)"},
        {"time server at the first stamp", 0, 3, 0, nullptr},
        {"bus 1 at the last stamp", 0, 1, LAST_STAMP, nullptr},
        {"bus 1 a second after it", 0, 1, LAST_STAMP + 1, "No sync (rule, DSfG-1)"},
        {"bus 2 in 2107", 0, 2, Utc(2107, 1, 1), "No sync (rule, DSfG-2)"},
        // The archives stamp the wall time: it must fit as well.
        {"west of UTC, wall time before 1970", -5 * 3600, 3, 5 * 3600 - 1, "No sync (rule, NTP)"},
        {"west of UTC, wall time at 1970", -5 * 3600, 3, 5 * 3600, nullptr},
        {"east of UTC, wall time past the last stamp", 3600, 1, LAST_STAMP - 3599,
         "No sync (rule, DSfG-1)"},
        {"east of UTC, wall time at the last stamp", 3600, 2, LAST_STAMP - 3600, nullptr},
    };
    vars.Set(TimeVar::DsfgSyncInstanz, 2);
    // No rule is set, so a refusal that names the rule can only come from the range of the stamps.
    vars.Set(TimeVar::TimeSyncRules, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimeZoneInfo zone;
        // Turns seconds east into minutes west: 3600 becomes -60, and -18000 becomes 300. The wall
        // time is then the UTC target plus zoneOffset, so LAST_STAMP - 3599 one hour east ends one
        // second past the limit.
        zone.bias = -c.zoneOffset / 60;
        SetActiveTimeZone(zone);
        SetNow(START);
        ClearLogQueue();
        ResetBusClockLineCounts();
        stack.notes.clear();
        // Even the first synchronisation after start, which no rule stops, is refused.
        g_firstSyncPending = true;
        g_clockSetExternally = false;
        vars.Set(TimeVar::LastTimeSync, 0);
        // Mode and source agree, as do the instance 'B' and the 2 set above, so no earlier check
        // can refuse the move.
        vars.Set(TimeVar::TimeSyncMode, c.source);
        // The clock stands at START, so the difference is the offset that lands exactly on the
        // target.
        SyncClock(c.source, static_cast<double>(c.targetUtc - START), c.source == 3 ? '*' : 'B');
        std::vector<std::string> lines = TimeLines();
        ASSERT_EQ(lines.size(), 1u);
        if (c.refusal) {
            // Compares only the end of the line, as the offset in front differs with each target.
            EXPECT_NE(lines[0].find(c.refusal), std::string::npos) << lines[0];
            EXPECT_EQ(MovedSeconds(), 0);
            EXPECT_FALSE(g_clockSetExternally);
            // A refused answer does not use up the first synchronisation; the next usable one
            // still counts as the first.
            EXPECT_TRUE(g_firstSyncPending);
            EXPECT_EQ(vars.Get(TimeVar::LastTimeSync), 0);
            EXPECT_TRUE(stack.notes.empty());
        } else {
            EXPECT_EQ(lines[0].find("No sync"), std::string::npos) << lines[0];
            EXPECT_EQ(clock.UtcSeconds(), c.targetUtc);
        }
    }
}
