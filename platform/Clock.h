#pragma once

#include <atomic>
#include <cstdint>

// The one source of time. The program clock is the host's UTC clock plus an offset that a manual
// or remote clock setting moves (the host clock itself is never set); tests lend a FakeClock
// through ScopedClock. All wall times are UTC.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01 00:00:00 UTC.
    virtual std::int64_t UtcMillis() const = 0;
    // Microseconds since 1970-01-01 00:00:00 UTC, on the same clock as UtcMillis (time
    // measurements that need more than milliseconds: the time-server query).
    virtual std::int64_t UtcMicros() const { return UtcMillis() * 1000; }
    // Milliseconds on a steady count from an unspecified start, for time-outs and intervals: no
    // clock setting (Shift) and no change of the host clock moves it.
    virtual std::int64_t SteadyMillis() const = 0;
    // The wall and the steady reading of one instant, in microseconds (UtcMicros and the steady
    // count of SteadyMillis): their difference moves only when the clock is set or the host clock
    // is stepped, so that the size of a setting is measured to well within a millisecond.
    struct Readings {
        std::int64_t utcMicros;
        std::int64_t steadyMicros;
    };
    virtual Readings ReadTogether() const { return {UtcMicros(), SteadyMillis() * 1000}; }
    // Moves the clock by deltaMs; false when the new offset cannot be kept or would put the clock
    // more than 200 years off the host clock.
    [[nodiscard]] virtual bool Shift(std::int64_t deltaMs) = 0;

    // Whole seconds, rounded towards minus infinity.
    std::int64_t UtcSeconds() const
    {
        std::int64_t ms = UtcMillis();
        return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    }
};

// Host UTC plus an offset. The offset is kept in the registry file (value "ClockOffsetMs" under
// the key "GC\Clock"), so a clock setting survives a restart.
class ProgramClock : public Clock {
public:
    // Reads the kept offset from the registry.
    void Load();
    std::int64_t UtcMillis() const override;
    std::int64_t UtcMicros() const override;
    std::int64_t SteadyMillis() const override;
    // The wall reading taken between two steady readings and set against their middle, read again
    // while the two lie far apart (the thread was held up in between).
    Readings ReadTogether() const override;
    [[nodiscard]] bool Shift(std::int64_t deltaMs) override;
    std::int64_t OffsetMillis() const { return m_offsetMs.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> m_offsetMs{0};
};

// A clock that stands still until a test moves it. Advance is time passing (wall and steady
// reading); Shift and Set are clock settings (the wall reading only). It counts microseconds, so
// that a test can put the wall and the steady reading at different points of their millisecond.
class FakeClock : public Clock {
public:
    explicit FakeClock(std::int64_t utcMillis = 0)
        : m_us(utcMillis * 1000)
    {
    }
    std::int64_t UtcMillis() const override { return FloorMillis(m_us.load()); }
    std::int64_t UtcMicros() const override { return m_us.load(); }
    std::int64_t SteadyMillis() const override { return FloorMillis(m_steadyUs.load()); }
    Readings ReadTogether() const override { return {m_us.load(), m_steadyUs.load()}; }
    [[nodiscard]] bool Shift(std::int64_t deltaMs) override
    {
        m_us += deltaMs * 1000;
        return true;
    }
    void Set(std::int64_t utcMillis) { m_us = utcMillis * 1000; }
    void SetMicros(std::int64_t utcMicros) { m_us = utcMicros; }
    void Advance(std::int64_t ms) { AdvanceMicros(ms * 1000); }
    void AdvanceMicros(std::int64_t us)
    {
        m_us += us;
        m_steadyUs += us;
    }

private:
    static std::int64_t FloorMillis(std::int64_t us)
    {
        return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
    }

    std::atomic<std::int64_t> m_us;
    std::atomic<std::int64_t> m_steadyUs{0};
};

// The clock every reader of the time uses; the process's ProgramClock unless a ScopedClock lends
// another. Any thread, lock-free.
Clock& GetClock();
ProgramClock& TheProgramClock();

// Lends a clock to every reader for one scope (tests) and puts the previous one back at scope
// exit, also when an assertion leaves the scope early. Guards nest; not while other threads read
// the clock they replace.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* m_previous;
};
