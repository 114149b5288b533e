#include "fieldio/modbus/CModbusSlaveSerial.h"

#include "core/CDataLock.h"
#include "core/log/DiagnosticLog.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace {

bool ValidPort(int port)
{
    return port >= 4 && port <= 6;
}

} // namespace

CModbusSlaveSerial::~CModbusSlaveSerial()
{
    Close();
}

void CModbusSlaveSerial::Init(int port, const std::string& deviceName,
                              const std::string& instanceName)
{
    m_log = LogChannel(instanceName.c_str());
    SetTrySource(TrySource{instanceName, "the bus master"});
    m_port = port;
    m_device = deviceName;
    ApplySettings();
    ApplyPortSettings(port);
}

void CModbusSlaveSerial::Update()
{
    if (!ValidPort(m_port))
        return;
    const int mode = GetU16(VarFamily::ComMode[m_port]);
    if (mode == 1)
        m_framing = ModbusFramingMode::Rtu;
    else if (mode == 2)
        m_framing = ModbusFramingMode::Ascii;
    const bool wanted = mode == 1 || mode == 2;
    if (wanted && !m_thread.Running())
        Open();
    else if (!wanted && m_thread.Running())
        Close();
}

void CModbusSlaveSerial::Open()
{
    if (!m_stop.Valid())
        return;
    m_serial.SetMinimumGap(MIN_GAP_MS);
    if (!m_serial.Open(m_device)) {
        // A port this host does not have is reported once; a busy port stays quiet (the next
        // update tries again).
        if (!SerialPort::DevicePathOf(m_device) && !m_reportedMissing)
            LogText(m_log, m_serial.LastError());
        m_reportedMissing = m_reportedMissing || !SerialPort::DevicePathOf(m_device);
        return;
    }
    ConfigurePort();
    m_stop.Reset();
    m_running = true;
    if (!m_thread.Start([this] { ThreadProc(); },
                        "ModbusSlaveSerCOM" + std::to_string(m_port + 1))) {
        m_running = false;
        m_serial.Close();
    }
}

void CModbusSlaveSerial::Close()
{
    m_running = false;
    m_stop.Set();
    m_thread.Join();
    m_serial.Close();
}

void CModbusSlaveSerial::ConfigurePort()
{
    if (!ValidPort(m_port) || !m_serial.IsOpen())
        return;
    std::uint16_t baudIndex;
    std::uint16_t formatIndex;
    {
        CDataLock lock;
        baudIndex = GetU16(VarFamily::ComBaudrate[m_port]);
        formatIndex = GetU16(VarFamily::ComBits[m_port]);
    }
    SerialLineSettings settings;
    if (!SerialLineSettingsOf(baudIndex, formatIndex, settings))
        return;
    if (!m_serial.Configure(settings) || !m_serial.Purge()) {
        LogText(m_log, m_serial.LastError());
        return;
    }
    // The port ends a request at a pause of 3.5 characters, 20 ms at least; at low rates the
    // characters are longer than 20 ms.
    m_charMicros = SerialCharacterMicros(settings);
}

void CModbusSlaveSerial::ApplySettings()
{
    if (auto vars = ModbusSettingVarsOf(m_port); vars && ValidPort(m_port))
        m_settings.Load(*vars);
}

void CModbusSlaveSerial::ThreadProc()
{
    std::array<std::uint8_t, BUFFER_SIZE> chunk{};
    while (m_running) {
        long n = m_serial.Read(chunk, FIRST_BYTE_MS, &m_stop);
        if (n < 0) {
            // A line that fails (a device that went away) is tried again after a pause.
            if (m_stop.Wait(FIRST_BYTE_MS))
                break;
            continue;
        }
        if (n == 0)
            continue;
        SetFramingMode(m_framing.load());
        m_settings.ApplyTo(*this);
        Feed(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)));
        auto reply = Reply();
        if (reply.empty())
            continue;
        // A request that switches this very port off stops the slave during the delay: its
        // reply still goes out, after the whole delay, and then the slave ends.
        const auto due =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(REPLY_DELAY_MS);
        const bool stopping = m_stop.Wait(REPLY_DELAY_MS);
        if (stopping)
            std::this_thread::sleep_until(due);
        // Whole replies, however long they take on the line, with room for a slow reader.
        const int lineMs = static_cast<int>(reply.size() * m_charMicros.load() / 1000);
        if (!m_serial.Write(reply, 2 * lineMs + 1000))
            LogText(m_log, m_serial.LastError());
        if (stopping)
            break;
    }
}
