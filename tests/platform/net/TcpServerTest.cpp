#include "platform/net/TcpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int Option(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

} // namespace

// A client that vanished is found by keep-alive probes: the timers are the ones asked for, and
// the peer's address is the client's.
TEST(TcpServer, KeepAliveTimersAndPeerAddressOfAnAcceptedClient)
{
    std::string error;
    UniqueFd listener = TcpListen("127.0.0.1", 0, 1, error);
    ASSERT_TRUE(listener) << error;
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(TcpLocalPort(listener.Get())));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    WakeFd wake;
    ASSERT_EQ(PollReadable(listener.Get(), wake, 10000), PollResult::Readable);
    UniqueFd accepted = TcpAccept(listener.Get());
    ASSERT_TRUE(accepted);

    EXPECT_EQ(Option(accepted.Get(), SOL_SOCKET, SO_KEEPALIVE), 0);
    ASSERT_TRUE(TcpKeepAlive(accepted.Get(), 10, 5, 3));
    EXPECT_EQ(Option(accepted.Get(), SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(Option(accepted.Get(), IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(Option(accepted.Get(), IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(Option(accepted.Get(), IPPROTO_TCP, TCP_KEEPCNT), 3);
    // Unsent data gives up after as long as the probes would.
    EXPECT_EQ(Option(accepted.Get(), IPPROTO_TCP, TCP_USER_TIMEOUT), 25000);
    EXPECT_EQ(TcpPeerAddress(accepted.Get()), "127.0.0.1");
    EXPECT_EQ(TcpPeerAddress(-1), "");
    ::close(client);
}
