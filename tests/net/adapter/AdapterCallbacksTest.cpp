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

// The calls that reach the network services, by name and variable number.
class RecordingNetServices : public NullNetServices {
public:
    void WriteAdapterSetting(int, const std::string&, const std::string&, int number) override
    {
        calls.push_back("write " + std::to_string(number));
    }
    void ConfigureDhcpServer() override { calls.push_back("configure"); }
    void UpdateDhcpSetting(int number) override
    {
        calls.push_back("update " + std::to_string(number));
    }
    std::vector<std::string> calls;
};

std::string Number(VarId id)
{
    return std::to_string(Desc(id).GetNumber());
}

// The served adapter's own address restarts the DHCP server; any other adapter setting is handed
// over as it is (the server takes only its adapter's mask and gateway from it).
TEST(AdapterCallbacks, AdapterChangesReachTheDhcpServer)
{
    TempDevice device;
    ResetAllVarsToDefault();
    RegisterIpAddressValidators();
    RegisterAdapterCallbacks();
    RecordingNetServices net;
    ScopedLinks links([&](ServiceLinks& l) { l.net = &net; });
    SetU16(Var::InterfaceDhcpServer, 2);
    const struct {
        VarTextId var;
        const char* value;
        std::vector<std::string> calls;
    } cases[] = {
        {Var::IPv4Address2, "192.168.20.3", {"write " + Number(Var::IPv4Address2), "configure"}},
        {Var::IPv4Address1,
         "192.168.21.1",
         {"write " + Number(Var::IPv4Address1), "update " + Number(Var::IPv4Address1)}},
        {Var::IPv4Subnetmask2,
         "255.255.0.0",
         {"write " + Number(Var::IPv4Subnetmask2), "update " + Number(Var::IPv4Subnetmask2)}},
        {Var::IPv4DefaultGateway2,
         "192.168.20.1",
         {"write " + Number(Var::IPv4DefaultGateway2),
          "update " + Number(Var::IPv4DefaultGateway2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Desc(c.var).name);
        net.calls.clear();
        ASSERT_TRUE(VarDescriptor::SetText(Desc(c.var), c.value, true, nullptr));
        EXPECT_EQ(net.calls, c.calls);
    }
    ResetAllVarsToDefault();
}

} // namespace
