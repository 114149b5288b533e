/*
 * Checks what AdapterSettings writes, applies and restarts, with a recording backend and recording
 * services in place of the system. A test puts values into the global variables, calls the
 * settings object, then reads back registry entries, the digits in backend.applied and the letters
 * in services.restarts. The settings reach the backend through a plain function, so the fixture
 * publishes its own backend in a global pointer that is valid only while the fixture lives. The
 * link checks also depend on order, since a rising edge is judged against the status the previous
 * call left behind.
 */
#include "net/adapter/AdapterSettings.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/files/Registry.h"
#include "platform/net/AdapterBackend.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

// An adapter backend that records what it applies; its state comes from the test.
class FakeAdapterBackend : public AdapterBackend {
public:
    bool Apply(int adapter) override
    {
        // One digit per call keeps number and order in a single string: "212" is adapter 2, then
        // 1, then 2. A failing apply is recorded as well.
        applied += std::to_string(adapter);
        return applyWorks;
    }
    std::optional<int> OperationalState(int adapter) override { return state[adapter]; }
    std::optional<std::string> MacAddress(int adapter) override
    {
        ++macReads;
        return mac[adapter];
    }
    std::optional<std::string> PresentAddress(int adapter) override { return present[adapter]; }
    std::string HostAddress(int) override { return {}; }
    std::string LastError() const override { return {}; }

    std::string applied;
    bool applyWorks = true;
    std::map<int, std::optional<int>> state;
    std::map<int, std::optional<std::string>> mac;
    std::map<int, std::optional<std::string>> present;
    int macReads = 0;
};

FakeAdapterBackend* g_backend = nullptr;

// A plain function cannot capture the fixture, hence the global. It dereferences without a check,
// so it may be called only between the fixture's constructor body and its destructor.
AdapterBackend& TheFake()
{
    return *g_backend;
}

// Services that record their restarts as "M" (Modbus TCP), "W" (web) and "D" (DFU link).
class FakeServices : public AdapterServiceControl {
public:
    bool Exists(AdapterService service) override { return exists.at(Letter(service)); }
    bool IsRunning(AdapterService service) override { return running.at(Letter(service)); }
    // Restarting does not set running, so a stopped service stays stopped for the next link check
    // unless the test changes it.
    void Restart(AdapterService service) override { restarts += Letter(service); }

    static char Letter(AdapterService service)
    {
        return service == AdapterService::ModbusTcp   ? 'M'
               : service == AdapterService::WebServer ? 'W'
                                                      : 'D';
    }

    std::map<char, bool> exists{{'M', true}, {'W', true}, {'D', true}};
    std::map<char, bool> running{{'M', true}, {'W', true}, {'D', true}};
    std::string restarts;
};

class AdapterSettingsTest : public ::testing::Test {
protected:
    AdapterSettingsTest()
    {
        ResetAllVarsToDefault();
        // settings is already constructed here, as members come before the constructor body, so
        // its constructor must not call TheFake: the pointer would still be null.
        g_backend = &backend;
    }
    ~AdapterSettingsTest() override { g_backend = nullptr; }

    // Modbus TCP, web server and DFU link on the given adapters (0 off, 3 both).
    void Select(std::uint16_t modbus, std::uint16_t web, std::uint16_t dfue)
    {
        SetU16(Var::InterfaceModbusTcpIp, modbus);
        SetU16(Var::InterfaceWebserver, web);
        SetU16(Var::InterfaceDSfGDfue, dfue);
    }
    void Write(int adapter, const char* subkey, const char* valueName, VarId var)
    {
        // Passes the variable's number, not a value: the value to store must already be in the
        // variable.
        settings.WriteAdapterSetting(adapter, subkey, valueName, Desc(var).GetNumber());
    }

    TempDevice device;
    FakeAdapterBackend backend;
    FakeServices services;
    AdapterSettings settings{services, &TheFake};
};

} // namespace

