#pragma once

#include "platform/Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

// A clock that moves on by one second at every read and lets other threads run right after it, so
// that a writer which reads the time before taking its lock is overtaken by another writer.
class TickingClock : public Clock {
public:
    std::int64_t UtcMillis() const override
    {
        std::int64_t ms = m_ms.fetch_add(1000);
        std::this_thread::yield();
        return ms;
    }
    std::int64_t SteadyMillis() const override { return m_ms.load(); }
    [[nodiscard]] bool Shift(std::int64_t deltaMs) override
    {
        m_ms += deltaMs;
        return true;
    }

private:
    mutable std::atomic<std::int64_t> m_ms{1'700'000'000'000};
};

// Runs write(thread, i) for i = 0 .. perThread - 1 on each of threads threads, all released at
// once, and waits for them.
inline void RunConcurrentWriters(int threads, int perThread,
                                 const std::function<void(int thread, int i)>& write)
{
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < perThread; ++i)
                write(t, i);
        });
    }
    for (auto& w : workers)
        w.join();
}
