/*
 * Serves Modbus requests on one serial port, in RTU or ASCII framing as the port's mode selects.
 * Update opens or closes the port, and a worker reads chunks, feeds them to the slave base and
 * writes back what it answers. Settings pass from the applying thread to the worker through
 * members that TakeSettings copies before each chunk, so a new unit address needs no restart. Line
 * speed and character format go straight to the open port through ConfigurePort instead.
 */
#include "fieldio/CModbusSlaveSerial.h"

#include "core/CDataLock.h"
#include "core/log/DiagnosticLog.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <algorithm>
#include <array>

namespace {

// The position is the stored baud setting, so the order must stay: index 6 gives 19200.
constexpr int BAUD_RATES[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

struct Framing {
    int dataBits;
    SerialParity parity;
    int stopBits;
};
// Indexed by the stored frame setting; index 4 gives 7 data bits, even parity and 1 stop bit.
constexpr Framing FORMATS[] = {
    {8, SerialParity::None, 1}, {8, SerialParity::Even, 1}, {8, SerialParity::Odd, 1},
    {7, SerialParity::None, 1}, {7, SerialParity::Even, 1}, {7, SerialParity::Odd, 1},
    {8, SerialParity::None, 2}, {8, SerialParity::Even, 2}, {8, SerialParity::Odd, 2},
    {7, SerialParity::None, 2}, {7, SerialParity::Even, 2}, {7, SerialParity::Odd, 2},
};

struct ModbusVars {
    VarU16Id id, textMode, regOffset, userList;
};
// Ports 4, 5, 6.
constexpr ModbusVars MODBUS_VARS[] = {
    {Var::ModbusID_4, Var::ModbusTextMode_4, Var::ModbusRegOffset_4, Var::ModbusUserList_4},
    {Var::ModbusID_5, Var::ModbusTextMode_5, Var::ModbusRegOffset_5, Var::ModbusUserList_5},
    {Var::ModbusID_6, Var::ModbusTextMode_6, Var::ModbusRegOffset_6, Var::ModbusUserList_6},
};

// Keeps port - 4 within the three rows of MODBUS_VARS.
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
    // Changing between modes 1 and 2 leaves the worker running; it takes the new framing with its
    // next chunk.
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
    // Without a valid stop event Close could not wake the worker.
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
    // Close leaves the event set; a new worker would otherwise stop at its first wait.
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
    // The worker uses the port until it has ended, so the join comes before the port is closed.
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
        // Both indexes are read under one lock so that they belong to the same setting.
        CDataLock lock;
        baudIndex = GetU16(VarFamily::ComBaudrate[m_port]);
        formatIndex = GetU16(VarFamily::ComBits[m_port]);
    }
    // An unknown index leaves the line as it was.
    if (baudIndex >= std::size(BAUD_RATES) || formatIndex >= std::size(FORMATS))
        return;
    const Framing& f = FORMATS[formatIndex];
    SerialLineSettings settings{BAUD_RATES[baudIndex], f.dataBits, f.parity, f.stopBits};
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
    if (!ValidPort(m_port))
        return;
    const ModbusVars& v = MODBUS_VARS[m_port - 4];
    m_unit = static_cast<std::uint8_t>(GetU16(v.id));
    m_textMode = GetU16(v.textMode) == 1;
    m_offset = GetU16(v.regOffset);
    const bool userList = GetU16(v.userList) == 1;
    m_userList = userList;
    if (userList)
        (void)LoadUserRegisterList();
}

void CModbusSlaveSerial::TakeSettings()
{
    SetFramingMode(m_framing.load());
    SetUnitAddress(m_unit.load());
    SetTextMode(m_textMode.load());
    SetRegisterOffset(m_offset.load());
    SetUserList(m_userList.load());
}

void CModbusSlaveSerial::ThreadProc()
{
    std::array<std::uint8_t, BUFFER_SIZE> chunk{};
    while (m_running) {
        // A negative result is a failure and 0 means no data; after 0 the loop condition looks for
        // a stop.
        long n = m_serial.Read(chunk, FIRST_BYTE_MS, &m_stop);
        if (n < 0) {
            // A line that fails (a device that went away) is tried again after a pause.
            if (m_stop.Wait(FIRST_BYTE_MS))
                break;
            continue;
        }
        if (n == 0)
            continue;
        TakeSettings();
        Feed(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)));
        auto reply = Reply();
        if (reply.empty())
            continue;
        if (m_stop.Wait(REPLY_DELAY_MS))
            break;
        // Whole replies, however long they take on the line, with room for a slow reader.
        const int lineMs = static_cast<int>(reply.size() * m_charMicros.load() / 1000);
        // At 1000 microseconds a character, a 200-byte reply takes 200 ms and may use 2 x 200 +
        // 1000 = 1400 ms.
        if (!m_serial.Write(reply, 2 * lineMs + 1000))
            LogText(m_log, m_serial.LastError());
    }
}
