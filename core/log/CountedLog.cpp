/*
 * Thins out repeated log events by kind: Add either writes a line at once or leaves the event in
 * the kind's tally, and LogTallies later turns waiting tallies into lines for Flush and FlushNow.
 * Lines are formatted under the log's own lock but handed to LogText after it is released. A
 * global registry lets the two free functions reach each living log; its lock is taken first, then
 * the log's.
 */
#include "core/log/CountedLog.h"

#include "core/log/DiagnosticLog.h"
#include "core/time/TimeConversion.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Every CountedLog that exists, for the tick and the stop.
struct Registry {
    std::mutex lock; // guards logs; taken before a log's own
    std::vector<CountedLog*> logs;
};

// The first log's constructor builds the registry, so the registry outlives logs of static storage
// duration, whose destructors still need it.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

std::string PlainLine(const CountedLog::Tally& tally)
{
    const unsigned events = tally.count[0] + tally.count[1];
    if (!tally.held)
        return tally.last;
    if (events <= 1)
        return tally.last + " (" + CountedLog::When(tally) + ")";
    return tally.last + " (" + std::to_string(events) + " times in the last minute, " +
           CountedLog::When(tally) + ")";
}

// hh:mm:ss of the local wall time at utcSeconds.
std::string ClockTime(std::int64_t utcSeconds)
{
    DateTime t;
    LockedLocalTime(t, utcSeconds);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour % 100, t.minute % 100,
                  t.second % 100);
    return text;
}

using Line = std::pair<int, std::string>;

// Holds the registry lock through act, so a log cannot be destroyed in the middle of its flush;
// act must therefore not create or destroy a CountedLog.
template <typename Act> void ForEachLog(Act act)
{
    Registry& registry = TheRegistry();
    std::scoped_lock guard(registry.lock);
    for (CountedLog* log : registry.logs)
        act(*log);
}

} // namespace

CountedLog::CountedLog(Format format)
    : m_format(format ? std::move(format) : Format(&PlainLine))
{
    Registry& registry = TheRegistry();
    std::scoped_lock guard(registry.lock);
    registry.logs.push_back(this);
}

CountedLog::~CountedLog()
{
    {
        // Leaving the registry first keeps a tick from flushing a log that is going away; the lock
        // also waits for a flush already running.
        Registry& registry = TheRegistry();
        std::scoped_lock guard(registry.lock);
        registry.logs.erase(std::find(registry.logs.begin(), registry.logs.end(), this));
    }
    FlushNow();
}

std::string CountedLog::When(const Tally& tally)
{
    if (tally.firstUtc == tally.lastUtc)
        return "at " + ClockTime(tally.lastUtc);
    return ClockTime(tally.firstUtc) + " to " + ClockTime(tally.lastUtc);
}

void CountedLog::Add(int channel, const std::string& kind, std::string text, unsigned sort)
{
    const std::int64_t nowMs = GetClock().SteadyMillis();
    const std::int64_t nowUtc = GetClock().UtcSeconds();
    std::string line;
    {
        std::scoped_lock guard(m_lock);
        Kind& k = m_kinds[kind];
        k.channel = channel;
        Tally& t = k.tally;
        if (t.count[0] + t.count[1] == 0)
            t.firstUtc = nowUtc;
        else
            t.held = true; // an earlier event of the tally waited
        t.lastUtc = nowUtc;
        ++t.count[sort == 0 ? 0 : 1];
        t.last = std::move(text);
        // After a line at 0 s, events at 10 s and 20 s only count; one at 61 s, with no tick in
        // between, makes a line of three events.
        if (k.logged && nowMs - k.lastLineMs < INTERVAL_MS)
            return;
        line = m_format(t);
        k.tally = Tally{};
        k.logged = true;
        k.lastLineMs = nowMs;
    }
    // Outside the lock: the log takes its own.
    LogText(channel, line);
}

void CountedLog::Flush()
{
    LogTallies(GetClock().SteadyMillis());
}

void CountedLog::FlushNow()
{
    LogTallies(std::nullopt);
}

void CountedLog::LogTallies(std::optional<std::int64_t> nowMs)
{
    std::vector<Line> lines;
    {
        std::scoped_lock guard(m_lock);
        for (auto& [name, k] : m_kinds) {
            if (k.tally.count[0] + k.tally.count[1] == 0 ||
                (nowMs && *nowMs - k.lastLineMs < INTERVAL_MS))
                continue;
            // Even a single event has waited here, so its line must tell the time.
            k.tally.held = true;
            lines.emplace_back(k.channel, m_format(k.tally));
            k.tally = Tally{};
            // FlushNow leaves the last line's time alone; Flush starts a new minute.
            if (nowMs)
                k.lastLineMs = *nowMs;
        }
    }
    for (const Line& line : lines)
        LogText(line.first, line.second);
}

void CountedLog::Reset()
{
    std::scoped_lock guard(m_lock);
    m_kinds.clear();
}

void FlushCountedLogs()
{
    ForEachLog([](CountedLog& log) { log.Flush(); });
}

void FlushCountedLogsNow()
{
    ForEachLog([](CountedLog& log) { log.FlushNow(); });
}
