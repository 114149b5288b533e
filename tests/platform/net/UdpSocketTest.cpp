#include "platform/net/UdpSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// 127.0.0.1 in network byte order.
std::uint32_t Loopback()
{
    const std::uint8_t bytes[4] = {127, 0, 0, 1};
    std::uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

} // namespace

TEST(UdpSocket, DatagramsTravelBothWaysWithTheirSender)
{
    UdpSocket server;
    ASSERT_TRUE(server.Create());
    ASSERT_TRUE(server.Bind(Loopback(), 0)) << server.LastError();
    ASSERT_NE(server.LocalPort(), 0);
    UdpSocket client;
    ASSERT_TRUE(client.Create());
    ASSERT_TRUE(client.Connect(Loopback(), server.LocalPort())) << client.LastError();
    const std::uint8_t hello[5] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_TRUE(client.Send(hello, sizeof hello)) << client.LastError();

    WakeFd wake;
    std::uint8_t buffer[4];
    std::size_t received = 0;
    std::uint32_t from = 0;
    std::uint16_t fromPort = 0;
    // A longer datagram is cut to the buffer.
    ASSERT_EQ(server.Receive(buffer, sizeof buffer, received, wake, 10000, &from, &fromPort),
              UdpSocket::Result::Ok);
    EXPECT_EQ(received, 4u);
    EXPECT_EQ(from, Loopback());
    EXPECT_EQ(fromPort, client.LocalPort());

    ASSERT_TRUE(server.SendTo(hello, 2, from, fromPort)) << server.LastError();
    ASSERT_EQ(client.Receive(buffer, sizeof buffer, received, wake, 10000), UdpSocket::Result::Ok);
    EXPECT_EQ(received, 2u);
}

TEST(UdpSocket, AWaitEndsByTimeOutOrWakeDescriptor)
{
    UdpSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Bind(Loopback(), 0));
    WakeFd wake;
    std::uint8_t buffer[8];
    std::size_t received = 0;
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, received, wake, 20),
              UdpSocket::Result::Timeout);
    EXPECT_EQ(socket.LastErrorCode(), ETIMEDOUT);
    wake.Set();
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, received, wake, 10000),
              UdpSocket::Result::Woken);
}

TEST(UdpSocket, FailuresNameTheCall)
{
    UdpSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.BindToDevice(std::string(40, 'x')));
    EXPECT_EQ(socket.LastError().rfind("setsockopt SO_BINDTODEVICE: ", 0), 0u)
        << socket.LastError();
    // 192.0.2.1 (a documentation address) is on no interface: nothing to bind to.
    const std::uint8_t bytes[4] = {192, 0, 2, 1};
    std::uint32_t foreign = 0;
    std::memcpy(&foreign, bytes, sizeof foreign);
    EXPECT_FALSE(socket.Bind(foreign, 0));
    EXPECT_EQ(socket.LastError().rfind("bind: ", 0), 0u) << socket.LastError();
}
