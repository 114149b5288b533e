#include "app/SettingCallbacks.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

enum class Hook { Change, Validate };

struct Entry {
    std::string name;
    Hook hook;
};

void Add(std::vector<Entry>& out, const std::string& name, Hook hook = Hook::Change)
{
    out.push_back({name, hook});
}

// name_0 .. name_<count - 1>.
void AddFamily(std::vector<Entry>& out, const std::string& stem, int count,
               Hook hook = Hook::Change)
{
    for (int i = 0; i < count; ++i)
        Add(out, stem + "_" + std::to_string(i), hook);
}

// The network services' settings that carry a change callback.
std::vector<std::string> NetworkSettings()
{
    std::vector<std::string> names;
    for (const char* stem :
         {"IPv4Address", "IPv4Subnetmask", "IPv4DefaultGateway", "IPv4DNS", "IPv4EnableDHCP"})
        for (const char* adapter : {"1", "2"})
            names.push_back(std::string(stem) + adapter);
    for (const char* name :
         {"MacAddress2", "InterfaceWebserver", "ArchivePassword", "InterfaceDhcpServer",
          "DhcpServerLeaseTime", "DhcpServerAddressCount", "DhcpServerDomain", "DhcpServerDNS",
          "DhcpServerAddressStart", "RemoteControlInterface", "RemoteControlPort"})
        names.push_back(name);
    return names;
}

// The thirteen bus-address settings of each DSfG instance.
std::vector<std::string> DsfgAddressSettings()
{
    std::vector<std::string> names;
    for (const char* instance : {"DSfG1", "DSfG2"}) {
        const std::string i = instance;
        for (const char* kind : {"AdrG", "AdrR", "AdrW"})
            for (int k = 0; k < 4; ++k)
                names.push_back(i + kind + "_" + std::to_string(k));
        names.push_back(i + "AdrD");
        names.push_back(i + "GCInstanz");
    }
    return names;
}

// Every setting that carries a change or validation callback, with the hook it needs. Settings
// whose change does nothing (ColumnMode, ColumnEnable_0 .. ColumnEnable_2, ScreensaverTime) have
// none.
std::vector<Entry> SettingsWithCallbacks()
{
    std::vector<Entry> e;
    // Commands.
    for (const char* name :
         {"DeleteEventLog", "DeleteParaLog", "DeleteAllArchives", "DeleteAnaArchives",
          "DeleteDayArchives", "DeleteMonArchives", "MessMethDownload", "MessMethUpload",
          "SignNeuerSchluessel", "AlarmQuit", "CalcSim"})
        Add(e, name);
    Add(e, "DeleteParaLog", Hook::Validate);
    Add(e, "SignNeuerSchluessel", Hook::Validate);
    // Derived settings.
    for (const char* name : {"PnSelect", "TbSelect", "TnSelect", "UnitHs", "SetSim", "LogParameter",
                             "KVQBusTestModus"})
        Add(e, name);
    AddFamily(e, "CalGasSetValue", 20);
    // Outputs in test mode.
    for (const char* name : {"TestDOMode", "TestDO", "TestAlarmk", "TestWarnk", "FixedValve"})
        Add(e, name);
    // Selections of variable numbers.
    AddFamily(e, "UserArchivModReg", 20);
    AddFamily(e, "IOutSelect", 4);
    AddFamily(e, "WagoAOSelect", 16);
    // Ports and Modbus.
    for (int p = 0; p <= 6; ++p) {
        const std::string n = std::to_string(p);
        Add(e, "ComBaudrate_" + n);
        Add(e, "ComBits_" + n);
        Add(e, "ComMode_" + n);
        if (p == 3)
            continue;
        for (const char* stem :
             {"ModbusID_", "ModbusTextMode_", "ModbusRegOffset_", "ModbusUserList_"})
            Add(e, stem + n);
    }
    for (const char* name :
         {"ModbusTcpID", "ModbusTcpTextMode", "ModbusTcpUserList", "InterfaceModbusTcpIp"})
        Add(e, name);
    // I/O board.
    Add(e, "TempSensorType_0");
    AddFamily(e, "IInSupply", 8);
    for (const char* stem : {"IInCalLow", "IInCalHigh"})
        AddFamily(e, stem, 8);
    for (const char* stem : {"IOutCalLow", "IOutCalHigh"})
        AddFamily(e, stem, 4);
    for (const char* stem : {"TempCalLow100", "TempCalHigh100", "TempCalLow500", "TempCalHigh500"})
        AddFamily(e, stem, 2);
    // Analysis and calibration schedule.
    Add(e, "GCMode", Hook::Validate);
    for (const char* name : {"CalMode", "CalSpan", "CalHour", "CpIPAddress"})
        Add(e, name);
    for (const char* name : {"CalStartCount", "CalMaxCount", "RefMaxCount"})
        Add(e, name, Hook::Validate);
    // Time.
    for (const char* name : {"SetLocalTime", "TimeZone", "DaylightSaving", "TimeSyncMode"})
        Add(e, name);
    Add(e, "TimeZone", Hook::Validate);
    Add(e, "DaylightSaving", Hook::Validate);
    // A time the program clock cannot be moved to is refused before it is stored.
    Add(e, "SetLocalTime", Hook::Validate);
    // Operator interface.
    for (const char* name : {"Language", "LanguageToggle", "UserLevel", "Codewort"})
        Add(e, name);
    // A code word try waits out the pause after a wrong one.
    Add(e, "Codewort", Hook::Validate);
    Add(e, "PrinterFrequencyMG", Hook::Validate);
    // Network services.
    for (const std::string& name : NetworkSettings())
        Add(e, name);
    Add(e, "RemoteControlPort", Hook::Validate);
    // DSfG interface.
    for (const std::string& name : DsfgAddressSettings()) {
        Add(e, name);
        // A duplicate address is refused (the analyser kind is no address).
        if (name.find("GCInstanz") == std::string::npos)
            Add(e, name, Hook::Validate);
    }
    AddFamily(e, "DSfGPresetCrc12", 4);
    Add(e, "StartOfDay");
    Add(e, "InterfaceDSfGDfue");
    // The keys are loaded again for the new method.
    Add(e, "SignMethodik");
    // Text validators.
    for (const char* name :
         {"CpIPAddress", "IPv4Address1", "IPv4Subnetmask1", "IPv4DefaultGateway1", "IPv4DNS1",
          "IPv4Address2", "IPv4Subnetmask2", "IPv4DefaultGateway2", "IPv4DNS2", "NtpTimeServer",
          "DhcpServerAddressStart", "DhcpServerDNS", "MacAddress2", "DSfG1Password",
          "DSfG2Password", "DSfGLoginname"})
        Add(e, name, Hook::Validate);
    return e;
}

