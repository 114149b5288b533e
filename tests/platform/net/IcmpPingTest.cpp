#include "platform/net/IcmpPing.h"

#include "tests/support/NetnsLab.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::uint32_t Addr(const char* text)
{
    return ::inet_addr(text);
}

TEST(InternetChecksum, FollowsTheWorkedExampleAndChecksAMessageHoldingIt)
{
    const std::uint8_t words[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(InternetChecksum(words, sizeof words), 0x220d);
    // An odd last byte counts as the high byte of a word.
    const std::uint8_t odd[] = {0x00, 0x01, 0xf2};
    EXPECT_EQ(InternetChecksum(odd, sizeof odd), static_cast<std::uint16_t>(~0xf201));

    std::uint8_t request[ICMP_ECHO_REQUEST_SIZE];
    BuildIcmpEchoRequest(request, 0x0102, 0xA1B2C3D4);
    EXPECT_EQ(InternetChecksum(request, sizeof request), 0);
    const std::uint8_t head[] = {8,    0, request[2], request[3], 0xD8, 0x00, 0x02,
                                 0x01, 0, 0xD4,       0xC3,       0xB2, 0xA1, 0x20};
    EXPECT_EQ(0, std::memcmp(request, head, sizeof head));
    EXPECT_EQ(request[44], 0x3F);
}

// A router peer behind "icmp-r" (10.95.0.2) answers itself, refuses 10.97.0.0/16 with a prohibit
// route, drops 10.98.0.0/16 silently and sends 10.96.0.0/16 back to us.
class IcmpPingNet : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!EnterOwnNetns())
            return;
        s_router = new NetnsPeer("icmp-r");
        s_ready = s_router->Ok() &&
                  RunCommand({"ip", "addr", "add", "10.95.0.1/24", "dev", "icmp-r"}) &&
                  s_router->Run({"ip", "addr", "add", "10.95.0.2/24", "dev", "eth0"}) &&
                  s_router->Run({"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}) &&
                  s_router->Run({"sysctl", "-q", "-w", "net.ipv4.icmp_ratelimit=0"}) &&
                  // The host's overall ICMP budget too: the test beside this one reports
                  // unreachable addresses as fast as it can.
                  s_router->Run({"sysctl", "-q", "-w", "net.ipv4.icmp_msgs_per_sec=1000000"}) &&
                  s_router->Run({"sysctl", "-q", "-w", "net.ipv4.icmp_msgs_burst=1000000"}) &&
                  s_router->Run({"ip", "route", "add", "prohibit", "10.97.0.0/16"}) &&
                  s_router->Run({"ip", "route", "add", "blackhole", "10.98.0.0/16"}) &&
                  s_router->Run({"ip", "route", "add", "10.96.0.0/16", "via", "10.95.0.1"});
        for (const char* net : {"10.96.0.0/16", "10.97.0.0/16", "10.98.0.0/16"})
            s_ready = s_ready && RunCommand({"ip", "route", "add", net, "via", "10.95.0.2"});
        // Root's group may open the datagram socket here, as a device could be configured.
        std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647\n";
    }
    static void TearDownTestSuite()
    {
        delete s_router;
        s_router = nullptr;
    }
    void SetUp() override
    {
        if (!s_ready)
            GTEST_SKIP() << "needs root for a network namespace with links of its own";
    }

    static inline NetnsPeer* s_router = nullptr;
    static inline bool s_ready = false;
};

struct PingCase {
    const char* name;
    const char* target;
    int ttl; // 0: none given
    int expected;
};

const PingCase PING_CASES[] = {
    {"answering host", "10.95.0.2", 0, 1},
    {"loopback", "127.0.0.1", 0, 1},
    {"prohibit route on the router", "10.97.1.1", 0, ICMP_UNREACHABLE},
    {"time-to-live used up at the router", "10.96.0.9", 1, ICMP_TIME_EXCEEDED},
    {"nobody there", "10.98.0.77", 0, ICMP_TIMEOUT},
};

