#include "net/dhcp/DhcpSettings.h"

#include "core/links/ServiceLinks.h"
#include "core/vars/IpAddressValidator.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/NetworkServices.h"
#include "net/dhcp/CDhcpServer.h"
#include "net/dhcp/DhcpServerCallbacks.h"
#include "tests/net/dhcp/DhcpTestSupport.h"
#include "tests/support/LogFollower.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

namespace {

int Number(VarId id)
{
    return Desc(id).GetNumber();
}

class DhcpSettingsTest : public ::testing::Test {
protected:
    DhcpSettingsTest()
    {
        ResetAllVarsToDefault();
        SetText(Var::IPv4Address1, "10.1.1.1");
        SetText(Var::IPv4Subnetmask1, "255.255.0.0");
        SetText(Var::IPv4DefaultGateway1, "10.1.1.254");
        SetText(Var::IPv4Address2, "192.168.20.2");
        SetText(Var::IPv4Subnetmask2, "255.255.255.0");
        SetText(Var::IPv4DefaultGateway2, "");
    }
    ~DhcpSettingsTest() override { ResetAllVarsToDefault(); }

    FakeProbe m_probe;
    CDhcpServer m_server{&m_probe};
};

TEST_F(DhcpSettingsTest, TheSelectedAdapterGivesAddressMaskAndGateway)
{
    const struct {
        std::uint16_t adapter;
        std::uint32_t own, mask, gateway;
    } cases[] = {
        {1, Ip("10.1.1.1"), Ip("255.255.0.0"), Ip("10.1.1.254")},
        {2, Ip("192.168.20.2"), Ip("255.255.255.0"), DHCP_ADDRESS_NONE},
        // Off: mask and gateway stay as they were.
        {0, DHCP_ADDRESS_NONE, Ip("255.255.255.0"), DHCP_ADDRESS_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.adapter);
        SetU16(Var::InterfaceDhcpServer, c.adapter);
        ApplyDhcpSettings(m_server);
        EXPECT_EQ(m_server.OwnAddress(), c.own);
        EXPECT_EQ(m_server.SubnetMask(), c.mask);
        EXPECT_EQ(m_server.Gateway(), c.gateway);
    }
}

TEST_F(DhcpSettingsTest, ServerSettingsAreConvertedFromTheirTexts)
{
    const struct {
        const char* name;
        const char* start;
        const char* dns;
        const char* domain;
        std::uint32_t poolStart, dnsServer;
        std::string serverDomain;
    } cases[] = {
        {"addresses", "192.168.20.100", "192.168.20.53", "abc", Ip("192.168.20.100"),
         Ip("192.168.20.53"), "abc"},
        {"empty", "", "", "", DHCP_ADDRESS_NONE, DHCP_ADDRESS_NONE, ""},
        {"not addresses", "192.168.20", "dns.example", "Domäne", DHCP_ADDRESS_NONE,
         DHCP_ADDRESS_NONE, "Dom\xE4ne"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetText(Var::DhcpServerAddressStart, c.start);
        SetText(Var::DhcpServerDNS, c.dns);
        SetText(Var::DhcpServerDomain, c.domain);
        SetU16(Var::DhcpServerLeaseTime, 77);
        SetU16(Var::DhcpServerAddressCount, 12);
        ApplyDhcpSettings(m_server);
        EXPECT_EQ(m_server.PoolStart(), c.poolStart);
        EXPECT_EQ(m_server.DnsServer(), c.dnsServer);
        EXPECT_EQ(m_server.Domain(), c.serverDomain);
        EXPECT_EQ(m_server.LeaseMinutes(), 77u);
        EXPECT_EQ(m_server.PoolSize(), 12u);
    }
}

TEST_F(DhcpSettingsTest, OneChangedSettingReplacesOnlyItsOwnValue)
{
    SetU16(Var::InterfaceDhcpServer, 2);
    ApplyDhcpSettings(m_server);
    // The mask of the adapter not served changes nothing.
    SetText(Var::IPv4Subnetmask1, "255.0.0.0");
    ApplyDhcpSetting(m_server, Number(Var::IPv4Subnetmask1));
    EXPECT_EQ(m_server.SubnetMask(), Ip("255.255.255.0"));
    SetText(Var::IPv4Subnetmask2, "255.255.254.0");
    SetText(Var::IPv4DefaultGateway2, "192.168.20.1");
    SetText(Var::DhcpServerDomain, "xyz");
    ApplyDhcpSetting(m_server, Number(Var::IPv4Subnetmask2));
    EXPECT_EQ(m_server.SubnetMask(), Ip("255.255.254.0"));
    EXPECT_EQ(m_server.Gateway(), DHCP_ADDRESS_NONE);
    EXPECT_EQ(m_server.Domain(), "");
    ApplyDhcpSetting(m_server, Number(Var::IPv4DefaultGateway2));
    EXPECT_EQ(m_server.Gateway(), Ip("192.168.20.1"));
    ApplyDhcpSetting(m_server, Number(Var::DhcpServerDomain));
    EXPECT_EQ(m_server.Domain(), "xyz");
    // The own address changes only by a restart.
    SetText(Var::IPv4Address2, "192.168.20.3");
    ApplyDhcpSetting(m_server, Number(Var::IPv4Address2));
    EXPECT_EQ(m_server.OwnAddress(), Ip("192.168.20.2"));
}

TEST_F(DhcpSettingsTest, ConfigureStartsTheServerOnlyWhenAnAdapterIsSelected)
{
    LogFollower log("dhcpd");
    NetworkServices services;
    services.ConfigureDhcpServer(); // without a server: nothing
    NetworkServices::Objects objects;
    objects.dhcp = &m_server;
    services.SetObjects(objects);
    SetU16(Var::InterfaceDhcpServer, 1);
    services.ConfigureDhcpServer();
    EXPECT_TRUE(m_server.IsRunning());
    EXPECT_EQ(m_server.OwnAddress(), Ip("10.1.1.1"));
    EXPECT_TRUE(log.WaitFor("DHCP Server started", std::chrono::seconds(30)));
    SetU16(Var::InterfaceDhcpServer, 0);
    services.ConfigureDhcpServer();
    EXPECT_FALSE(m_server.IsRunning());
    EXPECT_EQ(log.Count("DHCP Server stopped"), 1);
    SetText(Var::DhcpServerDomain, "lan");
    services.UpdateDhcpSetting(Number(Var::DhcpServerDomain));
    EXPECT_EQ(m_server.Domain(), "lan");
}

// A change of each server setting reaches the server through the links; the address settings
// keep refusing what is no address.
TEST_F(DhcpSettingsTest, ChangeCallbacksReplaceTheServersSettings)
{
    TempDevice device;
    RegisterIpAddressValidators();
    RegisterDhcpServerCallbacks();
    NetworkServices services;
    NetworkServices::Objects objects;
    objects.dhcp = &m_server;
    services.SetObjects(objects);
    ScopedLinks links([&](ServiceLinks& l) { l.net = &services; });
    auto text = [](VarTextId id, const char* value) {
        return VarDescriptor::SetText(Desc(id), value, true, nullptr);
    };
    auto number = [](VarU16Id id, std::uint16_t value) {
        return VarDescriptor::SetU16(Desc(id), value, true, nullptr);
    };
    EXPECT_TRUE(text(Var::DhcpServerDomain, "site"));
    EXPECT_TRUE(text(Var::DhcpServerDNS, "10.0.0.53"));
    EXPECT_TRUE(text(Var::DhcpServerAddressStart, "10.0.0.100"));
    EXPECT_TRUE(number(Var::DhcpServerLeaseTime, 60));
    EXPECT_TRUE(number(Var::DhcpServerAddressCount, 5));
    EXPECT_EQ(m_server.Domain(), "site");
    EXPECT_EQ(m_server.DnsServer(), Ip("10.0.0.53"));
    EXPECT_EQ(m_server.PoolStart(), Ip("10.0.0.100"));
    EXPECT_EQ(m_server.LeaseMinutes(), 60u);
    EXPECT_EQ(m_server.PoolSize(), 5u);
    EXPECT_FALSE(text(Var::DhcpServerAddressStart, "no address"));
    EXPECT_EQ(m_server.PoolStart(), Ip("10.0.0.100"));
    EXPECT_FALSE(m_server.IsRunning());
}

} // namespace
