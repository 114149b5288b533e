/*
 * Reads frames on a thread of its own and passes them to the handler. ReceiveLoop switches between
 * receiving and, after an error, waiting and reopening; Close sets m_stop, which both waits watch,
 * and joins the thread.
 */
#include "fieldio/can/CCanIn.h"

#include "core/log/DiagnosticLog.h"
#include "core/text/LangText.h"

#include <exception>

namespace {

constexpr std::uint32_t TEXT_CAN_IN_ON = 841;
constexpr std::uint32_t TEXT_READ_ERROR = 845;
// A receive wait ends at least this often, so the stop request is seen even without a wake.
constexpr int RECEIVE_SLICE_MS = 1000;

} // namespace

CCanIn::CCanIn(CanPort& port, CanFrameHandler handler, int backoffMs)
    : m_port(port)
    , m_handler(std::move(handler))
    , m_backoffMs(backoffMs)
{
}

bool CCanIn::Open()
{
    if (!m_stop.Valid())
        return false;
    // Clears the stop a former Close left set; the new loop would otherwise end at once.
    m_stop.Reset();
    return m_thread.Start([this] { Run(); }, "CanIn");
}

void CCanIn::Close()
{
    if (!m_thread.Running())
        return;
    m_stop.Set();
    m_thread.Join();
}

void CCanIn::Run()
{
    // An exception from the handler ends the receive loop: it is logged but leads to no reopening.
    try {
        ReceiveLoop();
    } catch (const std::exception& e) {
        LogPrintf(LogChannel("CAN-IN"), "receive thread ended: %s", e.what());
    }
}

void CCanIn::ReceiveLoop()
{
    const int channel = LogChannel("CAN-IN");
    bool failed = false;
    while (!m_stop.IsSet()) {
        if (failed) {
            // True means a stop was requested; the back-off also precedes the first attempt to
            // reopen.
            if (m_stop.Wait(m_backoffMs))
                break;
            if (!m_port.Open())
                continue; // the failure was logged when it began
            failed = false;
            LogText(channel, GetLangText(TEXT_CAN_IN_ON));
            continue;
        }
        CanMessage msg;
        switch (m_port.Receive(msg, RECEIVE_SLICE_MS, m_stop)) {
        case CanReceive::Frame:
            if (m_handler)
                m_handler(msg);
            break;
        case CanReceive::NoFrame:
            break;
        case CanReceive::Error:
            // An error during a stop is not logged, as the thread ends anyway.
            if (m_stop.IsSet())
                return;
            LogPrintf(channel, GetLangText(TEXT_READ_ERROR), m_port.LastErrorCode());
            LogText(channel, m_port.LastError());
            failed = true;
            break;
        }
    }
}
