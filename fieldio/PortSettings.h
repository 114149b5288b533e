#pragma once

#include <array>

class ServiceExecutor;

// A driver that serves one of the seven serial ports (Modbus slaves, telegram transmitters, the
// coupler driver) or the Modbus TCP slave, as the port settings see it. Each driver decides from
// its port's ComMode itself whether it runs; the calls below only tell it that a setting changed.
// The port settings call them on the service executor's thread (or on the start-up thread).
class PortDriver {
public:
    virtual ~PortDriver() = default;
    // Opens or closes the driver as its port's ComMode now says.
    virtual void Update() {}
    // Applies the port's line settings to the open device; nothing while closed.
    virtual void ConfigurePort() {}
    // Takes the port's Modbus settings (address, text mode, offset, user list).
    virtual void ApplySettings() {}
    // Takes the coupler address (the coupler driver only).
    virtual void SetAddress() {}
    // (Re)starts the TCP slave; true when it runs.
    virtual bool Start() { return false; }
};

// The drivers of the ports, by port index. A null entry is a driver that is not there (yet): it
// is skipped.
struct PortDrivers {
    std::array<PortDriver*, 3> modbusCan{};    // ports 0, 1, 2: "Modbus (COM1)" .. "Modbus (COM3)"
    std::array<PortDriver*, 3> modbusSerial{}; // ports 4, 5, 6
    std::array<PortDriver*, 3> kvqbus{};       // "Kvqbus (COM3)", "Kvqbus (COM4)", port 5's
    PortDriver* wago = nullptr;                // port 1
    PortDriver* modbusTcp = nullptr;           // "port" 99
    ServiceExecutor* executor = nullptr;       // runs the change callbacks' work; none: at once
};

// Installs the drivers the functions below use (the application, as it creates and deletes
// them; tests). Every driver named must outlive its installation, and no job that uses it may be
// queued on the executor when it is replaced.
void InstallPortDrivers(const PortDrivers& drivers);
PortDrivers InstalledPortDrivers();

// The port index whose settings are applied to the Modbus TCP slave.
inline constexpr int MODBUS_TCP_PORT = 99;

// Carries port 0..6's baud rate, format and ComMode to the I/O board and its drivers. The drivers
// that no longer match the port's ComMode are updated (closed) before the one that does (opened),
// so a device held "not shared" by one driver is free when the next one opens it.
void ApplyPortSettings(int port);
// Sends port 0..2's ModbusID to the board and, once sent, hands it to the port's slave (and for
// port 1 to the coupler driver); ports 4..6: the serial slave takes it. Other ports: nothing.
void ApplyModbusAddress(int port);
// The Modbus settings of port 0, 1, 2, 4, 5, 6 or MODBUS_TCP_PORT to its slave (port 1 also the
// coupler driver). Other ports: nothing.
void ApplyModbusSettings(int port);
// Once near the end of start-up, with the CAN driver running: the board's input supply and sensor
// mode, the line settings of ports 0..3, the Modbus addresses of ports 0..2, then the DSfG bus
// addresses of both buses, the preset checksums and the start of the gas day.
void SendStartupPortSettings();

// Registers the change callbacks of ComBaudrate_<p>, ComBits_<p>, ComMode_<p>, ModbusID_<p>,
// ModbusTextMode_<p>, ModbusRegOffset_<p>, ModbusUserList_<p>, the three TCP settings and
// InterfaceModbusTcpIp. Each hands its work to the installed executor. Once at start-up, before
// other threads run.
void RegisterPortSettingsCallbacks();
