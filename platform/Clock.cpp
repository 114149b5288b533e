/*
 * Supplies the time as the host's UTC clock plus a millisecond offset that Shift moves and the
 * registry keeps. Readers go through GetClock, which returns the clock lent in g_clock or, while
 * that is null, the program clock. Until Load has run, the offset starts from zero; the steady
 * readings leave it out.
 */
#include "platform/Clock.h"

#include "platform/files/Registry.h"

#include <chrono>

namespace {

constexpr const char* CLOCK_KEY = "GC\\Clock";
constexpr const char* OFFSET_VALUE = "ClockOffsetMs";
// No clock setting moves the clock this far; a kept offset beyond it is damage, not a setting.
constexpr std::int64_t MAX_OFFSET_MS = 200LL * 366 * 24 * 3600 * 1000;

ProgramClock g_programClock;
std::atomic<Clock*> g_clock{nullptr};

} // namespace

void ProgramClock::Load()
{
    auto kept = Registry::Instance().GetQword(CLOCK_KEY, OFFSET_VALUE);
    // The registry holds an unsigned value; the cast brings a negative offset back from its bit
    // pattern.
    std::int64_t offset = kept ? static_cast<std::int64_t>(*kept) : 0;
    if (offset > MAX_OFFSET_MS || offset < -MAX_OFFSET_MS)
        offset = 0;
    m_offsetMs.store(offset, std::memory_order_relaxed);
}

std::int64_t ProgramClock::UtcMillis() const
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() +
           m_offsetMs.load(std::memory_order_relaxed);
}

std::int64_t ProgramClock::UtcMicros() const
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count() +
           m_offsetMs.load(std::memory_order_relaxed) * 1000;
}

std::int64_t ProgramClock::SteadyMillis() const
{
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

Clock::Readings ProgramClock::ReadTogether() const
{
    using namespace std::chrono;
    // Two steady readings a few microseconds apart bound the instant of the wall reading between
    // them; a pair farther apart than this is read again, up to a few times, keeping the closest.
    constexpr nanoseconds CLOSE_ENOUGH = microseconds(50);
    constexpr int TRIES = 8;
    Readings best{};
    nanoseconds bestSpread = nanoseconds::max();
    // The spread starts at the maximum, so the first pass always runs and fills best.
    for (int i = 0; i < TRIES && bestSpread > CLOSE_ENOUGH; ++i) {
        const auto before = steady_clock::now().time_since_epoch();
        const auto wall = system_clock::now().time_since_epoch();
        const auto after = steady_clock::now().time_since_epoch();
        if (after - before < bestSpread) {
            bestSpread = after - before;
            // With steady readings of 100 and 104 microseconds the wall time is paired with 102,
            // at most half the spread from the true instant.
            best = {duration_cast<microseconds>(wall).count() +
                        m_offsetMs.load(std::memory_order_relaxed) * 1000,
                    duration_cast<microseconds>(before + (after - before) / 2).count()};
        }
    }
    return best;
}

bool ProgramClock::Shift(std::int64_t deltaMs)
{
    if (deltaMs == 0)
        return true;
    // Bounding the step first keeps old + deltaMs within twice the limit, so the sum cannot
    // overflow.
    if (deltaMs > MAX_OFFSET_MS || deltaMs < -MAX_OFFSET_MS)
        return false;
    std::int64_t old = m_offsetMs.load(std::memory_order_relaxed);
    std::int64_t offset;
    do {
        // A failed exchange reloads old, so the sum and its limit are worked out again from the
        // other thread's offset.
        offset = old + deltaMs;
        if (offset > MAX_OFFSET_MS || offset < -MAX_OFFSET_MS)
            return false;
    } while (!m_offsetMs.compare_exchange_weak(old, offset, std::memory_order_relaxed));
    // The new offset is already in force here; the registry's result tells only whether it was
    // kept.
    auto& registry = Registry::Instance();
    // The newest offset, also when another shift came in between.
    return registry.SetQword(
               CLOCK_KEY, OFFSET_VALUE,
               static_cast<std::uint64_t>(m_offsetMs.load(std::memory_order_relaxed))) &&
           registry.Flush();
}

Clock& GetClock()
{
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : g_programClock;
}

// The exchange installs the new clock and fetches the old one in one step. The guard holds only a
// pointer, so the lent clock must outlive it.
ScopedClock::ScopedClock(Clock& clock)
    : m_previous(g_clock.exchange(&clock, std::memory_order_acq_rel))
{
}

ScopedClock::~ScopedClock()
{
    // Restores what this guard found, null included, so nested guards have to end in reverse
    // order.
    g_clock.store(m_previous, std::memory_order_release);
}

ProgramClock& TheProgramClock()
{
    return g_programClock;
}