TEST_F(AdapterSettingsTest, SettingsAreStoredByTypeUnderTheAdapterKeysThenApplied)
{
    SetText(Var::IPv4Subnetmask2, "255.255.0.0");
    SetU16(Var::IPv4EnableDHCP1, 1);
    SetText(Var::MacAddress2, "02-00-5E-10-00-02");
    Write(2, "Parms\\TcpIp", "Subnetmask", Var::IPv4Subnetmask2);
    Write(1, "Parms\\TcpIp", "EnableDHCP", Var::IPv4EnableDHCP1);
    Write(2, "Parms", "NetworkAddress", Var::MacAddress2);
    // Neither this write nor the next one reaches the backend, which is why the expected string
    // ends after the third digit.
    Write(3, "Parms\\TcpIp", "IpAddress", Var::IPv4Address1); // no such adapter
    Write(1, "Parms\\TcpIp", "IpAddress", Var::NtpStatus);    // a number: not written
    EXPECT_EQ(backend.applied, "212");

    Registry& registry = Registry::Instance();
    // The entry type follows the setting: an address or mask is a multi-string, the DHCP switch a
    // DWORD and the MAC a plain string. Adapter 1 is stored under ETHNETA1, adapter 2 under
    // EXTLAN1.
    EXPECT_EQ(registry.GetMultiString("Comm\\EXTLAN1\\Parms\\TcpIp", "Subnetmask"),
              std::vector<std::string>{"255.255.0.0"});
    EXPECT_EQ(registry.GetDword("Comm\\ETHNETA1\\Parms\\TcpIp", "EnableDHCP"), 1u);
    EXPECT_EQ(registry.GetType("Comm\\EXTLAN1\\Parms", "NetworkAddress"), Registry::Type::String);
    EXPECT_EQ(registry.GetString("Comm\\EXTLAN1\\Parms", "NetworkAddress"), "02-00-5E-10-00-02");
    EXPECT_FALSE(registry.KeyExists("Comm\\\\Parms\\TcpIp"));

    // The flushed file holds them.
    Registry reopened;
    // A second Registry object has nothing in memory, so a value found here must have reached the
    // file.
    ASSERT_TRUE(reopened.Open(device.Root() / "registry.json"));
    EXPECT_EQ(reopened.GetDword("Comm\\ETHNETA1\\Parms\\TcpIp", "EnableDHCP"), 1u);
}

