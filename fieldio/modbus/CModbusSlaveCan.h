#pragma once

#include "core/links/ServiceObject.h"
#include "fieldio/PortSettings.h"
#include "fieldio/modbus/CModbusSlave.h"
#include "fieldio/modbus/ModbusSlaveSettings.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <string>

// A Modbus slave on an I/O-board channel (port 0, 1 or 2); the board frames the line, the slave
// sees bare requests. Runs while port 0's ComMode is 1 or 2, port 2's is 2 or 3; port 1's never.
// On each wake it serves every message queued; each reply goes out 100 ms after its request.
//
// Threads: Init, Update, ApplySettings and Shutdown from one thread at a time (the start-up thread
// or the service executor), never from the worker itself.
class CModbusSlaveCan : public CModbusSlave, public PortDriver, public ServiceObject {
public:
    static constexpr int REPLY_DELAY_MS = 100;
    static constexpr int SETTLE_MS = 1000;

    CModbusSlaveCan();
    ~CModbusSlaveCan() override;

    void Init(int port, const std::string& instanceName);
    void Update() override;
    void ApplySettings() override;
    void Shutdown() { Close(); }
    void Stop() override { Close(); }

    bool IsRunning() const { return m_thread.Running(); }

private:
    bool ShouldRun() const;
    void Open();
    void Close();
    void ThreadProc();

    int m_port = -1;
    int m_log = 0;
    std::atomic<bool> m_running{false};
    ModbusSlaveSettings m_settings;
    Event m_received{Event::Reset::Auto};
    Event m_stop{Event::Reset::Manual};
    WorkerThread m_thread;
};