const char* HookName(Hook hook)
{
    return hook == Hook::Change ? "change" : "validation";
}

} // namespace

TEST(SettingCallbacks, EverySettingHasItsCallback)
{
    RegisterSettingCallbacks({});
    for (const Entry& e : SettingsWithCallbacks()) {
        SCOPED_TRACE(e.name + " (" + HookName(e.hook) + ")");
        const VarDescriptor* var = FindVarByName(e.name);
        ASSERT_NE(var, nullptr) << "no such variable";
        const bool present =
            e.hook == Hook::Change ? var->OnChange() != nullptr : var->OnValidate() != nullptr;
        EXPECT_TRUE(present) << "the callback is not registered";
    }
}

// Nothing else carries a callback: a callback on an unlisted setting is either missing from the
// table above or registered on the wrong variable.
TEST(SettingCallbacks, NoOtherSettingHasACallback)
{
    RegisterSettingCallbacks({});
    std::set<std::pair<std::string, Hook>> listed;
    for (const Entry& e : SettingsWithCallbacks())
        listed.insert({e.name, e.hook});
    for (const VarDescriptor& var : GetVarList()) {
        if (var.OnChange() != nullptr) {
            EXPECT_EQ(listed.count({var.GetName(), Hook::Change}), 1u) << var.GetName();
        }
        if (var.OnValidate() != nullptr) {
            EXPECT_EQ(listed.count({var.GetName(), Hook::Validate}), 1u) << var.GetName();
        }
    }
}

// A write of the value a setting holds runs no change callback; only these act on every write:
// the clock set to the time written, the code word entered once more, the output test and the
// fixed valve applied again.
TEST(SettingCallbacks, OnlyTheCommandsActOnAWriteOfTheValueHeld)
{
    RegisterSettingCallbacks({});
    const std::set<std::string> commands = {"SetLocalTime", "Codewort",  "TestDOMode", "TestDO",
                                            "TestAlarmk",   "TestWarnk", "FixedValve"};
    std::set<std::string> found;
    for (const VarDescriptor& var : GetVarList())
        if (var.IsCommand())
            found.insert(var.GetName());
    EXPECT_EQ(found, commands);
}

// Each service the application lends answers the settings that ask for it, and only those.
TEST(SettingCallbacks, EachServiceAnswersItsOwnSettings)
{
    TempDevice device;
    std::string calls;
    SettingServices services;
    services.analyserLink.setAddress = [&calls](const std::string& address, std::uint32_t) {
        calls += "address " + address;
    };
    services.analyserLink.sendMethod = [&calls] {
        calls += "method";
        return true;
    };
    services.runState.applyValveOutputs = [&calls] { calls += "valves"; };
    services.runState.computeNextCalibrationTime = [&calls] { calls += "schedule"; };
    services.calculateTestGas = [&calls] { calls += "test gas"; };
    RegisterSettingCallbacks(services);

    struct Case {
        VarU16Id setting;
        std::uint16_t value;
        const char* calls;
    } cases[] = {
        {Var::FixedValve, 5, "valves"},       {Var::CalMode, 3, "schedule"},
        {Var::CalSpan, 2, "schedule"},        {Var::CalHour, 4, "schedule"},
        {Var::MessMethDownload, 1, "method"}, {Var::CalcSim, 1, "test gas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Desc(c.setting).GetName());
        calls.clear();
        SetU16(c.setting, c.value);
        Desc(c.setting).OnChange()();
        EXPECT_EQ(calls, c.calls);
    }
    calls.clear();
    SetText(Var::CpIPAddress, "127.0.0.2");
    Desc(Var::CpIPAddress).OnChange()();
    EXPECT_EQ(calls, "address 127.0.0.2");

    RegisterSettingCallbacks({});
}
