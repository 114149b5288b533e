/*
 * Passes jobs from posting threads to one worker through a locked queue. m_state decides what Post
 * does: Idle runs the job in place, Running queues it, Stopped refuses it. One condition variable
 * serves both directions, as Post and Stop wake Run, and Run wakes WaitIdle. Stop is final: Start
 * works from Idle alone, and nothing leads back there from Stopped.
 */
#include "platform/ServiceExecutor.h"

#include "platform/PlatformLog.h"

#include <chrono>
#include <exception>

bool ServiceExecutor::Start(const std::string& threadName)
{
    std::unique_lock guard(m_lock);
    if (m_state != State::Idle)
        return m_state == State::Running;
    m_state = State::Running;
    guard.unlock();
    if (m_thread.Start([this] { Run(); }, threadName))
        return true;
    guard.lock();
    m_state = State::Idle;
    return false;
}

void ServiceExecutor::Stop()
{
    {
        std::scoped_lock guard(m_lock);
        if (m_state != State::Running) {
            m_state = State::Stopped;
            return;
        }
        // Post refuses from here on, so the queue can only shrink and Run reaches its end.
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.Join();
    std::scoped_lock guard(m_lock);
    m_state = State::Stopped;
    m_jobs.clear();
}

bool ServiceExecutor::Post(std::function<void()> job)
{
    {
        std::scoped_lock guard(m_lock);
        if (m_state == State::Stopped || m_stopping)
            return false;
        if (m_state == State::Running) {
            m_jobs.push_back(std::move(job));
            ++m_posted;
            m_changed.notify_all();
            return true;
        }
    }
    job();
    return true;
}

bool ServiceExecutor::WaitIdle(int timeoutMs)
{
    // m_done rises after a job returns, so a job waiting here would wait for itself.
    if (IsCurrentThread())
        return true;
    std::unique_lock guard(m_lock);
    // Jobs run in order, so a count is enough: with 5 posted and 3 done the target is 5, and a
    // sixth job does not prolong the wait.
    std::uint64_t target = m_posted;
    auto done = [&] { return m_done >= target || m_state != State::Running; };
    if (timeoutMs < 0) {
        m_changed.wait(guard, done);
        return true;
    }
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), done);
}

void ServiceExecutor::Run()
{
    std::unique_lock guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [&] { return !m_jobs.empty() || m_stopping; });
        if (m_jobs.empty())
            return;
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        guard.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            PlatformLog("Service", std::string("job failed: ") + e.what());
        } catch (...) {
            PlatformLog("Service", "job failed: unknown exception");
        }
        guard.lock();
        // Counted after a failed job too, or WaitIdle would miss its target.
        ++m_done;
        m_changed.notify_all();
    }
}
