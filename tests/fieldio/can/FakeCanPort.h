/*
 * Stands in for a real CAN port: the code under test sends and receives on it while a test scripts
 * faults and reads back what happened. Both sides share state behind one mutex. Changes to that
 * state reach waiting threads in two ways: a condition variable wakes held sends and the test's
 * own waits, and a wake descriptor ends the poll inside a receive.
 */
#pragma once

#include "platform/can/CanPort.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

// A CAN port whose failures a test scripts: it can break (every receive fails until reopened),
// refuse a number of opens, fail sends, and hold a send until the test releases it.
class FakeCanPort : public CanPort {
public:
    using Clock = std::chrono::steady_clock;

    // Records the time of refused attempts too, so after RefuseOpens(2) three calls return false,
    // false, true and leave three times. A refused open does not clear a break.
    bool Open() override
    {
        std::scoped_lock guard(m_lock);
        m_openTimes.push_back(Clock::now());
        if (m_refuseOpens > 0) {
            --m_refuseOpens;
            m_open = false;
            return false;
        }
        m_open = true;
        m_broken = false;
        // Frames injected before the reopen stay queued, so the descriptor is cleared only when
        // none are left. Left set on an empty queue, it would end each later poll at once.
        if (m_incoming.empty())
            m_pending.Reset();
        m_changed.notify_all();
        return true;
    }
    void Close() override
    {
        std::scoped_lock guard(m_lock);
        m_open = false;
    }
    bool IsOpen() const override
    {
        std::scoped_lock guard(m_lock);
        return m_open;
    }
    bool Send(const CanMessage& msg) override
    {
        std::unique_lock guard(m_lock);
        // Waiting releases the mutex, so HoldSends(false) can get in to end the hold. There is no
        // timeout.
        m_changed.wait(guard, [&] { return !m_holdSends; });
        if (m_failSends > 0) {
            --m_failSends;
            return false;
        }
        m_sent.push_back(msg);
        m_changed.notify_all();
        return true;
    }
    // Polls without the mutex so that Inject and Break can run meanwhile. A frame arriving during
    // the poll still gives NoFrame; the next call delivers it.
    CanReceive Receive(CanMessage& msg, int timeoutMs, const WakeFd& stop) override
    {
        {
            std::scoped_lock guard(m_lock);
            ++m_receiveCalls;
            // Checked before the queue, so a broken port keeps its frames until it is reopened.
            if (!m_open || m_broken)
                return CanReceive::Error;
            if (!m_incoming.empty()) {
                msg = m_incoming.front();
                m_incoming.pop_front();
                if (m_incoming.empty())
                    m_pending.Reset();
                return CanReceive::Frame;
            }
        }
        (void)PollReadable(m_pending.Fd(), stop, timeoutMs);
        return CanReceive::NoFrame;
    }
    std::string LastError() const override { return "fake port failure"; }
    int LastErrorCode() const override { return 5; }

    // Script.
    void Break()
    {
        std::scoped_lock guard(m_lock);
        m_broken = true;
        m_pending.Set();
    }
    void RefuseOpens(int count)
    {
        std::scoped_lock guard(m_lock);
        m_refuseOpens = count;
    }
    void FailSends(int count)
    {
        std::scoped_lock guard(m_lock);
        m_failSends = count;
    }
    void HoldSends(bool hold)
    {
        std::scoped_lock guard(m_lock);
        m_holdSends = hold;
        m_changed.notify_all();
    }
    void Inject(const CanMessage& msg)
    {
        std::scoped_lock guard(m_lock);
        m_incoming.push_back(msg);
        m_pending.Set();
    }

    // Observation.
    bool WaitForSent(std::size_t count, int timeoutMs)
    {
        // Counts all successful sends since construction, as m_sent is never emptied.
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_sent.size() >= count; });
    }
    bool WaitForOpen(int timeoutMs)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_open && !m_broken; });
    }
    std::vector<CanMessage> Sent() const
    {
        std::scoped_lock guard(m_lock);
        return m_sent;
    }
    std::vector<Clock::time_point> OpenTimes() const
    {
        std::scoped_lock guard(m_lock);
        return m_openTimes;
    }
    int ReceiveCalls() const
    {
        std::scoped_lock guard(m_lock);
        return m_receiveCalls;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    WakeFd m_pending; // set while m_incoming has frames or the port broke
    std::deque<CanMessage> m_incoming;
    std::vector<CanMessage> m_sent;
    std::vector<Clock::time_point> m_openTimes;
    bool m_open = false;
    bool m_broken = false;
    bool m_holdSends = false;
    int m_refuseOpens = 0;
    int m_failSends = 0;
    int m_receiveCalls = 0;
};
