/*
 * Carries changed port settings to the I/O board and the installed drivers. A change callback only
 * submits a job; the job reads the settings again when it runs, so it applies the values of that
 * moment. Each job works on a copy of the driver table taken under the lock, and the lock is free
 * again while the drivers are called. The start-up sending goes straight to the board and the DSfG
 * services, on the caller's thread.
 */
#include "fieldio/PortSettings.h"

#include "core/links/DsfgLink.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanIoBoard.h"
#include "platform/ServiceExecutor.h"

#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <utility>

namespace {

std::mutex g_driversLock; // guards g_drivers
PortDrivers g_drivers;

// Ports 0 to 6; MODBUS_TCP_PORT (99) lies outside, so ApplyPortSettings ignores it.
constexpr int PORTS = 7;

// ModbusID_<p>; port 3 has none.
constexpr std::array<std::optional<VarU16Id>, PORTS> MODBUS_ID = {
    Var::ModbusID_0, Var::ModbusID_1, Var::ModbusID_2, std::nullopt,
    Var::ModbusID_4, Var::ModbusID_5, Var::ModbusID_6};

struct Served {
    PortDriver* driver;
    bool matches; // the port's ComMode selects this driver
};

// The drivers that no longer match first, so that they have let go of the port when the one that
// matches opens it.
void UpdateInOrder(std::initializer_list<Served> drivers)
{
    // Two passes over the list. Port 2 going from mode 2 to mode 4: the first pass updates
    // modbusCan[2], the second kvqbus[0]. Drivers with equal matches keep their list order.
    for (bool matching : {false, true})
        for (const auto& d : drivers)
            if (d.driver && d.matches == matching)
                d.driver->Update();
}

void Call(PortDriver* driver, void (PortDriver::*operation)())
{
    if (driver)
        (driver->*operation)();
}

// Applies to ports 0 and 4 to 6; ApplyPortSettings tests ports 1 to 3 against mode numbers of
// their own.
bool IsModbusMode(int mode)
{
    return mode == 1 || mode == 2;
}

// Runs work on the installed executor, or at once without one.
void Submit(std::function<void()> work)
{
    // After the executor stopped (shut-down) the work is dropped: the drivers are going away.
    if (ServiceExecutor* executor = InstalledPortDrivers().executor)
        (void)executor->Post(std::move(work));
    else
        work();
}

// The port is a template argument because a callback gets no parameters, so each port has its own
// function.
template <int P> void OnLineSettingsChange()
{
    Submit([] { ApplyPortSettings(P); });
}

template <int P> void OnModbusAddressChange()
{
    Submit([] { ApplyModbusAddress(P); });
}

template <int P> void OnModbusSettingsChange()
{
    Submit([] { ApplyModbusSettings(P); });
}

void OnInterfaceModbusTcpIpChange()
{
    Submit([] {
        // Looked up when the job runs, so a driver installed after the change is still found.
        if (PortDriver* tcp = InstalledPortDrivers().modbusTcp)
            (void)tcp->Start();
    });
}

template <int P> void RegisterPortCallbacks()
{
    // One callback serves all three settings, since ApplyPortSettings reads and applies them
    // together.
    RegisterVarCallbacks(VarFamily::ComBaudrate[P], &OnLineSettingsChange<P>, nullptr);
    RegisterVarCallbacks(VarFamily::ComBits[P], &OnLineSettingsChange<P>, nullptr);
    RegisterVarCallbacks(VarFamily::ComMode[P], &OnLineSettingsChange<P>, nullptr);
}

template <int P>
void RegisterModbusCallbacks(VarU16Id id, VarU16Id textMode, VarU16Id regOffset, VarU16Id userList)
{
    // The address has its own callback because for ports 0 to 2 it must reach the board before the
    // slave; the other three settings are not sent to the board.
    RegisterVarCallbacks(id, &OnModbusAddressChange<P>, nullptr);
    RegisterVarCallbacks(textMode, &OnModbusSettingsChange<P>, nullptr);
    RegisterVarCallbacks(regOffset, &OnModbusSettingsChange<P>, nullptr);
    RegisterVarCallbacks(userList, &OnModbusSettingsChange<P>, nullptr);
}

} // namespace

void InstallPortDrivers(const PortDrivers& drivers)
{
    std::scoped_lock guard(g_driversLock);
    g_drivers = drivers;
}

PortDrivers InstalledPortDrivers()
{
    std::scoped_lock guard(g_driversLock);
    return g_drivers;
}

