/*
 * Decides whether a try at a secret counts, slowing down repeated wrong ones. Admit looks up the
 * state of the source's interface, lets CheckedLocked judge it, then records a trust or a pause,
 * all under m_lock. Separately, ScopedTrySource marks where the current thread's tries come from,
 * and CurrentTrySource reads that mark.
 */
#include "core/GuessLimiter.h"

#include "core/log/DiagnosticLog.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// The local screen's interface: a key no channel has.
std::string InterfaceKey(const TrySource& source)
{
    if (source.localScreen)
        return std::string(1, '\0');
    return source.interfaceName.empty() ? source.channel : source.interfaceName;
}

} // namespace

TrySource TrySource::LocalScreen()
{
    return TrySource{"Gc", "the local screen", true};
}

// The lambda keeps this, so the object must stay at its address. Index 0 counts admitted wrong
// tries and index 1 refused ones, as Admit passes them.
GuessLimiter::GuessLimiter(std::string what)
    : m_what(std::move(what))
    , m_log([this](const CountedLog::Tally& tally) {
        const unsigned wrong = tally.count[0];
        char line[160];
        std::snprintf(line, sizeof line,
                      "wrong %s: %u %s (%u refused in the pause), the last from ", m_what.c_str(),
                      wrong, wrong == 1 ? "try" : "tries", tally.count[1]);
        std::string text = line + tally.last;
        if (tally.held)
            text += " (" + CountedLog::When(tally) + ")";
        return text;
    })
{
}

// Needs m_lock held. A peer's own pause comes first and binds the local screen too; only the
// interface budget spares it.
bool GuessLimiter::CheckedLocked(Interface& in, const TrySource& source, std::int64_t nowMs)
{
    const auto paused = in.pauseUntilMs.find(source.peer);
    if (paused != in.pauseUntilMs.end() && nowMs < paused->second)
        return false;
    if (source.localScreen)
        return true;
    while (!in.checkedWrongMs.empty() && nowMs - in.checkedWrongMs.front() >= BUDGET_WINDOW_MS)
        in.checkedWrongMs.pop_front();
    if (in.checkedWrongMs.size() < BUDGET)
        return true;
    // With the budget spent, a peer that got in less than TRUST_MS ago still passes, so the
    // mistakes of others do not shut it out.
    const auto opened = in.openedMs.find(source.peer);
    return opened != in.openedMs.end() && nowMs - opened->second < TRUST_MS;
}

void GuessLimiter::CountWrongLocked(Interface& in, const TrySource& source, std::int64_t nowMs)
{
    // Only pauses that run are needed; the budget keeps them few, so the rest go in one sweep
    // now and then.
    if (in.pauseUntilMs.size() >= BUDGET + MAX_TRUSTED)
        std::erase_if(in.pauseUntilMs, [nowMs](const auto& p) { return nowMs >= p.second; });
    in.pauseUntilMs[source.peer] = nowMs + PAUSE_MS;
    if (source.localScreen)
        return;
    // Trusted peers are admitted beyond the budget, so the front entry is dropped to keep the
    // queue at BUDGET.
    in.checkedWrongMs.push_back(nowMs);
    if (in.checkedWrongMs.size() > BUDGET)
        in.checkedWrongMs.pop_front();
}

// A known peer only gets a new time; a new one beyond MAX_TRUSTED pushes out the entry with the
// earliest time.
void GuessLimiter::TrustLocked(Interface& in, const std::string& peer, std::int64_t nowMs)
{
    in.openedMs[peer] = nowMs;
    if (in.openedMs.size() <= MAX_TRUSTED)
        return;
    in.openedMs.erase(
        std::min_element(in.openedMs.begin(), in.openedMs.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; }));
}

// True means the try was let through, not that it was right. During a pause even a right try gets
// false, earns no trust and leaves the pause as it was.
bool GuessLimiter::Admit(const TrySource& source, bool right)
{
    const std::int64_t nowMs = GetClock().SteadyMillis();
    const std::string key = InterfaceKey(source);
    bool admitted = false;
    {
        std::scoped_lock guard(m_lock);
        Interface& in = m_interfaces[key];
        admitted = CheckedLocked(in, source, nowMs);
        if (admitted && right) {
            in.pauseUntilMs.erase(source.peer);
            if (!source.localScreen)
                TrustLocked(in, source.peer, nowMs);
        } else if (admitted) {
            CountWrongLocked(in, source, nowMs);
        }
    }
    // Logged after m_lock is released, so logging holds up no other try.
    if (!admitted || !right)
        m_log.Add(LogChannel(source.channel.c_str()), key, source.peer, admitted ? 0 : 1);
    return admitted;
}

// Counts pause entries per interface, including expired ones not yet swept out.
std::size_t GuessLimiter::SourcesKept()
{
    std::scoped_lock guard(m_lock);
    std::size_t kept = 0;
    for (const auto& [key, in] : m_interfaces)
        kept += in.pauseUntilMs.size();
    return kept;
}

void GuessLimiter::Reset()
{
    {
        std::scoped_lock guard(m_lock);
        m_interfaces.clear();
    }
    m_log.Reset();
}

namespace {

thread_local const TrySource* t_source = nullptr;

} // namespace

// Scopes nest like a stack: each keeps the previous pointer and must end on the same thread, in
// reverse order.
ScopedTrySource::ScopedTrySource(TrySource source)
    : m_source(std::move(source))
    , m_previous(t_source)
{
    t_source = &m_source;
}

// Keeps only the pointer, so the source must outlive the scope; null selects the local screen.
ScopedTrySource::ScopedTrySource(const TrySource* source)
    : m_previous(t_source)
{
    t_source = source;
}

ScopedTrySource::~ScopedTrySource()
{
    t_source = m_previous;
}

// The reference lasts only as long as the source that the innermost scope points to.
const TrySource& CurrentTrySource()
{
    static const TrySource localScreen = TrySource::LocalScreen();
    return t_source != nullptr ? *t_source : localScreen;
}
