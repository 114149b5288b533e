#pragma once

#include "core/time/ClockUpkeep.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// Steps of the housekeeping whose owners live in subsystems that the application wires in (the
// I/O board, the period averages, the variable files). An empty link is skipped.
struct TickLinks {
    std::function<bool()> saveBVars;                     // SaveBVars
    std::function<void(std::uint32_t)> writeIoTimeStamp; // I/O-board parameter 10
    std::function<void()> ioKeepAlive;                   // CanIoKeepAlive
    std::function<void()> checkPeriodChanges;            // CheckPeriodChanges
};

// The tick thread: wakes every 100 ms and, whenever the UTC second has changed, runs the
// once-per-second housekeeping. It also owns the one-shot time-server query thread.
class TickThread {
public:
    explicit TickThread(TickLinks links = {});
    ~TickThread();
    TickThread(const TickThread&) = delete;
    TickThread& operator=(const TickThread&) = delete;

    // Starts the thread; false when it could not be created.
    bool Start();
    // Ends the thread within about 100 ms plus a running housekeeping, then waits for a running
    // time-server query. Harmless when not started; safe to call twice.
    void Stop();

    // One wake-up of the thread: the housekeeping when the second has changed.
    void Wake();
    // The housekeeping of one second (tick thread only; tests call it directly).
    void OnSecondTick();
    // The time-server query (the body of the query thread).
    void TimeServerQueryThread();

    std::uint32_t TickCount() const { return m_tickCount.load(); }
    // UTC seconds of the last time-server query that set the clock or found it right (0 before
    // the first); brought back to the clock's time at a second that finds the clock set back
    // before it.
    std::int64_t LastTimeServerQuery() const { return m_lastTimeServerQuery.load(); }
    // Waits for a time-server query started by the last housekeeping (tests).
    void JoinTimeServerQuery();

private:
    TickLinks m_links;
    Event m_stop; // manual reset: set by Stop()
    std::atomic<bool> m_bTickThreadStop{false};
    std::unique_ptr<WorkerThread> m_thread;
    std::int64_t m_lastTickSecond = 0;
    std::atomic<std::uint32_t> m_tickCount{0};
    std::unique_ptr<WorkerThread> m_pTimeServerThread;
    std::atomic<std::int64_t> m_lastTimeServerQuery{0};
    ClockUpkeep m_clock;
};

// Puts the platform's available physical memory (bytes, at most 2^31 - 1) into FreeMemAvail.
void SampleFreeMemory();
