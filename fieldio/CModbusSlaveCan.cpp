/*
 * Answers Modbus requests that reach the controller as messages on an I/O-board channel. The
 * settings side stores unit, text mode, offset and list flag in members and starts or stops one
 * worker according to the port's mode. The worker sleeps until a message or a stop arrives, passes
 * the stored settings to the slave base, feeds it the message and writes the reply back to the
 * same channel. Init must come first, since it sets the port that the other steps rely on.
 */
#include "fieldio/CModbusSlaveCan.h"

#include "core/log/DiagnosticLog.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/CanChannels.h"

#include <array>

namespace {

struct ModbusVars {
    VarU16Id id, textMode, regOffset, userList;
};
// Ports 0, 1, 2.
constexpr ModbusVars MODBUS_VARS[] = {
    {Var::ModbusID_0, Var::ModbusTextMode_0, Var::ModbusRegOffset_0, Var::ModbusUserList_0},
    {Var::ModbusID_1, Var::ModbusTextMode_1, Var::ModbusRegOffset_1, Var::ModbusUserList_1},
    {Var::ModbusID_2, Var::ModbusTextMode_2, Var::ModbusRegOffset_2, Var::ModbusUserList_2},
};

} // namespace

CModbusSlaveCan::CModbusSlaveCan()
{
    // Set once here, since TakeSettings leaves the framing alone.
    SetFramingMode(ModbusFramingMode::Can);
}

CModbusSlaveCan::~CModbusSlaveCan()
{
    Close();
}

void CModbusSlaveCan::Init(int port, const std::string& instanceName)
{
    m_log = LogChannel(instanceName.c_str());
    m_port = port;
    ApplySettings();
    Update();
}

// The mode numbers differ by port: mode 1 runs port 0 but not port 2, mode 3 the reverse.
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
    // Close may leave this event set, which would end a new worker in its settling wait.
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
    // The flag ends the loops and the event ends the waits; both are needed before the join.
    m_running = false;
    m_stop.Set();
    m_thread.Join();
    // Unbound before the event could go: the channel touches it no more once this returns.
    (void)CanChannelOpen(m_port, nullptr, CanChannelMode::Receive);
}

void CModbusSlaveCan::ApplySettings()
{
    if (m_port < 0 || m_port > 2)
        return;
    const ModbusVars& v = MODBUS_VARS[m_port];
    // Only the low byte counts: 257 gives unit 1.
    m_unit = static_cast<std::uint8_t>(GetU16(v.id));
    m_textMode = GetU16(v.textMode) == 1;
    m_offset = GetU16(v.regOffset);
    const bool userList = GetU16(v.userList) == 1;
    m_userList = userList;
    if (userList)
        (void)LoadUserRegisterList();
}

// Runs on the worker before each message, so a change made meanwhile reaches the base only between
// messages.
void CModbusSlaveCan::TakeSettings()
{
    SetUnitAddress(m_unit.load());
    SetTextMode(m_textMode.load());
    SetRegisterOffset(m_offset.load());
    SetUserList(m_userList.load());
}

void CModbusSlaveCan::ThreadProc()
{
    // What the board passed on while the port was being switched is stale.
    if (SleepOrStop(SETTLE_MS, m_stop))
        return;
    CanChannelFlush(m_port);
    std::array<std::uint8_t, BUFFER_SIZE> message{};
    while (m_running) {
        // The stop event stands first because index 0 is taken as the stop.
        if (Event::WaitAny({&m_stop, &m_received}, -1) == 0)
            return;
        // One wake may stand for several messages: take them all.
        for (;;) {
            std::size_t n = CanChannelRead(m_port, message);
            if (n == 0 || !m_running)
                break;
            TakeSettings();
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
