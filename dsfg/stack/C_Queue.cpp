#include "dsfg/stack/C_Queue.h"

#include "dsfg/DsfgTrace.h"
#include "platform/Thread.h"

#include <algorithm>
#include <chrono>
#include <thread>

C_Queue::C_Queue(std::uint32_t size, QueueRetry retry)
    : m_size(std::max<std::uint32_t>(size, 1))
    , m_retry(retry)
    , m_buffer(m_size)
{
}

std::uint32_t C_Queue::UsedLocked() const
{
    return m_write >= m_read ? m_write - m_read : m_write + m_size - m_read;
}

std::uint32_t C_Queue::GetUsed() const
{
    std::scoped_lock guard(m_lock);
    return UsedLocked();
}

std::uint32_t C_Queue::GetFree() const
{
    std::scoped_lock guard(m_lock);
    return m_size - UsedLocked() - 1;
}

void C_Queue::Flush()
{
    std::scoped_lock guard(m_lock);
    m_read = m_write;
}

int C_Queue::Read(std::uint8_t* buffer, std::uint32_t n)
{
    if (!buffer)
        return 0;
    std::scoped_lock guard(m_lock);
    if (n > UsedLocked()) {
        m_read = m_write;
        return 0;
    }
    const std::uint32_t first = std::min(n, m_size - m_read);
    std::copy_n(m_buffer.begin() + m_read, first, buffer);
    std::copy_n(m_buffer.begin(), n - first, buffer + first);
    m_read = (m_read + n) % m_size;
    return 1;
}

int C_Queue::PeekId(std::uint8_t* buffer)
{
    constexpr std::uint32_t ID_BYTES = 4;
    if (!buffer)
        return 0;
    std::scoped_lock guard(m_lock);
    if (UsedLocked() < ID_BYTES) {
        m_read = m_write;
        return 0;
    }
    for (std::uint32_t i = 0; i < ID_BYTES; ++i)
        buffer[i] = m_buffer[(m_read + i) % m_size];
    return 1;
}

bool C_Queue::WriteOnce(const std::uint8_t* bytes, std::uint32_t n)
{
    std::scoped_lock guard(m_lock);
    if (n > m_size - UsedLocked() - 1)
        return false;
    const std::uint32_t first = std::min(n, m_size - m_write);
    std::copy_n(bytes, first, m_buffer.begin() + m_write);
    std::copy_n(bytes + first, n - first, m_buffer.begin());
    m_write = (m_write + n) % m_size;
    return true;
}

int C_Queue::Write(const std::uint8_t* bytes, std::uint32_t n)
{
    if (!bytes)
        return 0;
    for (int attempt = 0; attempt < m_retry.attempts; ++attempt) {
        if (WriteOnce(bytes, n))
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_retry.delayMs));
    }
    DsfgTraceLine(__LINE__, "C_Queue::Write", "Stau nicht aufgeloest");
    return 0;
}

int C_Queue::TryWrite(const std::uint8_t* bytes, std::uint32_t n)
{
    return bytes && WriteOnce(bytes, n) ? 1 : 0;
}

bool C_Queue::IsEmpty() const
{
    std::scoped_lock guard(m_lock);
    return m_read == m_write;
}

void C_Queue::Signal()
{
    if (m_event)
        m_event->Set();
}

void C_Queue::ResetEventIfEmpty()
{
    std::scoped_lock guard(m_lock);
    if (m_event && m_read == m_write)
        m_event->ResetEvent();
}
