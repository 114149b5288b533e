/*
 * Tests the address pool of CDhcpServer without datagrams: AllocateAddress is called with a wish
 * and a hardware address, and the lease it returns, or none, is checked. FakeProbe answers echo
 * and ARP, and FakeClock supplies the time, so hold and lease times pass by advancing the clock.
 * An allocation by itself is only an offer; a test makes it an acknowledged lease by setting
 * ackedAt, which switches the lease from the short offer hold to the full lease time.
 */
#include "core/SystemHelpers.h"
#include "net/dhcp/CDhcpServer.h"
#include "platform/Clock.h"
#include "tests/net/dhcp/DhcpTestSupport.h"
#include "tests/support/LogFollower.h"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr std::int64_t START_MS = 1'800'000'000'000; // 2027

struct Mac {
    std::uint8_t b[6];
};

Mac Client(int n)
{
    // The number is cut to one byte, so clients differ only in the last byte and n must stay
    // within 0 to 255.
    return Mac{{0x02, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(n)}};
}

class PoolTest : public ::testing::Test {
protected:
    PoolTest()
        : m_server(&m_probe)
    {
        m_server.SetPoolStart(Ip("192.168.20.100"));
        m_server.SetPoolSize(10);
        m_server.SetLeaseMinutes(2880);
    }
    std::string Offer(int client, const char* wanted = "0.0.0.0")
    {
        const Mac m = Client(client);
        DhcpLease* lease = m_server.AllocateAddress(Ip(wanted), m.b, 6);
        if (!lease)
            return "none";
        return FormatIPv4(lease->address);
    }
    void Ack(int client)
    {
        const Mac m = Client(client);
        // The client must have been offered an address first, since the lease is used without a
        // null check.
        m_server.FindLeaseByMac(m.b, 6)->ackedAt = m_clock.UtcSeconds();
    }

    FakeClock m_clock{START_MS};
    // Declared before the server so that the fake clock is in use when the server is built and
    // stays until after it is destroyed.
    ScopedClock m_useClock{m_clock};
    FakeProbe m_probe;
    CDhcpServer m_server;
    LogFollower m_log{"dhcpd"};
};

TEST(NextHostAddress, SkipsHostParts255And0)
{
    const struct {
        const char* address;
        std::uint32_t next;
    } cases[] = {
        {"10.1.1.1", 0x0A010102},   {"10.1.1.253", 0x0A0101FE},   {"10.1.1.254", 0x0A010201},
        {"10.1.1.255", 0x0A010201}, {"10.1.255.254", 0x0A020001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(NextHostAddress(Ip(c.address)), c.next);
    }
}

TEST(FormatHardwareAddress, UpperCasePairsOfAtMost16Bytes)
{
    const std::uint8_t hw[20] = {0x0a, 0xbc, 0x00, 0xff, 0x12, 0x34, 1,  2,  3,  4,
                                 5,    6,    7,    8,    9,    10,   11, 12, 13, 14};
    EXPECT_STREQ(FormatHardwareAddress(hw, 6, ':'), "0A:BC:00:FF:12:34");
    EXPECT_STREQ(FormatHardwareAddress(hw, 2, '-'), "0A-BC");
    EXPECT_STREQ(FormatHardwareAddress(hw, 0, ':'), "");
    // Twenty bytes are asked for, but the text stops after the sixteenth, whose value 10 prints as
    // 0A.
    EXPECT_STREQ(FormatHardwareAddress(hw, 20, ':'),
                 "0A:BC:00:FF:12:34:01:02:03:04:05:06:07:08:09:0A");
}

TEST_F(PoolTest, HandsOutFromTheStartAndRefillsTheFirstGap)
{
    EXPECT_EQ(Offer(1), "192.168.20.100");
    EXPECT_EQ(Offer(2), "192.168.20.101");
    // The same client asking again keeps its lease.
    EXPECT_EQ(Offer(1), "192.168.20.100");
    EXPECT_EQ(Offer(1, "192.168.20.100"), "192.168.20.100");
    const Mac first = Client(1);
    m_server.DeleteLease(m_server.FindLeaseByMac(first.b, 6));
    EXPECT_EQ(Offer(3), "192.168.20.100");
    EXPECT_EQ(m_server.LeaseCount(), 2u);
}

TEST_F(PoolTest, APoolAcrossAByteBoundaryEndsAtItsLastAddress)
{
    m_server.SetPoolStart(Ip("10.1.1.253"));
    const char* expected[] = {"10.1.1.253", "10.1.1.254", "10.1.2.1", "10.1.2.2", "10.1.2.3",
                              "10.1.2.4",   "10.1.2.5",   "10.1.2.6", "none",     "none"};
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Offer(i + 1), expected[i]);
    }
}