void ApplyPortSettings(int port)
{
    if (port < 0 || port >= PORTS)
        return;
    const PortDrivers d = InstalledPortDrivers();
    const int baud = GetU16(VarFamily::ComBaudrate[port]);
    const int bits = GetU16(VarFamily::ComBits[port]);
    const int mode = GetU16(VarFamily::ComMode[port]);
    // The board gets the new line settings before any driver of ports 0 to 3 is updated. The
    // result is dropped, so the drivers are updated even when sending fails.
    if (port <= 3)
        (void)CanIoSetLineSettings(port, baud, bits, mode);
    switch (port) {
    case 0:
        UpdateInOrder({{d.modbusCan[0], IsModbusMode(mode)}});
        break;
    case 1:
        UpdateInOrder({{d.modbusCan[1], false}, {d.wago, mode == 1}});
        break;
    case 2:
        UpdateInOrder({{d.modbusCan[2], mode == 2 || mode == 3}, {d.kvqbus[0], mode == 4}});
        break;
    case 3:
        UpdateInOrder({{d.kvqbus[1], mode == 2}});
        break;
    case 4:
        UpdateInOrder({{d.modbusSerial[0], IsModbusMode(mode)}});
        // Update goes by ComMode, so a device that stays open through a baud rate change takes the
        // new rate from ConfigurePort.
        if (IsModbusMode(mode))
            Call(d.modbusSerial[0], &PortDriver::ConfigurePort);
        break;
    case 5:
        UpdateInOrder({{d.modbusSerial[1], IsModbusMode(mode)}, {d.kvqbus[2], mode == 3}});
        (void)CanIoSetBaudDivisor(5, baud);
        // At most one of the two drivers is configured: modes 1 and 2 pick modbusSerial[1], mode 3
        // picks kvqbus[2], other modes none.
        if (IsModbusMode(mode))
            Call(d.modbusSerial[1], &PortDriver::ConfigurePort);
        else if (mode == 3)
            Call(d.kvqbus[2], &PortDriver::ConfigurePort);
        break;
    case 6:
        UpdateInOrder({{d.modbusSerial[2], IsModbusMode(mode)}});
        (void)CanIoSetBaudDivisor(6, baud);
        if (IsModbusMode(mode))
            Call(d.modbusSerial[2], &PortDriver::ConfigurePort);
        break;
    }
}

void ApplyModbusAddress(int port)
{
    const PortDrivers d = InstalledPortDrivers();
    if (port >= 0 && port <= 2) {
        // When sending fails, the slave and the coupler driver are not told, so they do not move
        // to an address the board was not given.
        if (!CanIoSetModbusAddress(port, GetU16(*MODBUS_ID[port])))
            return;
        Call(d.modbusCan[port], &PortDriver::ApplySettings);
        if (port == 1)
            Call(d.wago, &PortDriver::SetAddress);
    } else if (port >= 4 && port <= 6) {
        Call(d.modbusSerial[port - 4], &PortDriver::ApplySettings);
    }
}

void ApplyModbusSettings(int port)
{
    const PortDrivers d = InstalledPortDrivers();
    if (port == MODBUS_TCP_PORT) {
        Call(d.modbusTcp, &PortDriver::ApplySettings);
    } else if (port >= 0 && port <= 2) {
        Call(d.modbusCan[port], &PortDriver::ApplySettings);
        // Port 1 has both a slave and the coupler driver, so a changed text mode, offset or user
        // list also repeats SetAddress.
        if (port == 1)
            Call(d.wago, &PortDriver::SetAddress);
    } else if (port >= 4 && port <= 6) {
        Call(d.modbusSerial[port - 4], &PortDriver::ApplySettings);
    }
}

void SendStartupPortSettings()
{
    (void)CanIoSetInputSupply();
    (void)CanIoSetTempSensorMode();
    // Results are dropped here and below, so one failed send does not keep the later ones from
    // being tried.
    for (int port = 0; port <= 3; ++port)
        (void)CanIoSetLineSettings(port, GetU16(VarFamily::ComBaudrate[port]),
                                   GetU16(VarFamily::ComBits[port]),
                                   GetU16(VarFamily::ComMode[port]));
    // Ends at 2 because port 3's MODBUS_ID entry is empty and must not be dereferenced.
    for (int port = 0; port <= 2; ++port)
        (void)CanIoSetModbusAddress(port, GetU16(*MODBUS_ID[port]));
    DsfgServices& dsfg = TheDsfgServices();
    for (int bus = 0; bus <= 1; ++bus)
        (void)dsfg.CheckDsfgAddresses(true, bus, 'G', 0, 0, nullptr);
    dsfg.SendDsfgPresetCrcs();
    dsfg.SendDsfgStartOfDay();
}

void RegisterPortSettingsCallbacks()
{
    RegisterPortCallbacks<0>();
    RegisterPortCallbacks<1>();
    RegisterPortCallbacks<2>();
    RegisterPortCallbacks<3>();
    RegisterPortCallbacks<4>();
    RegisterPortCallbacks<5>();
    RegisterPortCallbacks<6>();
    RegisterModbusCallbacks<0>(Var::ModbusID_0, Var::ModbusTextMode_0, Var::ModbusRegOffset_0,
                               Var::ModbusUserList_0);
    RegisterModbusCallbacks<1>(Var::ModbusID_1, Var::ModbusTextMode_1, Var::ModbusRegOffset_1,
                               Var::ModbusUserList_1);
    RegisterModbusCallbacks<2>(Var::ModbusID_2, Var::ModbusTextMode_2, Var::ModbusRegOffset_2,
                               Var::ModbusUserList_2);
    RegisterModbusCallbacks<4>(Var::ModbusID_4, Var::ModbusTextMode_4, Var::ModbusRegOffset_4,
                               Var::ModbusUserList_4);
    RegisterModbusCallbacks<5>(Var::ModbusID_5, Var::ModbusTextMode_5, Var::ModbusRegOffset_5,
                               Var::ModbusUserList_5);
    RegisterModbusCallbacks<6>(Var::ModbusID_6, Var::ModbusTextMode_6, Var::ModbusRegOffset_6,
                               Var::ModbusUserList_6);
    // ModbusTcpID is registered here with the other settings, because ApplyModbusAddress does
    // nothing for port 99.
    for (VarU16Id id : {Var::ModbusTcpID, Var::ModbusTcpTextMode, Var::ModbusTcpUserList})
        RegisterVarCallbacks(id, &OnModbusSettingsChange<MODBUS_TCP_PORT>, nullptr);
    RegisterVarCallbacks(Var::InterfaceModbusTcpIp, &OnInterfaceModbusTcpIpChange, nullptr);
}
