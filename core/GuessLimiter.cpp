#include "core/GuessLimiter.h"

#include "core/log/DiagnosticLog.h"
#include "platform/Clock.h"

#include <cstdio>
#include <iterator>
#include <utility>

namespace {

std::string Key(const TrySource& source)
{
    if (source.localScreen)
        return std::string(1, '\0');
    return source.channel + '\n' + source.peer;
}

} // namespace

TrySource TrySource::LocalScreen()
{
    return TrySource{"Gc", "the local screen", true};
}

GuessLimiter::GuessLimiter(std::string what)
    : m_what(std::move(what))
{
}

bool GuessLimiter::PausedLocked(const std::string& key, std::int64_t nowMs) const
{
    const auto found = m_pauseUntilMs.find(key);
    return found != m_pauseUntilMs.end() && nowMs < found->second;
}

bool GuessLimiter::RoomLocked(std::int64_t nowMs)
{
    // The local screen's place is not counted.
    const auto kept = [this] {
        return m_pauseUntilMs.size() - m_pauseUntilMs.count(std::string(1, '\0'));
    };
    if (kept() < MAX_SOURCES)
        return true;
    for (auto it = m_pauseUntilMs.begin(); it != m_pauseUntilMs.end();)
        it = nowMs >= it->second ? m_pauseUntilMs.erase(it) : std::next(it);
    return kept() < MAX_SOURCES;
}

std::string GuessLimiter::CountLocked(const TrySource& source, bool refused, std::int64_t nowMs)
{
    Counts& counts = m_counts[source.channel];
    ++(refused ? counts.refused : counts.wrong);
    counts.lastPeer = source.peer;
    if (counts.logged && nowMs - counts.lastLineMs < LOG_INTERVAL_MS)
        return {};
    char line[160];
    std::snprintf(line, sizeof line, "wrong %s: %u %s (%u refused in the pause), the last from ",
                  m_what.c_str(), counts.wrong, counts.wrong == 1 ? "try" : "tries",
                  counts.refused);
    counts.logged = true;
    counts.lastLineMs = nowMs;
    counts.wrong = 0;
    counts.refused = 0;
    return line + counts.lastPeer;
}

bool GuessLimiter::Admit(const TrySource& source, bool right)
{
    const std::int64_t nowMs = GetClock().SteadyMillis();
    const std::string key = Key(source);
    std::string line;
    bool admitted = false;
    {
        std::scoped_lock guard(m_lock);
        const bool known = m_pauseUntilMs.contains(key);
        if (PausedLocked(key, nowMs) || (!known && !source.localScreen && !RoomLocked(nowMs))) {
            line = CountLocked(source, true, nowMs);
        } else if (right) {
            m_pauseUntilMs.erase(key);
            admitted = true;
        } else {
            m_pauseUntilMs[key] = nowMs + PAUSE_MS;
            line = CountLocked(source, false, nowMs);
            admitted = true;
        }
    }
    // Outside the lock: the log takes its own.
    if (!line.empty())
        LogText(LogChannel(source.channel.c_str()), line);
    return admitted;
}

std::size_t GuessLimiter::SourcesKept()
{
    std::scoped_lock guard(m_lock);
    return m_pauseUntilMs.size();
}

void GuessLimiter::Reset()
{
    std::scoped_lock guard(m_lock);
    m_pauseUntilMs.clear();
    m_counts.clear();
}

namespace {

thread_local const TrySource* t_source = nullptr;

} // namespace

ScopedTrySource::ScopedTrySource(TrySource source)
    : m_source(std::move(source))
    , m_previous(t_source)
{
    t_source = &m_source;
}

ScopedTrySource::ScopedTrySource(const TrySource* source)
    : m_previous(t_source)
{
    t_source = source;
}

ScopedTrySource::~ScopedTrySource()
{
    t_source = m_previous;
}

const TrySource& CurrentTrySource()
{
    static const TrySource localScreen = TrySource::LocalScreen();
    return t_source != nullptr ? *t_source : localScreen;
}