TEST_F(IcmpPingNet, ResultsOnBothSocketKinds)
{
    for (IcmpSocketKind kind : {IcmpSocketKind::Raw, IcmpSocketKind::Datagram}) {
        for (const PingCase& c : PING_CASES) {
            SCOPED_TRACE(std::string(c.name) +
                         (kind == IcmpSocketKind::Raw ? " (raw)" : " (datagram)"));
            int ttl = c.ttl;
            // Answers and errors get time to come on a busy machine; only silence is waited out.
            const int timeoutMs = c.expected == ICMP_TIMEOUT ? 500 : 3000;
            auto start = std::chrono::steady_clock::now();
            int r = IcmpPing(Addr(c.target), timeoutMs, c.ttl ? &ttl : nullptr, nullptr, kind);
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
            // A router may drop an error report (its kernel limits them, also across the
            // namespaces of the tests running beside this one): a lost one is asked for again.
            for (int again = 0;
                 again < 2 && c.expected < 0 && c.expected != ICMP_TIMEOUT && r == ICMP_TIMEOUT;
                 ++again) {
                ttl = c.ttl;
                r = IcmpPing(Addr(c.target), timeoutMs, c.ttl ? &ttl : nullptr, nullptr, kind);
            }
            if (c.expected > 0) {
                EXPECT_GE(r, 1);
                EXPECT_LT(r, timeoutMs);
            } else {
                EXPECT_EQ(r, c.expected);
            }
            if (c.expected == ICMP_TIMEOUT) {
                EXPECT_GE(ms, 500);
            }
        }
    }
}

TEST_F(IcmpPingNet, TimeToLiveOfTheReplyIsReported)
{
    for (IcmpSocketKind kind : {IcmpSocketKind::Raw, IcmpSocketKind::Datagram}) {
        int ttl = 7;
        EXPECT_GE(IcmpPing(Addr("10.95.0.2"), 3000, &ttl, nullptr, kind), 1);
        EXPECT_EQ(ttl, 64); // the peer's default, one hop away
    }
}

// A raw socket sees every ICMP message of the host: replies and reports about other pings must
// not end the wait for an address nobody holds.
TEST_F(IcmpPingNet, OtherTrafficDoesNotAnswerForTheTarget)
{
    std::atomic<bool> done{false};
    std::thread noise([&] {
        while (!done.load()) {
            (void)IcmpPing(Addr("10.95.0.2"), 200, nullptr, nullptr, IcmpSocketKind::Raw);
            (void)IcmpPing(Addr("10.97.1.1"), 200, nullptr, nullptr, IcmpSocketKind::Raw);
        }
    });
    int results[3];
    for (int& r : results)
        r = IcmpPing(Addr("10.98.0.77"), 300, nullptr, nullptr, IcmpSocketKind::Raw);
    done = true;
    noise.join();
    for (int r : results)
        EXPECT_EQ(r, ICMP_TIMEOUT);
}

// An ICMP message "from" source to this host, as if a router or the target had sent it.
void Forge(std::uint32_t source, const std::vector<std::uint8_t>& icmp)
{
    std::vector<std::uint8_t> packet(20 + icmp.size());
    packet[0] = 0x45;
    packet[2] = static_cast<std::uint8_t>(packet.size() >> 8);
    packet[3] = static_cast<std::uint8_t>(packet.size());
    packet[8] = 64;
    packet[9] = 1;
    std::memcpy(&packet[12], &source, 4);
    const std::uint32_t local = Addr("127.0.0.1");
    std::memcpy(&packet[16], &local, 4);
    std::memcpy(&packet[20], icmp.data(), icmp.size());
    const std::uint16_t sum = InternetChecksum(&packet[20], icmp.size());
    packet[22] = static_cast<std::uint8_t>(sum >> 8);
    packet[23] = static_cast<std::uint8_t>(sum);
    int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = local;
    (void)!::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to);
    ::close(fd);
}

// An unreachable report quoting an echo request to destination with the given numbers.
std::vector<std::uint8_t> ReportAbout(std::uint32_t destination, std::uint16_t sequence,
                                      std::uint8_t type = 3)
{
    std::vector<std::uint8_t> m = {type, 1, 0, 0, 0, 0, 0, 0};
    std::uint8_t quoted[28] = {0x45, 0, 0, 45, 0, 0, 0, 0, 64, 1};
    const std::uint32_t self = Addr("10.95.0.1");
    std::memcpy(&quoted[12], &self, 4);
    std::memcpy(&quoted[16], &destination, 4);
    quoted[20] = 8;
    quoted[24] = 0xD8;
    quoted[26] = static_cast<std::uint8_t>(sequence);
    quoted[27] = static_cast<std::uint8_t>(sequence >> 8);
    m.insert(m.end(), quoted, quoted + sizeof quoted);
    return m;
}

