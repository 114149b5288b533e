#include "fieldio/modbus/CModbusSlaveCan.h"

#include "core/log/DiagnosticLog.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanChannels.h"
#include "fieldio/modbus/ModbusSlaveSettings.h"

#include <array>

CModbusSlaveCan::CModbusSlaveCan()
{
    SetFramingMode(ModbusFramingMode::Can);
}

CModbusSlaveCan::~CModbusSlaveCan()
{
    Close();
}

void CModbusSlaveCan::Init(int port, const std::string& instanceName)
{
    m_log = LogChannel(instanceName.c_str());
    SetTrySource(TrySource{instanceName, "the bus master"});
    m_port = port;
    ApplySettings();
    Update();
}

bool CModbusSlaveCan::ShouldRun() const
{
    if (m_port == 0) {
        const int mode = GetU16(VarFamily::ComMode[0]);
        return mode == 1 || mode == 2;
    }
    if (m_port == 2) {
        const int mode = GetU16(VarFamily::ComMode[2]);
        return mode == 2 || mode == 3;
    }
    return false;
}

void CModbusSlaveCan::Update()
{
    const bool wanted = ShouldRun();
    if (wanted && !m_thread.Running())
        Open();
    else if (!wanted && m_thread.Running())
        Close();
}

void CModbusSlaveCan::Open()
{
    if (!CanChannelOpen(m_port, &m_received, CanChannelMode::Receive))
        return;
    m_stop.ResetEvent();
    m_running = true;
    if (!m_thread.Start([this] { ThreadProc(); },
                        "ModbusSlaveCanCOM" + std::to_string(m_port + 1))) {
        m_running = false;
        (void)CanChannelOpen(m_port, nullptr, CanChannelMode::Receive);
    }
}

void CModbusSlaveCan::Close()
{
    if (!m_thread.Running())
        return;
    m_running = false;
    m_stop.Set();
    m_thread.Join();
    // Unbound before the event could go: the channel touches it no more once this returns.
    (void)CanChannelOpen(m_port, nullptr, CanChannelMode::Receive);
}

void CModbusSlaveCan::ApplySettings()
{
    if (auto vars = ModbusSettingVarsOf(m_port); vars && m_port <= 2)
        m_settings.Load(*vars);
}

void CModbusSlaveCan::ThreadProc()
{
    // What the board passed on while the port was being switched is stale.
    if (SleepOrStop(SETTLE_MS, m_stop))
        return;
    CanChannelFlush(m_port);
    std::array<std::uint8_t, BUFFER_SIZE> message{};
    while (m_running) {
        if (Event::WaitAny({&m_stop, &m_received}, -1) == 0)
            return;
        // One wake may stand for several messages: take them all.
        for (;;) {
            std::size_t n = CanChannelRead(m_port, message);
            if (n == 0 || !m_running)
                break;
            m_settings.ApplyTo(*this);
            Feed(std::span<const std::uint8_t>(message.data(), n));
            auto reply = Reply();
            if (reply.empty())
                continue;
            if (SleepOrStop(REPLY_DELAY_MS, m_stop))
                return;
            if (!CanChannelWrite(m_port, reply))
                LogPrintf(m_log, "send reply of %zu bytes: refused", reply.size());
        }
    }
}
