#pragma once

#include "core/vars/VarId.h"
#include "fieldio/modbus/CModbusSlave.h"

#include <atomic>
#include <cstdint>
#include <optional>

// The variables that hold one slave's Modbus settings.
struct ModbusSettingVars {
    VarU16Id id;
    VarU16Id textMode;
    std::optional<VarU16Id> regOffset; // none for the TCP slave
    VarU16Id userList;
};

// Port 0, 1, 2, 4, 5 or 6 and the TCP slave (MODBUS_TCP_PORT); none for another port.
std::optional<ModbusSettingVars> ModbusSettingVarsOf(int port);

// A slave's settings as last applied: written by whichever thread applies a settings change,
// taken by the slave's worker before each request (each field is one atomic store).
class ModbusSlaveSettings {
public:
    // Reads the variables; when the user list is on, brings the shared list up to date.
    void Load(const ModbusSettingVars& vars);
    // Hands the settings to the engine; the worker thread, before each request.
    void ApplyTo(CModbusSlave& slave) const;

private:
    std::atomic<std::uint8_t> m_unit{1};
    std::atomic<bool> m_textMode{false};
    std::atomic<std::uint16_t> m_offset{0};
    std::atomic<bool> m_userList{false};
};
