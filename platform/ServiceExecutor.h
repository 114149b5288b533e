#pragma once

#include "platform/Thread.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

// One thread that runs posted jobs one after another, in the order they were posted. Settings
// changes hand the starting and stopping of drivers to it, so that a driver whose own worker
// thread wrote the change can be stopped (its thread is joined here, not by itself), and so that
// two changes from different threads never reconfigure a port at the same time.
//
// Before Start, Post runs the job at once on the calling thread (start-up has no other threads
// yet). After Stop, jobs are dropped. Any thread may Post; Start and Stop belong to the owner.
class ServiceExecutor {
public:
    ServiceExecutor() = default;
    ~ServiceExecutor() { Stop(); }
    ServiceExecutor(const ServiceExecutor&) = delete;
    ServiceExecutor& operator=(const ServiceExecutor&) = delete;

    // Starts the thread; false when it could not be created (jobs then keep running at once).
    [[nodiscard]] bool Start(const std::string& threadName = "ServiceExecutor");
    // Runs the jobs already queued, then ends and joins the thread. Jobs posted afterwards are
    // dropped. Must not be called from a job.
    void Stop();

    // Queues job, or runs it at once before Start; false when it was dropped after Stop.
    bool Post(std::function<void()> job);
    // Waits until every job posted before this call has run; false after timeoutMs (negative: no
    // limit). True at once when called from a job or when the thread does not run.
    [[nodiscard]] bool WaitIdle(int timeoutMs);
    bool IsCurrentThread() const { return m_thread.IsCurrentThread(); }

private:
    enum class State { Idle, Running, Stopped };
    void Run();

    std::mutex m_lock; // guards every field below but m_thread
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    std::uint64_t m_posted = 0; // jobs queued so far
    std::uint64_t m_done = 0;   // jobs finished so far
    State m_state = State::Idle;
    bool m_stopping = false;
    WorkerThread m_thread;
};
