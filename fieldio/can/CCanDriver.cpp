/*
 * Brings the CAN link up and down. Start builds the port, the receive part and the send part in
 * local variables and moves them into the members only when both threads run, so a non-null m_port
 * stands for a complete link and Stop needs no other test.
 */
#include "fieldio/can/CCanDriver.h"

#include "core/log/DiagnosticLog.h"
#include "core/text/LangText.h"

namespace {

constexpr std::uint32_t TEXT_CAN_IN_OFF = 840;
constexpr std::uint32_t TEXT_CAN_IN_ON = 841;
constexpr std::uint32_t TEXT_CAN_OUT_OFF = 843;
constexpr std::uint32_t TEXT_CAN_OUT_ON = 844;

int CanChannel()
{
    static const int channel = LogChannel("CAN");
    return channel;
}

} // namespace

CCanDriver::CCanDriver(CanSendQueue& queue, PortFactory factory, CanDriverTimings timings)
    : m_queue(queue)
    , m_factory(std::move(factory))
    , m_timings(timings)
{
}

bool CCanDriver::Start(const std::string& deviceName)
{
    // A second Start changes nothing, even with another device name.
    if (m_port)
        return true;
    std::string error;
    auto port = m_factory(deviceName, error);
    if (!port) {
        LogText(CanChannel(), error);
        return false;
    }
    if (!port->Open()) {
        LogText(CanChannel(), port->LastError());
        return false;
    }
    // The receive part gets a copy of m_handler, so a handler set later does not reach the running
    // thread.
    auto in = std::make_unique<CCanIn>(*port, m_handler, m_timings.reopenBackoffMs);
    if (!in->Open()) {
        LogPrintf(CanChannel(), "start CAN receive thread on \"%s\": cannot create thread",
                  deviceName.c_str());
        return false;
    }
    auto out = std::make_unique<CCanOut>(*port, m_queue, m_timings.sendWakeMs);
    if (!out->Open(m_sendOpenHook)) {
        in->Close();
        LogPrintf(CanChannel(), "start CAN send thread on \"%s\": cannot create thread",
                  deviceName.c_str());
        return false;
    }
    m_port = std::move(port);
    m_in = std::move(in);
    m_out = std::move(out);
    LogText(CanChannel(), GetLangText(TEXT_CAN_IN_ON));
    LogText(CanChannel(), GetLangText(TEXT_CAN_OUT_ON));
    return true;
}

void CCanDriver::Stop()
{
    if (!m_port)
        return;
    // Both parts refer to the port, so their threads end before it is closed and freed.
    m_in->Close();
    m_in.reset();
    LogText(CanChannel(), GetLangText(TEXT_CAN_IN_OFF));
    m_out->Close();
    m_out.reset();
    m_port->Close();
    m_port.reset();
    LogText(CanChannel(), GetLangText(TEXT_CAN_OUT_OFF));
}