// Messages that look like answers but are not about this call's request: a late report about an
// earlier request to the target, a report about a request elsewhere, a reply with another
// sequence number. None ends the wait.
TEST_F(IcmpPingNet, AnswersAboutOtherRequestsAreSkipped)
{
    const std::uint32_t target = Addr("10.98.0.77");
    std::uint8_t reply[ICMP_ECHO_REQUEST_SIZE];
    BuildIcmpEchoRequest(reply, 0, 0);
    reply[0] = 0;
    const struct {
        const char* name;
        std::uint32_t source;
        std::vector<std::uint8_t> message;
    } cases[] = {
        {"unreachable, earlier request", Addr("10.95.0.2"), ReportAbout(target, 0)},
        {"time exceeded, earlier request", Addr("10.95.0.2"), ReportAbout(target, 0, 11)},
        {"unreachable, other destination", Addr("10.95.0.2"), ReportAbout(Addr("10.98.0.78"), 0)},
        {"reply with another sequence number", target, {reply, reply + sizeof reply}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> done{false};
        std::thread forger([&] {
            while (!done.load()) {
                Forge(c.source, c.message);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const int r = IcmpPing(target, 300, nullptr, nullptr, IcmpSocketKind::Raw);
        done = true;
        forger.join();
        EXPECT_EQ(r, ICMP_TIMEOUT);
    }
}

// Watches the link "icmp-r" for echo requests leaving this host; open before the request goes.
// (Only a socket for every protocol sees what leaves.)
class RequestSniffer {
public:
    RequestSniffer()
        : m_fd(::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL)))
    {
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_protocol = htons(ETH_P_ALL);
        link.sll_ifindex = static_cast<int>(::if_nametoindex("icmp-r"));
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&link), sizeof link) == 0;
    }
    ~RequestSniffer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RequestSniffer(const RequestSniffer&) = delete;
    RequestSniffer& operator=(const RequestSniffer&) = delete;
    bool Ok() const { return m_ok; }

    // The identifier and sequence number (as sent; the kernel's own identifier for a datagram
    // socket) of the next echo request to target, waited for until stop is set.
    bool Next(std::uint32_t target, const std::atomic<bool>& stop, std::uint8_t numbers[4]) const
    {
        std::uint8_t packet[256];
        while (m_ok && !stop.load()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            sockaddr_ll from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, packet, sizeof packet, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            const bool ipv4 = n >= 20 && from.sll_protocol == htons(ETH_P_IP);
            const std::size_t ip = ipv4 ? static_cast<std::size_t>(packet[0] & 0x0F) * 4 : 0;
            if (ip >= 20 && n >= static_cast<ssize_t>(ip + 8) && packet[9] == 1 &&
                std::memcmp(&packet[16], &target, 4) == 0 && packet[ip] == 8) {
                std::memcpy(numbers, &packet[ip + 4], 4);
                return true;
            }
        }
        return false;
    }

private:
    int m_fd;
    bool m_ok = false;
};

// A host that is not the target answers with this call's identifier and sequence number (it saw
// the request go by): that is no sign of life of the target, so the wait goes on to its time-out.
TEST_F(IcmpPingNet, AReplyWithOurNumbersFromAnotherHostIsSkipped)
{
    const std::uint32_t target = Addr("10.98.0.77");
    for (IcmpSocketKind kind : {IcmpSocketKind::Raw, IcmpSocketKind::Datagram}) {
        SCOPED_TRACE(kind == IcmpSocketKind::Raw ? "raw" : "datagram");
        RequestSniffer sniffer;
        ASSERT_TRUE(sniffer.Ok());
        std::atomic<bool> done{false};
        std::atomic<bool> forged{false};
        std::thread bystander([&] {
            std::uint8_t numbers[4];
            if (!sniffer.Next(target, done, numbers))
                return;
            std::uint8_t reply[ICMP_ECHO_REQUEST_SIZE];
            BuildIcmpEchoRequest(reply, 0, 0);
            reply[0] = 0;
            std::memcpy(&reply[4], numbers, 4);
            while (!done.load()) {
                Forge(Addr("10.95.0.2"), {reply, reply + sizeof reply});
                forged = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const int r = IcmpPing(target, 1000, nullptr, nullptr, kind);
        done = true;
        bystander.join();
        EXPECT_TRUE(forged.load()) << "the request was not seen leaving";
        EXPECT_EQ(r, ICMP_TIMEOUT);
    }
}

TEST(IcmpPing, WithoutTheRightToSendEveryCallIsAccessDenied)
{
    if (::geteuid() != 0 || !EnterOwnNetns())
        GTEST_SKIP() << "needs root to become another user";
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "1 0\n";
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        bool all = IcmpPing(Addr("127.0.0.1"), 200) == ICMP_ACCESS_DENIED &&
                   IcmpPing(Addr("127.0.0.1"), 200, nullptr, nullptr, IcmpSocketKind::Datagram) ==
                       ICMP_ACCESS_DENIED;
        ::_exit(all ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647\n";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
