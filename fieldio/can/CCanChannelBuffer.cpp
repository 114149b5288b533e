/*
 * Joins the frames of a channel into messages and hands them over through a bounded queue.
 * AddFrame builds m_assembly without the lock; Complete puts the result into the queue under the
 * lock and wakes the waiting side, where TakeWait alternates between Take and WaitQueued.
 */
#include "fieldio/can/CCanChannelBuffer.h"

#include <algorithm>
#include <chrono>

namespace {

using SteadyClock = std::chrono::steady_clock;

int MsUntil(SteadyClock::time_point deadline)
{
    // Rounds down to whole milliseconds, and a passed deadline gives 0, not a negative wait.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

} // namespace

void CCanChannelBuffer::AddFrame(const CanMessage& frame, ChannelFrame kind)
{
    const std::size_t length = std::min<std::size_t>(frame.length, frame.data.size());
    if (length == 0)
        return;
    // A 10-byte message: the first frame has r = 10 and 7 payload bytes, leaving m_remaining = 3;
    // the next has r = 3 and 3 payload bytes, leaving 0, which completes it.
    const std::size_t r = frame.data[0];
    const std::size_t payload = length - 1;
    if (kind == ChannelFrame::First) {
        m_assembly.clear();
        m_assembling = true;
    } else if (!m_assembling) {
        return;
    } else if (r != m_remaining) {
        // A frame in between was lost: what came so far and what follows are not one message.
        Abandon();
        return;
    }
    // Must precede the subtraction below, which is unsigned and would wrap, for example with r = 2
    // and 5 payload bytes.
    if (r < payload) {
        Abandon();
        return;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (m_assembly.size() >= MAX_MESSAGE) {
            Abandon();
            return;
        }
        m_assembly.push_back(frame.data[i]);
    }
    // r counts this frame's payload and everything after it: equal means the message ends here.
    m_remaining = r - payload;
    if (m_remaining != 0)
        return;
    m_assembling = false;
    if (!m_assembly.empty())
        Complete();
}

void CCanChannelBuffer::Abandon()
{
    m_assembling = false;
    m_assembly.clear();
}

void CCanChannelBuffer::Complete()
{
    std::vector<std::uint8_t> message(m_assembly.begin(), m_assembly.end());
    m_assembly.clear();
    std::scoped_lock guard(m_lock);
    // Makes room before adding, so the queue never exceeds MAX_QUEUED.
    while (m_queue.size() >= MAX_QUEUED)
        m_queue.pop_front();
    m_queue.push_back(std::move(message));
    m_pending.Set();
    if (m_consumer)
        m_consumer->Set();
}

std::size_t CCanChannelBuffer::Take(std::span<std::uint8_t> buffer)
{
    std::scoped_lock guard(m_lock);
    if (m_queue.empty())
        return 0;
    std::vector<std::uint8_t> message = std::move(m_queue.front());
    m_queue.pop_front();
    if (m_queue.empty())
        m_pending.ResetEvent();
    // The message has already left the queue, so one too long for the buffer cannot block those
    // behind it.
    if (message.size() > buffer.size())
        return 0;
    std::copy(message.begin(), message.end(), buffer.begin());
    return message.size();
}

std::size_t CCanChannelBuffer::TakeWait(std::span<std::uint8_t> buffer, int timeoutMs,
                                        const Event& stop)
{
    // One deadline covers the whole call; dropping a message that is too long does not restart the
    // wait.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (stop.IsSet())
            return 0;
        if (std::size_t n = Take(buffer))
            return n;
        if (!WaitQueued(MsUntil(deadline), stop))
            return 0;
    }
}

bool CCanChannelBuffer::WaitQueued(int timeoutMs, const Event& stop) const
{
    // The stop comes first, so a stopping consumer is not held by a flood of messages.
    return Event::WaitAny({&stop, &m_pending}, std::max(timeoutMs, 0)) == 1;
}

void CCanChannelBuffer::Flush()
{
    std::scoped_lock guard(m_lock);
    m_queue.clear();
    m_pending.ResetEvent();
}

void CCanChannelBuffer::SetConsumer(Event* event)
{
    std::scoped_lock guard(m_lock);
    // The new event was never set for messages queued earlier, so they are cleared rather than
    // left unannounced.
    m_queue.clear();
    m_pending.ResetEvent();
    m_consumer = event;
}

std::size_t CCanChannelBuffer::Queued() const
{
    std::scoped_lock guard(m_lock);
    return m_queue.size();
}
