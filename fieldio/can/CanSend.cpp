#include "fieldio/can/CanSend.h"

void CanSendQueue::Push(const CanMessage& msg)
{
    {
        std::scoped_lock guard(m_lock);
        m_frames.push_back(msg);
    }
    m_sendEvent.Set();
}

bool CanSendQueue::Pop(CanMessage& msg, std::size_t& queued)
{
    std::scoped_lock guard(m_lock);
    queued = m_frames.size();
    if (m_frames.empty())
        return false;
    msg = m_frames.front();
    m_frames.pop_front();
    return true;
}

std::size_t CanSendQueue::Size() const
{
    std::scoped_lock guard(m_lock);
    return m_frames.size();
}

CanSendQueue& ProcessCanSendQueue()
{
    static CanSendQueue queue;
    return queue;
}

int CanSend(const CanMessage& msg)
{
    ProcessCanSendQueue().Push(msg);
    return 1;
}
