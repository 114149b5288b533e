#pragma once

#include "platform/Thread.h"
#include "platform/can/CanMessage.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

// Which frame of a channel message a received frame is: the board sends the first frame of each
// message on one identifier and every further frame on another.
enum class ChannelFrame { First, Continuation };

// The receive side of one serial channel of the I/O board: it puts the messages the board sends
// back together from their CAN frames and keeps the complete ones for the channel's user.
//
// A channel frame carries in data byte 0 the number r of message bytes from its first payload
// byte to the end of the message, then up to 7 payload bytes. Lost or reordered frames are only
// noticed where r shows them: a continuation frame without a first frame is ignored, a new first
// frame discards an unfinished message, a continuation whose r is not the count still expected
// (a frame in between was lost) or a frame whose r is smaller than its own payload ends the
// message unfinished, and a message that grows beyond MAX_MESSAGE bytes is dropped. A frame without
// data (no r byte) is ignored, and so is a message that completes empty.
//
// Threads: AddFrame runs on one thread at a time (the CAN receive thread), which alone touches the
// message being put together. Take, TakeWait, Flush, SetConsumer and Queued may run on any thread;
// the queue lock guards the queue of complete messages and the consumer binding.
class CCanChannelBuffer {
public:
    static constexpr std::size_t MAX_MESSAGE = 499; // the reassembly buffer holds 500 bytes
    static constexpr std::size_t MAX_QUEUED = 9;    // beyond this the oldest message goes

    CCanChannelBuffer() = default;
    CCanChannelBuffer(const CCanChannelBuffer&) = delete;
    CCanChannelBuffer& operator=(const CCanChannelBuffer&) = delete;

    // Adds one received frame. A message it completes joins the queue (dropping the oldest while
    // MAX_QUEUED are queued) and sets the consumer event once.
    void AddFrame(const CanMessage& frame, ChannelFrame kind);

    // Removes the oldest complete message. When it fits into buffer it is copied there and its
    // length returned; a longer one is dropped and 0 returned. 0 when nothing is queued.
    [[nodiscard]] std::size_t Take(std::span<std::uint8_t> buffer);
    // Take, waiting up to timeoutMs (negative counts as 0) for a message that fits, or until stop
    // is set; 0 at the time-out or stop. Messages too long for buffer are dropped on the way.
    [[nodiscard]] std::size_t TakeWait(std::span<std::uint8_t> buffer, int timeoutMs,
                                       const Event& stop);
    // Waits up to timeoutMs (negative counts as 0) until a complete message is queued; false at
    // the time-out or when stop is set first.
    [[nodiscard]] bool WaitQueued(int timeoutMs, const Event& stop) const;
    // Discards every queued message; a message still being put together stays.
    void Flush();
    // Empties the queue and binds event (null: none), which is set once for each message queued
    // from now on. The event is set under the queue lock, so once SetConsumer returns, a replaced
    // event is never touched again and its owner may destroy it.
    //
    // One Set per message: a consumer that waits on an automatic-reset event must drain the queue
    // (until Queued() is 0) after each wake, or a message that arrived during its work waits for
    // the next one.
    void SetConsumer(Event* event);
    // The number of complete messages queued.
    std::size_t Queued() const;

private:
    void Complete();
    // Ends the message being put together without queuing it.
    void Abandon();

    // The message being put together; the receive thread's alone.
    std::vector<std::uint8_t> m_assembly;
    bool m_assembling = false;
    std::size_t m_remaining = 0; // the r the next continuation frame must carry

    mutable std::mutex m_lock; // guards m_queue, m_consumer and the state of m_pending
    std::deque<std::vector<std::uint8_t>> m_queue;
    Event* m_consumer = nullptr;
    Event m_pending{Event::Reset::Manual}; // set exactly while m_queue is not empty
};
