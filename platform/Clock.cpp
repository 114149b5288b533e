#include "platform/Clock.h"

#include "platform/Registry.h"

#include <chrono>

namespace {

constexpr const char* CLOCK_KEY = "GC\\Clock";
constexpr const char* OFFSET_VALUE = "ClockOffsetMs";

ProgramClock g_programClock;
std::atomic<Clock*> g_clock{nullptr};

} // namespace

void ProgramClock::Load()
{
    auto kept = Registry::Instance().GetQword(CLOCK_KEY, OFFSET_VALUE);
    m_offsetMs.store(kept ? static_cast<std::int64_t>(*kept) : 0, std::memory_order_relaxed);
}

std::int64_t ProgramClock::UtcMillis() const
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() +
           m_offsetMs.load(std::memory_order_relaxed);
}

bool ProgramClock::Shift(std::int64_t deltaMs)
{
    if (deltaMs == 0)
        return true;
    std::int64_t offset = m_offsetMs.fetch_add(deltaMs, std::memory_order_relaxed) + deltaMs;
    auto& registry = Registry::Instance();
    registry.SetQword(CLOCK_KEY, OFFSET_VALUE, static_cast<std::uint64_t>(offset));
    return registry.Flush();
}

Clock& GetClock()
{
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : g_programClock;
}

void SetClock(Clock* clock)
{
    g_clock.store(clock, std::memory_order_release);
}

ProgramClock& TheProgramClock()
{
    return g_programClock;
}