TEST_F(PoolTest, LeasesLeftBelowANewPoolDoNotMakeDuplicates)
{
    m_server.SetPoolStart(Ip("192.168.20.10"));
    EXPECT_EQ(Offer(1), "192.168.20.10");
    m_server.SetPoolStart(Ip("192.168.20.100"));
    // Client 1's lease at .10 still exists but must not use up one of the three places.
    m_server.SetPoolSize(3);
    std::set<std::string> given;
    for (int client = 2; client <= 4; ++client)
        given.insert(Offer(client));
    EXPECT_EQ(given, (std::set<std::string>{"192.168.20.100", "192.168.20.101", "192.168.20.102"}));
    // The pool is full: the old lease outside it does not stand in for an address.
    EXPECT_EQ(Offer(5), "none");
}

struct OtherLeaseCase {
    const char* name;
    bool acked;
    std::int64_t laterSeconds;
    const char* newcomer;
    // What the newcomer asks for, in a pool of this many addresses (the first one leased).
    const char* wanted = "0.0.0.0";
    std::uint32_t poolSize = 1;
};

TEST_F(PoolTest, AnotherClientsLeaseIsGivenAwayOnlyWhenExpiredAndOldEnough)
{
    // Both limits are inclusive: an offer holds through second 120 and an acknowledged lease
    // through second 172800 (2880 * 60), and one second more gives the address away. With two
    // addresses, a wish for a leased one is answered with the free .101 instead.
    const OtherLeaseCase cases[] = {
        {"full pool, offered, not acknowledged, at once", false, 0, "none"},
        {"full pool, offered, not acknowledged, after 120 s", false, 120, "none"},
        {"full pool, offered, not acknowledged, after 121 s", false, 121, "192.168.20.100"},
        {"full pool, acknowledged, within the lease time", true, 2880 * 60, "none"},
        {"full pool, acknowledged, lease time over", true, 2880 * 60 + 1, "192.168.20.100"},
        {"asked for, acknowledged, within the lease time", true, 2880 * 60, "192.168.20.101",
         "192.168.20.100", 2},
        {"asked for, acknowledged, lease time over", true, 2880 * 60 + 1, "192.168.20.100",
         "192.168.20.100", 2},
    };
    for (const OtherLeaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProbe probe;
        // No lease time is set, so the expected seconds rest on a default of 2880 minutes.
        CDhcpServer server(&probe);
        server.SetPoolStart(Ip("192.168.20.100"));
        server.SetPoolSize(c.poolSize);
        const Mac a = Client(1), b = Client(2);
        ASSERT_NE(server.AllocateAddress(0, a.b, 6), nullptr);
        if (c.acked)
            server.FindLeaseByMac(a.b, 6)->ackedAt = m_clock.UtcSeconds();
        m_clock.Advance(c.laterSeconds * 1000);
        DhcpLease* lease = server.AllocateAddress(Ip(c.wanted), b.b, 6);
        EXPECT_EQ(lease ? FormatIPv4(lease->address) : "none", c.newcomer);
    }
}

TEST_F(PoolTest, AnAddressThatAnswersIsHeldForOneLeaseTime)
{
    m_probe.ping[Ip("192.168.20.100")] = 3;
    EXPECT_EQ(Offer(1), "192.168.20.101");
    EXPECT_EQ(m_log.Count("Suppress pingable address 192.168.20.100"), 1);
    bool expired = true;
    DhcpLease* held = m_server.FindLeaseByAddress(Ip("192.168.20.100"), expired);
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(expired);
    // A held address is stored as a lease whose owner is the all-ones hardware address.
    EXPECT_STREQ(FormatHardwareAddress(held->hwAddress, 6, ':'), "FF:FF:FF:FF:FF:FF");
    // Silent from now on, it is still held until the lease time is over.
    m_probe.ping.clear();
    EXPECT_EQ(Offer(2), "192.168.20.102");
    m_clock.Advance((2880 * 60 + 1) * 1000LL);
    // The three places .100 to .102 are all occupied now, so client 3 can be served only by taking
    // over an expired entry.
    m_server.SetPoolSize(3);
    EXPECT_EQ(Offer(3), "192.168.20.100");
}

