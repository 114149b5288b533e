#pragma once

#include "platform/Thread.h"
#include "platform/can/CanMessage.h"

#include <cstddef>
#include <deque>
#include <mutex>

// The frames waiting for the CAN send thread, oldest first. Any thread may push; the send thread
// takes them one at a time. The queue has no limit: the send thread reports a backlog.
class CanSendQueue {
public:
    // Appends msg and sets the send event.
    void Push(const CanMessage& msg);
    // Takes the oldest frame into msg; queued is the number waiting before it was taken (0 and
    // false when the queue is empty).
    [[nodiscard]] bool Pop(CanMessage& msg, std::size_t& queued);
    std::size_t Size() const;
    // Set by every Push; automatic reset, so one wait takes it.
    Event& SendEvent() { return m_sendEvent; }

private:
    mutable std::mutex m_lock; // guards m_frames; never held while a frame is written
    std::deque<CanMessage> m_frames;
    Event m_sendEvent{Event::Reset::Auto};
};

// The process's send queue: the one the CAN driver drains. Frames queued before the driver
// starts wait there and go out once its send thread runs.
CanSendQueue& ProcessCanSendQueue();

// Queues msg for the CAN bus; any thread. Always 1.
int CanSend(const CanMessage& msg);
