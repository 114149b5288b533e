#include "app/FirewallRule.h"

#include "platform/files/Registry.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(FirewallRule, AddWritesTheValuesInOrderAndDeleteRemovesThem)
{
    TempDevice dev;
    auto& reg = Registry::Instance();
    ASSERT_TRUE(AddFirewallRule(4831));
    std::string key = "Comm\\Firewall\\Rules\\AllowInboundPort4831";
    EXPECT_EQ(reg.ValueNames(key), (std::vector<std::string>{"Mask", "Flags", "Port", "Protocol",
                                                             "PrivateHost", "Description"}));
    EXPECT_EQ(reg.GetDword(key, "Mask"), 36u);
    EXPECT_EQ(reg.GetDword(key, "Flags"), 10u);
    EXPECT_EQ(reg.GetDword(key, "Port"), 4831u);
    EXPECT_EQ(reg.GetDword(key, "Protocol"), 6u);
    EXPECT_EQ(reg.GetBinary(key, "PrivateHost"), (std::vector<std::uint8_t>{2}));
    EXPECT_EQ(reg.GetString(key, "Description"), "Allow inbound TCP traffic on port 4831");

    // The file holds it too.
    reg.Reset();
    ASSERT_TRUE(reg.Open(dev.Root() / "registry.json"));
    EXPECT_TRUE(reg.KeyExists(key));

    EXPECT_TRUE(DeleteFirewallRule(4831));
    EXPECT_FALSE(reg.KeyExists(key));
    EXPECT_TRUE(DeleteFirewallRule(4831)); // a missing rule is no fault
    reg.Reset();
    ASSERT_TRUE(reg.Open(dev.Root() / "registry.json"));
    EXPECT_FALSE(reg.KeyExists(key));
}

// The rule's key is the port's decimal text appended to one name, so rules whose ports share
// leading digits sit side by side: deleting one leaves the others.
TEST(FirewallRule, DeleteLeavesTheRulesOfOtherPorts)
{
    struct Case {
        std::vector<int> added;
        int deleted;
        std::vector<int> kept;
    } cases[] = {
        {{80, 8080}, 80, {8080}},
        {{80, 8080}, 8080, {80}},
        {{80}, 8, {80}},
        {{4831, 48310, 483}, 4831, {483, 48310}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deleted);
        TempDevice dev;
        for (int port : c.added)
            ASSERT_TRUE(AddFirewallRule(port));
        EXPECT_TRUE(DeleteFirewallRule(c.deleted));
        auto& reg = Registry::Instance();
        EXPECT_FALSE(reg.KeyExists(FirewallRuleKey(c.deleted)));
        for (int port : c.kept) {
            EXPECT_TRUE(reg.KeyExists(FirewallRuleKey(port))) << port;
            EXPECT_EQ(reg.GetDword(FirewallRuleKey(port), "Port"), static_cast<unsigned>(port));
        }
        EXPECT_EQ(reg.SubKeys("Comm\\Firewall\\Rules").size(), c.kept.size());
    }
}

// A registry file that cannot be written fails adding and deleting alike, naming the file.
TEST(FirewallRule, AnUnwritableRegistryFileFailsBoth)
{
    TempDevice dev;
    ASSERT_TRUE(AddFirewallRule(80));
    const std::filesystem::path file = dev.Root() / "registry.json";
    ASSERT_TRUE(std::filesystem::remove(file));
    ASSERT_TRUE(std::filesystem::create_directory(file));
    EXPECT_FALSE(DeleteFirewallRule(80));
    EXPECT_FALSE(AddFirewallRule(81));
    EXPECT_NE(Registry::Instance().LastError().find(file.string()), std::string::npos)
        << Registry::Instance().LastError();
}
