#include "net/adapter/AdapterCallbacks.h"

#include "core/links/NetLink.h"
#include "core/links/ServiceLinks.h"
#include "core/vars/IpAddressValidator.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The calls that reach the network services: the adapter, key, value name and variable number of
// each adapter write, and the DHCP server's restart or the setting handed to it.
class RecordingNetServices : public NullNetServices {
public:
    void WriteAdapterSetting(int adapter, const std::string& subkey, const std::string& valueName,
                             int number) override
    {
        calls.push_back(Write(adapter, subkey, valueName, number));
    }
    void ConfigureDhcpServer() override { calls.push_back("configure"); }
    void UpdateDhcpSetting(int number) override
    {
        calls.push_back("update " + std::to_string(number));
    }
    static std::string Write(int adapter, const std::string& subkey, const std::string& valueName,
                             int number)
    {
        return "write " + std::to_string(adapter) + " " + subkey + " " + valueName + " " +
               std::to_string(number);
    }
    std::vector<std::string> calls;
};

// Every adapter setting, with the DHCP server off and serving either adapter: each reaches its
// own adapter under its own key; only the served adapter's own address restarts the DHCP server,
// any other setting is handed over as it is (the server takes only its adapter's mask and gateway
// from it).
TEST(AdapterCallbacks, AdapterChangesReachTheDhcpServer)
{
    TempDevice device;
    RecordingNetServices net;
    ScopedLinks links([&](ServiceLinks& l) { l.net = &net; });
    const struct {
        VarId var;
        const char* value; // a text, or the choice for a choice
        int adapter;
        const char* subkey;
        const char* valueName;
        bool serverAddressFollows;
    } rows[] = {
        {Var::IPv4Address1, "10.1.0.1", 1, "Parms\\TcpIp", "IpAddress", true},
        {Var::IPv4Address2, "10.2.0.1", 2, "Parms\\TcpIp", "IpAddress", true},
        {Var::IPv4Subnetmask1, "255.255.0.0", 1, "Parms\\TcpIp", "Subnetmask", false},
        {Var::IPv4Subnetmask2, "255.0.0.0", 2, "Parms\\TcpIp", "Subnetmask", false},
        {Var::IPv4DefaultGateway1, "10.1.0.254", 1, "Parms\\TcpIp", "DefaultGateway", false},
        {Var::IPv4DefaultGateway2, "10.2.0.254", 2, "Parms\\TcpIp", "DefaultGateway", false},
        {Var::IPv4DNS1, "10.1.0.53", 1, "Parms\\TcpIp", "DNS", false},
        {Var::IPv4DNS2, "10.2.0.53", 2, "Parms\\TcpIp", "DNS", false},
        {Var::IPv4EnableDHCP1, "1", 1, "Parms\\TcpIp", "EnableDHCP", false},
        {Var::IPv4EnableDHCP2, "1", 2, "Parms\\TcpIp", "EnableDHCP", false},
        {Var::MacAddress2, "02-00-5E-10-20-30", 2, "Parms", "NetworkAddress", false},
    };
    for (int server = 0; server <= 2; ++server) {
        // Each pass starts from the defaults: a write of the value held runs no callback.
        ResetAllVarsToDefault();
        RegisterIpAddressValidators();
        RegisterAdapterCallbacks();
        SetU16(Var::InterfaceDhcpServer, static_cast<std::uint16_t>(server));
        for (const auto& r : rows) {
            const VarDescriptor& d = Desc(r.var);
            SCOPED_TRACE(std::string(d.name) + ", DHCP server on " + std::to_string(server));
            net.calls.clear();
            if (d.typeLetter == 'M')
                ASSERT_TRUE(VarDescriptor::SetU16(d, static_cast<std::uint16_t>(std::stoi(r.value)),
                                                  true, nullptr));
            else
                ASSERT_TRUE(VarDescriptor::SetText(d, r.value, true, nullptr));
            const std::string number = std::to_string(d.GetNumber());
            EXPECT_EQ(
                net.calls,
                (std::vector<std::string>{
                    RecordingNetServices::Write(r.adapter, r.subkey, r.valueName, d.GetNumber()),
                    r.serverAddressFollows && server == r.adapter ? "configure"
                                                                  : "update " + number}));
        }
    }
    ResetAllVarsToDefault();
}

} // namespace