TEST_F(PoolTest, EveryClientsAllocationEndsWhenEveryAddressAnswers)
{
    // The same address marks held entries, so a search by hardware address could take them for
    // this client's lease and probe for ever.
    const Mac allOnes{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    for (const Mac& client : {allOnes, Client(1)}) {
        SCOPED_TRACE(FormatHardwareAddress(client.b, 6, ':'));
        FakeProbe probe;
        probe.pingAll = 4;
        probe.answerLimit = 100;
        CDhcpServer server(&probe);
        server.SetPoolStart(Ip("192.168.20.100"));
        server.SetPoolSize(10);
        EXPECT_EQ(server.AllocateAddress(Ip("192.168.20.105"), client.b, 6), nullptr);
        EXPECT_EQ(probe.pings, 10); // one answered echo per address of the pool
        EXPECT_EQ(server.FindLeaseByMac(client.b, 6), nullptr);
    }
}

TEST_F(PoolTest, ALeaseOutsideTheCurrentPoolIsDroppedForAPoolAddress)
{
    EXPECT_EQ(Offer(1), "192.168.20.100");
    Ack(1);
    m_server.SetPoolStart(Ip("192.168.20.150"));
    EXPECT_EQ(Offer(1, "192.168.20.100"), "192.168.20.150");
    EXPECT_EQ(m_server.LeaseCount(), 1u);
    bool expired = false;
    EXPECT_EQ(m_server.FindLeaseByAddress(Ip("192.168.20.100"), expired), nullptr);
}

TEST_F(PoolTest, WhenNoEchoCanBeSentEveryAddressIsHeldAndNothingOffered)
{
    // An echo that fails to go out proves nothing about the address, so it is held like one that
    // answered.
    m_probe.pingAll = ICMP_ACCESS_DENIED;
    EXPECT_EQ(Offer(1), "none");
    EXPECT_EQ(m_probe.pings, 10); // one refused echo per address, then the pool is full
    EXPECT_EQ(m_server.LeaseCount(), 10u);
}

TEST_F(PoolTest, ThreeSilentEchoesMakeAnAddressFreeForAWhile)
{
    EXPECT_EQ(Offer(1), "192.168.20.100");
    EXPECT_EQ(m_probe.pings, 3);
    // The client repeating itself within the offer hold is not made to wait for a new probe.
    m_clock.Advance(120'000);
    // Three silent echoes settle one address. At 120 s the offer still holds and the count stays
    // 3; the later request comes after the hold and costs three more.
    EXPECT_EQ(Offer(1), "192.168.20.100");
    EXPECT_EQ(m_probe.pings, 3);
    m_clock.Advance(121'000);
    EXPECT_EQ(Offer(1), "192.168.20.100");
    EXPECT_EQ(m_probe.pings, 6);
    // Another client is probed for its own address.
    EXPECT_EQ(Offer(2), "192.168.20.101");
    EXPECT_EQ(m_probe.pings, 9);
}

TEST_F(PoolTest, AClientAnsweringArpForItsAddressGetsItWithoutEcho)
{
    const Mac m = Client(7);
    // An ARP answer with the client's own hardware address settles the matter before an echo is
    // sent.
    m_probe.arp[Ip("192.168.20.100")] = {m.b, m.b + 6};
    m_probe.ping[Ip("192.168.20.100")] = 2; // it answers echo too: it is the client itself
    EXPECT_EQ(Offer(7), "192.168.20.100");
    EXPECT_EQ(m_probe.pings, 0);
    EXPECT_EQ(m_log.Count("Client 02:00:00:00:00:07 requested own IP-Address 192.168.20.100"), 1);
}

TEST_F(PoolTest, AClientWantingAnotherPoolAddressLeavesItsOldOne)
{
    EXPECT_EQ(Offer(1), "192.168.20.100");
    EXPECT_EQ(Offer(1, "192.168.20.105"), "192.168.20.105");
    EXPECT_EQ(m_server.LeaseCount(), 1u);
    // Outside the pool, a wish is not granted: the client keeps what it has.
    EXPECT_EQ(Offer(1, "192.168.20.200"), "192.168.20.105");
}

} // namespace
