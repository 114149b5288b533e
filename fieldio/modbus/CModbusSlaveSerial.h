#pragma once

#include "core/links/ServiceObject.h"
#include "fieldio/PortSettings.h"
#include "fieldio/modbus/CModbusSlave.h"
#include "fieldio/modbus/ModbusSlaveSettings.h"
#include "platform/Thread.h"
#include "platform/WakeFd.h"
#include "platform/serial/SerialPort.h"

#include <atomic>
#include <cstdint>
#include <string>

// A Modbus slave on one of the controller's own serial ports (port 4 "COM2:", 5 "COM3:", 6
// "COM1:"), RTU or ASCII as the port's ComMode says (1 or 2; any other value stops it). A request
// is what arrives until the line pauses for 3.5 characters (20 ms at least); the reply goes out
// whole 100 ms after the request.
//
// Threads: Init, Update, ConfigurePort, ApplySettings and Shutdown from one thread at a time (the
// start-up thread or the service executor), never from the worker itself.
class CModbusSlaveSerial : public CModbusSlave, public PortDriver, public ServiceObject {
public:
    static constexpr int REPLY_DELAY_MS = 100;
    static constexpr int MIN_GAP_MS = 20;
    static constexpr int FIRST_BYTE_MS = 1000;

    CModbusSlaveSerial() = default;
    ~CModbusSlaveSerial() override;

    // Registers the log channel, takes the settings, then applies the port's settings (which
    // opens the port when its ComMode asks for this slave).
    void Init(int port, const std::string& deviceName, const std::string& instanceName);
    void Update() override;
    void ConfigurePort() override;
    void ApplySettings() override;
    void Shutdown() { Close(); }
    void Stop() override { Close(); }

    bool IsRunning() const { return m_thread.Running(); }

private:
    void Open();
    void Close();
    void ThreadProc();

    int m_port = -1;
    std::string m_device;
    int m_log = 0;
    bool m_reportedMissing = false;
    std::atomic<bool> m_running{false};
    std::atomic<ModbusFramingMode> m_framing{ModbusFramingMode::Rtu};
    std::atomic<int> m_charMicros{0};
    ModbusSlaveSettings m_settings;
    SerialPort m_serial;
    WakeFd m_stop;
    WorkerThread m_thread;
};
