#include "platform/net/SendArp.h"

#include "tests/support/NetnsLab.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <net/if.h>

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

} // namespace
