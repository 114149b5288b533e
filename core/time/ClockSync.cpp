#include "core/time/ClockSync.h"

#include "core/links/DsfgLink.h"
#include "core/links/ServiceLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeVariables.h"

#include <algorithm>
#include <cmath>
#include <string>

std::atomic<bool> g_firstSyncPending{true};
std::atomic<bool> g_clockSetExternally{false};

namespace {

// Language texts per source (manual, DSfG-1, DSfG-2, time server).
constexpr int TEXT_WRONG_SOURCE[] = {994, 985, 990, 999};
constexpr int TEXT_BELOW_ONE_SECOND[] = {992, 982, 987, 996};
constexpr int TEXT_RULE[] = {993, 984, 989, 998};
constexpr int TEXT_SYNCED[] = {1100, 1098, 1099, 1101};
constexpr int TEXT_WRONG_INSTANCE_BUS1 = 983;
constexpr int TEXT_WRONG_INSTANCE_BUS2 = 988;

constexpr int ALL_STREAMS = 4;

constexpr std::int64_t RULE_LIMIT_SECONDS = 20;

bool IsDsfg(int source)
{
    return source == 1 || source == 2;
}

// Language text number filled with the offset and the instance (where its format has one) as one
// line on "Time". Bus partners send clock telegrams, and Modbus peers write the manual setting, as
// often as they like: their lines reach the log at most once a minute per text, with their count.
// The time server answers the program's own queries.
void LogSyncText(int source, int number, double offset, char instance = 0)
{
    if (source == static_cast<int>(TimeSource::TimeServer))
        LogTimeText(number, offset, instance);
    else
        LogCountedTimeText(number, offset, instance);
}

} // namespace

bool TimeSyncRuleAllows(std::int64_t offsetSeconds)
{
    auto& vars = TheTimeVariables();
    bool open = vars.Get(TimeVar::FrontkeyStatus) == 1;
    switch (vars.Get(TimeVar::TimeSyncRules)) {
    case 0:
        return true;
    case 1:
        break;
    case 2:
        open = open || vars.Get(TimeVar::CodewortStatus) == 1;
        break;
    default:
        return false;
    }
    if (open)
        return true;
    // Both are local-time seconds: the calendar day is that of the wall clock, no zone applied.
    DateTime last, now;
    LockedGmTime(last, vars.Get(TimeVar::LastTimeSync));
    LockedGmTime(now, vars.Get(TimeVar::CurrentLocalTime));
    if (last.year == now.year && last.dayOfYear == now.dayOfYear)
        return false;
    return offsetSeconds <= RULE_LIMIT_SECONDS && offsetSeconds >= -RULE_LIMIT_SECONDS;
}

bool TimeSourceChosen(int source, double offset)
{
    if (source < 0 || source > 3)
        return false;
    if (TheTimeVariables().Get(TimeVar::TimeSyncMode) == source)
        return true;
    LogSyncText(source, TEXT_WRONG_SOURCE[source], offset);
    return false;
}

void SyncClock(int source, double offset, char instance)
{
    if (source < 0 || source > 3 || !std::isfinite(offset))
        return;
    auto& vars = TheTimeVariables();
    if (!TimeSourceChosen(source, offset))
        return;
    if (IsDsfg(source)) {
        std::int64_t entity = vars.Get(TimeVar::DsfgSyncInstanz);
        char expected = entity == 0 ? '\0' : static_cast<char>(64 + entity);
        if (instance != expected) {
            LogSyncText(source, source == 1 ? TEXT_WRONG_INSTANCE_BUS1 : TEXT_WRONG_INSTANCE_BUS2,
                        offset, instance);
            return;
        }
    }
    bool first = g_firstSyncPending.load();
    if (std::fabs(offset) < 1.0 && !first) {
        LogSyncText(source, TEXT_BELOW_ONE_SECOND[source], offset);
        return;
    }
    // Truncated toward zero, as the clock is moved by whole seconds.
    auto wholeSeconds = static_cast<std::int64_t>(std::trunc(std::clamp(offset, -9.0e15, 9.0e15)));
    bool allowed = source == 0 || TimeSyncRuleAllows(wholeSeconds);
    // A time the stamps cannot hold is refused even as the first synchronisation. The manual
    // setting has been checked before its caller moved the clock.
    bool holdable = source == 0 || ClockShiftAllowed(wholeSeconds);
    if (!holdable || (!allowed && !first)) {
        LogSyncText(source, TEXT_RULE[source], offset);
        return;
    }
    g_firstSyncPending = false;
    TheDsfgServices().ClearDsfgSecondTickStarted();

    double diff = static_cast<double>(vars.Get(TimeVar::DiffToUTC));
    double limit = IsDsfg(source) ? std::fabs(diff) + 2.0 : 2.0;
    bool significant = std::fabs(offset) >= limit;
    if (HeldDsfgStack stack; stack && significant)
        stack->sendNoteEvent(vars.Get(TimeVar::CurrentLocalTime), ALL_STREAMS, 1,
                             GetStatusEventNumber(Status::OldTime));

    if (IsDsfg(source))
        LogSyncText(source, TEXT_SYNCED[source], offset + diff, instance);
    else
        LogSyncText(source, TEXT_SYNCED[source], offset);

    if (source != 0) {
        // Raised before the move: the tick thread may see the moved clock at once (the move is
        // visible before it has been written to the registry), and a change of the zone's offset
        // that the move brings is no daylight-saving change to log.
        g_clockSetExternally = true;
        if (!ShiftSystemClock(wholeSeconds)) {
            const std::string line = "the clock offset could not be kept";
            if (IsDsfg(source))
                LogCountedTimeLine(line);
            else
                LogText(LogChannel("Time"), line);
        }
        // The offset of the zone at the new instant: the move may cross a change of daylight
        // time, which DiffToUTC follows only at the next tick.
        std::int64_t now = GetUtcSeconds();
        std::int64_t local = LocalSecondsFromUtc(now);
        vars.Set(TimeVar::CurrentSystemTime, now);
        vars.Set(TimeVar::CurrentLocalTime, local);
        vars.Set(TimeVar::LastTimeSync, local);
    }
    if (HeldDsfgStack stack; stack && significant)
        stack->sendNoteEvent(vars.Get(TimeVar::CurrentLocalTime), ALL_STREAMS, 1,
                             GetStatusEventNumber(Status::NewTime));
}

void SyncClockSeconds(int source, std::int64_t offsetSeconds, char instance)
{
    SyncClock(source, static_cast<double>(offsetSeconds), instance);
}

void ResetBusClockLineCounts()
{
    ResetTimeLineCounts();
}
