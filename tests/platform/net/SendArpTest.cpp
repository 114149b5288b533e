#include "platform/net/SendArp.h"

#include "tests/support/NetnsLab.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <net/if.h>
#include <optional>
#include <vector>

namespace {

// A peer 10.94.0.2 with the hardware address 02:00:00:00:00:42 behind "arp-p" (10.94.0.1).
class SendArpNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!EnterOwnNetns())
            GTEST_SKIP() << "needs root for a network namespace with links of its own";
        m_peer = std::make_unique<NetnsPeer>("arp-p");
        ASSERT_TRUE(m_peer->Ok());
        ASSERT_TRUE(RunCommand({"ip", "addr", "add", "10.94.0.1/24", "dev", "arp-p"}));
        ASSERT_TRUE(m_peer->Run({"ip", "link", "set", "eth0", "address", "02:00:00:00:00:42"}));
        ASSERT_TRUE(m_peer->Run({"ip", "addr", "add", "10.94.0.2/24", "dev", "eth0"}));
        m_index = static_cast<int>(::if_nametoindex("arp-p"));
    }

    std::unique_ptr<NetnsPeer> m_peer;
    int m_index = 0;
};

struct ArpCase {
    const char* name;
    const char* target;
    std::size_t room;
    bool answered;
};

TEST_F(SendArpNet, AsksTheLinkAndWaitsAtMostTheTimeOut)
{
    const ArpCase cases[] = {
        {"holder answers", "10.94.0.2", 8, true},
        {"exactly room for the answer", "10.94.0.2", 6, true},
        {"no room for the answer", "10.94.0.2", 4, false},
        {"nobody holds it", "10.94.0.77", 8, false},
    };
    for (const ArpCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t hw[8] = {};
        std::size_t length = c.room;
        auto start = std::chrono::steady_clock::now();
        bool answered =
            SendARP(::inet_addr(c.target), ::inet_addr("10.94.0.1"), m_index, hw, length);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        EXPECT_EQ(answered, c.answered);
        if (c.answered) {
            const std::uint8_t expected[6] = {0x02, 0, 0, 0, 0, 0x42};
            EXPECT_EQ(length, 6u);
            EXPECT_EQ(0, std::memcmp(hw, expected, 6));
        } else {
            EXPECT_EQ(length, 0u);
        }
        if (std::string(c.target) == "10.94.0.77") {
            EXPECT_GE(ms, ARP_TIMEOUT_MS);
            EXPECT_LT(ms, 3 * ARP_TIMEOUT_MS);
        }
    }
}

// The reply of 10.94.0.2 at 02:00:00:00:00:42 to 10.94.0.1, and what the probe makes of it
// with one field changed.
TEST(ArpReplyHardware, TakesOnlyAnEthernetIpv4ReplyFromTheTarget)
{
    const std::vector<std::uint8_t> reply = {0x00, 0x01, 0x08, 0x00, 6,  4,  0x00, 0x02, 0x02, 0,
                                             0,    0,    0,    0x42, 10, 94, 0,    2,    2,    0,
                                             0,    0,    0,    1,    10, 94, 0,    1};
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
        bool taken;
    } cases[] = {
        {"the reply itself", 0, 0x00, true},
        {"hardware type IEEE 802", 1, 6, false},
        {"hardware type with a high byte", 0, 1, false},
        {"protocol IPv6", 2, 0x86, false},
        {"protocol low byte", 3, 0xDD, false},
        {"hardware address size 8", 4, 8, false},
        {"protocol address size 16", 5, 16, false},
        {"a request", 7, 1, false},
        {"operation with a high byte", 6, 1, false},
        {"another sender", 17, 77, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> packet = reply;
        packet[c.at] = c.value;
        const auto hardware = ArpReplyHardware(packet, ::inet_addr("10.94.0.2"));
        EXPECT_EQ(hardware.has_value(), c.taken);
        if (c.taken && hardware) {
            EXPECT_EQ(*hardware, (std::array<std::uint8_t, 6>{0x02, 0, 0, 0, 0, 0x42}));
        }
    }
    const std::vector<std::uint8_t> cut(reply.begin(), reply.end() - 1);
    EXPECT_FALSE(ArpReplyHardware(cut, ::inet_addr("10.94.0.2")));
}

} // namespace
