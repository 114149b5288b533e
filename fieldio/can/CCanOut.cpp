/*
 * Moves queued frames to the CAN port on a thread of its own. Open starts Run, Run waits on the
 * queue's event and calls Drain, and Drain pops frames until the queue is empty or m_stop is set.
 * Close sets m_stop before it sets the event, so a waiting thread wakes, sees the flag and ends
 * before Join returns.
 */
#include "fieldio/can/CCanOut.h"

#include "core/log/DiagnosticLog.h"
#include "core/text/LangText.h"

#include <cstdio>
#include <exception>

namespace {

constexpr std::uint32_t TEXT_WRITE_ERROR = 847;
constexpr std::uint32_t TEXT_QUEUE_OVERLOAD = 848;
// More frames than this waiting when the send thread wakes is reported as a backlog.
constexpr std::size_t QUEUE_OVERLOAD_LIMIT = 150;

} // namespace

CCanOut::CCanOut(CanPort& port, CanSendQueue& queue, int wakeMs)
    : m_port(port)
    , m_queue(queue)
    , m_wakeMs(wakeMs)
{
}

bool CCanOut::Open(const std::function<void()>& onOpen)
{
    // Close leaves the flag set; without this reset a reopened sender would end at once.
    m_stop = false;
    bool started = m_thread.Start([this] { Run(); }, "CanOut");
    if (started && onOpen)
        onOpen();
    return started;
}

void CCanOut::Close()
{
    if (!m_thread.Running())
        return;
    m_stop = true;
    m_queue.SendEvent().Set();
    m_thread.Join();
}

void CCanOut::Run()
{
    try {
        while (!m_stop) {
            // Draining needs a true result; otherwise the loop just looks at m_stop again.
            bool woken = m_queue.SendEvent().Wait(m_wakeMs);
            if (m_stop)
                break;
            if (woken)
                Drain();
        }
    } catch (const std::exception& e) {
        LogPrintf(LogChannel("CAN-OUT"), "send thread ended: %s", e.what());
    }
}

void CCanOut::Drain()
{
    const int channel = LogChannel("CAN-OUT");
    bool first = true;
    CanMessage msg;
    std::size_t queued = 0;
    // The flag is tested before Pop, so closing does not take a frame off the queue and lose it.
    while (!m_stop && m_queue.Pop(msg, queued)) {
        // Looking at the first count alone gives one line per backlog instead of one per frame.
        if (first && queued > QUEUE_OVERLOAD_LIMIT)
            LogPrintf(channel, GetLangText(TEXT_QUEUE_OVERLOAD), static_cast<int>(queued));
        first = false;
        if (!m_port.Send(msg)) {
            char line[64];
            // The low 16 bits are the command number: identifier 0x15080000 + 613 is logged as
            // 613.
            std::snprintf(line, sizeof line, GetLangText(TEXT_WRITE_ERROR),
                          static_cast<int>(msg.id & 0xFFFF), m_port.LastErrorCode());
            m_failedSends.Add(channel, "write error", line);
        }
    }
}
