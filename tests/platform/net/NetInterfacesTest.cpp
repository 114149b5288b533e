#include "platform/net/NetInterfaces.h"

#include "tests/support/NetnsLab.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

namespace {

bool Lists(const std::vector<NetInterface>& list, const char* name, const char* address)
{
    for (const NetInterface& n : list)
        if (n.name == name && n.address == ::inet_addr(address))
            return true;
    return false;
}

} // namespace

// Only interfaces that are up carry addresses the program may use: an address on a link that is
// down is neither listed nor found.
TEST(NetInterfaces, AnAddressOnALinkThatIsDownIsNotCounted)
{
    if (!EnterOwnNetns())
        GTEST_SKIP() << "needs root for a network namespace with links of its own";
    ASSERT_TRUE(
        RunCommand({"ip", "link", "add", "nif-up", "type", "veth", "peer", "name", "nif-down"}));
    ASSERT_TRUE(RunCommand({"ip", "addr", "add", "10.96.0.1/24", "dev", "nif-up"}));
    ASSERT_TRUE(RunCommand({"ip", "addr", "add", "10.96.1.1/16", "dev", "nif-down"}));
    ASSERT_TRUE(RunCommand({"ip", "link", "set", "nif-up", "up"}));

    const std::vector<NetInterface> list = ListIPv4Interfaces();
    EXPECT_TRUE(Lists(list, "lo", "127.0.0.1"));
    EXPECT_TRUE(Lists(list, "nif-up", "10.96.0.1"));
    EXPECT_FALSE(Lists(list, "nif-down", "10.96.1.1"));

    const auto up = FindInterfaceByAddress(::inet_addr("10.96.0.1"));
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->name, "nif-up");
    EXPECT_EQ(up->index, static_cast<int>(::if_nametoindex("nif-up")));
    EXPECT_EQ(up->mask, ::inet_addr("255.255.255.0"));
    EXPECT_FALSE(FindInterfaceByAddress(::inet_addr("10.96.1.1")).has_value());
    EXPECT_TRUE(RunCommand({"ip", "link", "del", "nif-up"}));
}
