/*
 * Builds waitable events and joinable worker threads on the standard library. Wait blocks on the
 * condition variable of the event's own State, while WaitAny registers a Waiter with its events
 * and blocks on that. Set serves both: it raises the flag, notifies the single waits, then pokes
 * the registered Waiters. A poke just says that something changed; the flag, read under the
 * event's lock, decides who gets the event.
 */
#include "platform/Thread.h"

#include <algorithm>
#include <pthread.h>
#include <system_error>

// Each event has its own mutex and condition variable; a multi-wait registers one shared waiter
// with every event it waits on, and Set() notifies registered waiters as well.
struct Waiter {
    std::mutex lock;
    std::condition_variable cv;
    // Stays true until WaitAny consumes it, so a Set that falls between its check and its wait is
    // not lost.
    bool poked = false;
};

struct Event::State {
    mutable std::mutex lock;
    mutable std::condition_variable cv;
    bool set = false;
    Reset mode = Reset::Manual;
    std::vector<std::shared_ptr<Waiter>> waiters;
};

Event::Event(Reset mode, bool initiallySet)
    : m_state(std::make_shared<State>())
{
    m_state->mode = mode;
    m_state->set = initiallySet;
}

Event::~Event() = default;

void Event::Set()
{
    // Notify under the lock: a waiter that wakes may destroy the event at once.
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
        std::scoped_lock guard(m_state->lock);
        m_state->set = true;
        // Copied so that no Waiter lock is taken while the event's lock is held; the shared_ptr
        // keeps a Waiter alive even if its WaitAny has already returned.
        waiters = m_state->waiters;
        if (m_state->mode == Reset::Manual)
            m_state->cv.notify_all();
        else
            m_state->cv.notify_one();
    }
    for (auto& w : waiters) {
        std::scoped_lock g(w->lock);
        w->poked = true;
        w->cv.notify_all();
    }
}

void Event::ResetEvent()
{
    std::scoped_lock guard(m_state->lock);
    m_state->set = false;
}

bool Event::IsSet() const
{
    std::scoped_lock guard(m_state->lock);
    return m_state->set;
}

bool Event::Wait(int timeoutMs) const
{
    std::unique_lock guard(m_state->lock);
    auto ready = [&] { return m_state->set; };
    bool ok;
    if (timeoutMs < 0) {
        m_state->cv.wait(guard, ready);
        ok = true;
    } else {
        ok = m_state->cv.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
    }
    // Still under the lock that ready was tested with, so in automatic mode a single waiter takes
    // the event.
    if (ok && m_state->mode == Reset::Auto)
        m_state->set = false;
    return ok;
}

int Event::WaitAny(const std::vector<const Event*>& events, int timeoutMs)
{
    auto waiter = std::make_shared<Waiter>();
    auto takeFirst = [&]() -> int {
        for (std::size_t i = 0; i < events.size(); ++i) {
            auto& s = *events[i]->m_state;
            std::scoped_lock guard(s.lock);
            if (s.set) {
                if (s.mode == Reset::Auto)
                    s.set = false;
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    // Registered before the first check: a Set is then either seen by takeFirst or pokes the
    // waiter. In the other order it could slip between the two.
    for (auto* e : events) {
        std::scoped_lock guard(e->m_state->lock);
        e->m_state->waiters.push_back(waiter);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int result = -1;
    for (;;) {
        result = takeFirst();
        if (result >= 0)
            break;
        std::unique_lock g(waiter->lock);
        if (!waiter->poked) {
            if (timeoutMs < 0)
                waiter->cv.wait(g, [&] { return waiter->poked; });
            else if (!waiter->cv.wait_until(g, deadline, [&] { return waiter->poked; }))
                break;
        }
        // Cleared before the next check, so a later Set pokes again. If another thread took an
        // automatic event first, takeFirst finds nothing and the wait resumes toward the same
        // deadline.
        waiter->poked = false;
    }
    for (auto* e : events) {
        std::scoped_lock guard(e->m_state->lock);
        auto& w = e->m_state->waiters;
        w.erase(std::remove(w.begin(), w.end(), waiter), w.end());
    }
    return result;
}

WorkerThread::~WorkerThread()
{
    Join();
}

bool WorkerThread::Start(std::function<void()> body, Priority priority)
{
    (void)priority; // Host scheduling stays at the default; only the device raised the tick thread.
    // A thread whose body has returned stays joinable, so Join must come before another Start.
    if (m_thread.joinable())
        return false;
    try {
        m_thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool WorkerThread::Start(std::function<void()> body, const std::string& name, Priority priority)
{
    return Start(
        [body = std::move(body), name] {
            // Runs on the new thread, because the name is given to the calling one.
            SetCurrentThreadName(name);
            body();
        },
        priority);
}

void WorkerThread::Join()
{
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Leaves m_thread empty, so Running gives false from here on although the body is still
        // finishing.
        m_thread.detach();
        return;
    }
    m_thread.join();
}

bool SleepOrStop(int ms, const Event& stop)
{
    return stop.Wait(ms);
}

std::string ThreadName(const std::string& name)
{
    // pthread_setname_np refuses a longer name instead of cutting it; "ServiceExecutor" just fits.
    constexpr std::size_t LINUX_THREAD_NAME_MAX = 15;
    return name.substr(0, LINUX_THREAD_NAME_MAX);
}

void SetCurrentThreadName(const std::string& name)
{
    // A name the kernel refuses leaves the inherited one; nothing depends on it.
    (void)::pthread_setname_np(::pthread_self(), ThreadName(name).c_str());
}
