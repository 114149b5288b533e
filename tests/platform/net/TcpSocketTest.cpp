#include "platform/net/TcpSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A loopback listener; backlog 0 and filled, a connect to it gets no answer.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    std::vector<std::unique_ptr<TcpSocket>> fillers;

    explicit Listener(bool full)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 0) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        // Until a connect gets no answer.
        WakeFd never;
        for (int i = 0; full && i < 8; ++i) {
            fillers.push_back(std::make_unique<TcpSocket>());
            if (!fillers.back()->Create() ||
                fillers.back()->Connect(htonl(INADDR_LOOPBACK), port, never, 300) ==
                    TcpSocket::Result::Timeout)
                break;
        }
    }
    ~Listener() { ::close(fd); }
    int Accept() { return ::accept(fd, nullptr, nullptr); }
};

} // namespace

TEST(TcpSocket, ConnectEndsOnRefusalTimeOutAndWake)
{
    Listener open(false);
    Listener full(true);
    Listener closed(false);
    const std::uint16_t closedPort = closed.port;
    ::close(closed.fd);
    closed.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct Case {
        const char* name;
        std::uint16_t port;
        bool wake;
        TcpSocket::Result result;
        int error;
    } cases[] = {
        {"listening", open.port, false, TcpSocket::Result::Ok, 0},
        {"refused", closedPort, false, TcpSocket::Result::Error, ECONNREFUSED},
        {"no answer", full.port, false, TcpSocket::Result::Timeout, ETIMEDOUT},
        {"no answer, woken", full.port, true, TcpSocket::Result::Woken, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WakeFd wake;
        if (c.wake)
            wake.Set();
        TcpSocket s;
        ASSERT_TRUE(s.Create());
        auto before = Clock::now();
        EXPECT_EQ(s.Connect(htonl(INADDR_LOOPBACK), c.port, wake, 400), c.result);
        // Only that the 400-ms limit holds: a connect left to the system's own retries towards
        // a full listener would take a minute or more.
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(20));
        if (c.error) {
            EXPECT_EQ(s.LastErrorCode(), c.error) << s.LastError();
        }
    }
}

TEST(TcpSocket, ReceiveReportsDataClosedTimeoutAndWake)
{
    Listener server(false);
    WakeFd wake;
    TcpSocket s;
    ASSERT_TRUE(s.Create());
    ASSERT_EQ(s.Connect(htonl(INADDR_LOOPBACK), server.port, wake, 1000), TcpSocket::Result::Ok);
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    const std::uint8_t frame[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(s.Send(frame, sizeof frame, 1000), 6);
    std::uint8_t buf[16];
    ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 6);

    std::size_t got = 0;
    EXPECT_EQ(s.Receive(buf, sizeof buf, got, wake, 50), TcpSocket::Result::Timeout);
    EXPECT_EQ(s.LastErrorCode(), ETIMEDOUT);
    ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
    EXPECT_EQ(s.Receive(buf, 2, got, wake, 1000), TcpSocket::Result::Ok);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(s.Receive(buf, sizeof buf, got, wake, 1000), TcpSocket::Result::Ok);
    EXPECT_EQ(got, 1u);
    wake.Set();
    EXPECT_EQ(s.Receive(buf, sizeof buf, got, wake, 5000), TcpSocket::Result::Woken);
    wake.Reset();
    ::close(peer);
    EXPECT_EQ(s.Receive(buf, sizeof buf, got, wake, 1000), TcpSocket::Result::Closed);
    EXPECT_EQ(got, 0u);
}

TEST(TcpSocket, ResolvesDottedAddressesAndHostNamesOfTheHostsFile)
{
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t address; // host order
    } cases[] = {
        {"127.0.0.1", true, 0x7F000001},
        {"10.1.2.3", true, 0x0A010203},
        {"localhost", true, 0x7F000001},
        {"", false, 0},
        // Numbers in other forms are not handed to the resolver, which reads them its own way.
        {"127.0.0.010", false, 0},
        {"127.1", false, 0},
        {"0x7f.0.0.1", false, 0},
        {"127.0.0.1 ", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t a = 0;
        EXPECT_EQ(TcpSocket::ResolveIPv4(c.text, a), c.ok);
        if (c.ok) {
            EXPECT_EQ(ntohl(a), c.address);
        }
    }
}