TEST_F(AdapterSettingsTest, AnAddressChangeRestartsExactlyTheServicesOfItsAdapter)
{
    // A restart needs three things together: the value name is IpAddress, the apply worked, and
    // the service is selected for exactly this adapter. With 2, 1, 2 a LAN-2 address restarts
    // Modbus TCP and the DFU link, "MD". Selection 3, both adapters, restarts nothing.
    struct Case {
        const char* name;
        int adapter;
        VarId var;
        const char* valueName;
        std::uint16_t modbus, web, dfue;
        bool applyWorks;
        const char* restarts;
    } cases[] = {
        {"LAN-1 address, all on LAN-1", 1, Var::IPv4Address1, "IpAddress", 1, 1, 1, true, "MWD"},
        {"LAN-2 address, mixed", 2, Var::IPv4Address2, "IpAddress", 2, 1, 2, true, "MD"},
        {"LAN-2 address, all on both", 2, Var::IPv4Address2, "IpAddress", 3, 3, 3, true, ""},
        {"LAN-2 address, off", 2, Var::IPv4Address2, "IpAddress", 0, 2, 0, true, "W"},
        {"LAN-2 mask", 2, Var::IPv4Subnetmask2, "Subnetmask", 2, 2, 2, true, ""},
        {"LAN-1 gateway", 1, Var::IPv4DefaultGateway1, "DefaultGateway", 1, 1, 1, true, ""},
        {"not applied", 1, Var::IPv4Address1, "IpAddress", 1, 1, 1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Select(c.modbus, c.web, c.dfue);
        backend.applyWorks = c.applyWorks;
        services.restarts.clear();
        Write(c.adapter, "Parms\\TcpIp", c.valueName, c.var);
        EXPECT_EQ(services.restarts, c.restarts);
    }
    // A service whose object does not exist is not restarted.
    backend.applyWorks = true;
    Select(2, 2, 2);
    services.exists['W'] = false;
    services.restarts.clear();
    Write(2, "Parms\\TcpIp", "IpAddress", Var::IPv4Address2);
    EXPECT_EQ(services.restarts, "MD");
}

TEST_F(AdapterSettingsTest, TheStartUpWriteStoresBothAddressesAndTheLan2Mac)
{
    settings.WriteAdapterAddresses();
    EXPECT_EQ(backend.applied, "122");
    Registry& registry = Registry::Instance();
    EXPECT_EQ(registry.GetMultiString("Comm\\ETHNETA1\\Parms\\TcpIp", "IpAddress"),
              std::vector<std::string>{GetText(Var::IPv4Address1)});
    EXPECT_EQ(registry.GetMultiString("Comm\\EXTLAN1\\Parms\\TcpIp", "IpAddress"),
              std::vector<std::string>{GetText(Var::IPv4Address2)});
    EXPECT_EQ(registry.GetString("Comm\\EXTLAN1\\Parms", "NetworkAddress"),
              GetText(Var::MacAddress2));
    // What a new folder's registry lacks comes from the settings; what it holds stays.
    EXPECT_EQ(registry.GetMultiString("Comm\\EXTLAN1\\Parms\\TcpIp", "Subnetmask"),
              std::vector<std::string>{GetText(Var::IPv4Subnetmask2)});
    EXPECT_EQ(registry.GetDword("Comm\\ETHNETA1\\Parms\\TcpIp", "EnableDHCP"), 0u);
    // A gateway that differs from the setting is planted, so the second start-up write would show
    // an overwrite.
    ASSERT_TRUE(
        registry.SetMultiString("Comm\\ETHNETA1\\Parms\\TcpIp", "DefaultGateway", {"10.1.1.1"}));
    settings.WriteAdapterAddresses();
    EXPECT_EQ(registry.GetMultiString("Comm\\ETHNETA1\\Parms\\TcpIp", "DefaultGateway"),
              std::vector<std::string>{"10.1.1.1"});
}

TEST_F(AdapterSettingsTest, TheMacIsReadUntilFoundAndDhcpAddressesWhileDhcpIsOn)
{
    // DHCP is off on both adapters after the reset, so the text "kept" must survive although
    // adapter 1 has a present address. The MAC does not depend on DHCP and reads "Not found" until
    // there is one.
    backend.mac[1] = std::nullopt;
    backend.present[1] = "10.0.0.7";
    backend.present[2] = std::nullopt;
    SetText(Var::IPv4AddressFromDHCP1, "kept");
    SetText(Var::IPv4AddressFromDHCP2, "kept");
    settings.ReadAdapterAddresses();
    EXPECT_EQ(GetText(Var::MacAddress1), "Not found");
    EXPECT_EQ(GetText(Var::IPv4AddressFromDHCP1), "kept");

    backend.mac[1] = "02-00-5E-10-00-01";
    SetU16(Var::IPv4EnableDHCP1, 1);
    SetU16(Var::IPv4EnableDHCP2, 1);
    settings.ReadAdapterAddresses();
    EXPECT_EQ(GetText(Var::MacAddress1), "02-00-5E-10-00-01");
    EXPECT_EQ(GetText(Var::IPv4AddressFromDHCP1), "10.0.0.7");
    EXPECT_EQ(GetText(Var::IPv4AddressFromDHCP2), "Not found");

    // Read once, never again, and never changed afterwards.
    backend.mac[1] = "02-00-5E-99-99-99";
    const int reads = backend.macReads;
    settings.ReadAdapterAddresses();
    EXPECT_EQ(backend.macReads, reads);
    EXPECT_EQ(GetText(Var::MacAddress1), "02-00-5E-10-00-01");
}

TEST_F(AdapterSettingsTest, ALinkThatComesUpStartsItsStoppedServicesOnce)
{
    Select(2, 3, 1); // Modbus on LAN-2, web on both, DFU link on LAN-1
    services.running = {{'M', false}, {'W', false}, {'D', false}};
    // Status 5 is up. A service is restarted when a link goes from another status to 5, it is
    // selected there and it is not running. nullopt keeps the last status, so LAN-2 returning at 5
    // is no edge. In "both up" the links rise from 3 and 2, and the web server on both is still
    // restarted once.
    struct Step {
        const char* name;
        std::optional<int> lan1, lan2;
        std::uint16_t status1, status2;
        const char* restarts;
    } steps[] = {
        {"both down", 2, 2, 2, 2, ""},
        {"LAN-2 comes up", 2, 5, 2, 5, "WM"},
        {"LAN-2 stays up", 2, 5, 2, 5, ""},
        {"LAN-2 vanishes: kept", 2, std::nullopt, 2, 5, ""},
        {"LAN-2 is back, still up: no new rising edge", 2, 5, 2, 5, ""},
        {"LAN-1 connecting", 3, 2, 3, 2, ""},
        {"both up", 5, 5, 5, 5, "WMD"},
        {"LAN-1 unknown to the system", std::nullopt, 5, 5, 5, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        backend.state[1] = s.lan1;
        backend.state[2] = s.lan2;
        services.restarts.clear();
        settings.WatchAdapterLinks();
        EXPECT_EQ(GetU16(Var::EthStatus1), s.status1);
        EXPECT_EQ(GetU16(Var::EthStatus2), s.status2);
        EXPECT_EQ(services.restarts, s.restarts);
    }
    // Running services are left alone when a link comes up.
    services.running = {{'M', true}, {'W', false}, {'D', true}};
    // Down and up again makes a fresh edge on LAN-1. The web server, selected for both, is stopped
    // and restarts; the DFU link on LAN-1 runs and is left.
    backend.state[1] = 2;
    settings.WatchAdapterLinks();
    backend.state[1] = 5;
    services.restarts.clear();
    settings.WatchAdapterLinks();
    EXPECT_EQ(services.restarts, "W");
}
