#pragma once

#include "core/log/CountedLog.h"
#include "fieldio/can/CanSend.h"
#include "platform/Thread.h"
#include "platform/can/CanPort.h"

#include <atomic>
#include <functional>

// The send part of the CAN driver: one thread that drains the send queue to the port. It wakes on
// every queued frame and at least every wakeMs. A frame leaves the queue under the queue's lock
// and is written after the lock is released, so CanSend never waits for the bus. A frame the port
// does not take is dropped; its line ("CAN-OUT") comes at most once a minute, with the count of
// such frames (CountedLog): a partner that keeps the bus busy makes every send fail.
class CCanOut {
public:
    CCanOut(CanPort& port, CanSendQueue& queue, int wakeMs);
    ~CCanOut() { Close(); }
    CCanOut(const CCanOut&) = delete;
    CCanOut& operator=(const CCanOut&) = delete;

    // Starts the send thread on the opened port, then calls onOpen (which queues the board's
    // first keep-alive); false when the thread cannot be created.
    [[nodiscard]] bool Open(const std::function<void()>& onOpen);
    // Ends the thread; frames still queued stay in the queue, unsent.
    void Close();

private:
    void Run();
    void Drain();

    CanPort& m_port;
    CanSendQueue& m_queue;
    int m_wakeMs;
    std::atomic<bool> m_stop{false};
    CountedLog m_failedSends;
    WorkerThread m_thread;
};
