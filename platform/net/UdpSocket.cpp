/*
 * Sends and receives single datagrams on a non-blocking IPv4 socket, with one poll loop that gives
 * Receive its time limit and its early end. Create comes first; after that a client fixes its peer
 * with Connect and uses Send, while a server uses Bind and SendTo. Both ways of sending meet in
 * SendDatagram. Failing calls pass through Fail, which keeps the cause for the caller until the
 * next failure replaces it.
 */
#include "platform/net/UdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The address is stored as it comes, already in network order; only the port is converted.
sockaddr_in MakeAddress(std::uint32_t addressNetworkOrder, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = addressNetworkOrder;
    return a;
}

// Never negative, since poll takes a negative time as no limit; at or past the deadline the result
// is 0 and poll merely looks.
int MsLeft(SteadyClock::time_point deadline)
{
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

// Returns false so that a bool method can record the cause and leave in one statement.
bool UdpSocket::Fail(const char* operation, int err)
{
    m_errorCode = err;
    m_error = std::string(operation) + ": " + std::strerror(err);
    return false;
}

bool UdpSocket::Create()
{
    Close();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Fail("socket", errno);
    m_fd.Reset(fd);
    return true;
}

void UdpSocket::Close()
{
    m_fd.Reset();
}

bool UdpSocket::Bind(std::uint32_t addressNetworkOrder, std::uint16_t port)
{
    int one = 1;
    // Has to precede bind, which is where the kernel checks the address for conflicts.
    if (::setsockopt(m_fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return Fail("setsockopt SO_REUSEADDR", errno);
    sockaddr_in a = MakeAddress(addressNetworkOrder, port);
    if (::bind(m_fd.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return Fail("bind", errno);
    return true;
}

bool UdpSocket::BindToDevice(const std::string& interfaceName)
{
    // IFNAMSIZ is 16 including the terminator, so names of 1 to 15 characters pass. An empty name
    // is refused because the kernel takes it as a request to remove the binding.
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ)
        return Fail("setsockopt SO_BINDTODEVICE", EINVAL);
    // The length includes the terminator: "eth0" is passed as 5 bytes.
    if (::setsockopt(m_fd.Get(), SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                     static_cast<socklen_t>(interfaceName.size() + 1)) != 0)
        return Fail("setsockopt SO_BINDTODEVICE", errno);
    return true;
}

// Without this option the kernel refuses a send to a broadcast address with EACCES.
bool UdpSocket::EnableBroadcast()
{
    int one = 1;
    if (::setsockopt(m_fd.Get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
        return Fail("setsockopt SO_BROADCAST", errno);
    return true;
}

std::uint16_t UdpSocket::LocalPort() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// No packet is sent: the kernel notes the peer and filters by it. On a connected socket an ICMP
// "port unreachable" from the peer surfaces as ECONNREFUSED in a later send or receive.
bool UdpSocket::Connect(std::uint32_t addressNetworkOrder, std::uint16_t port)
{
    sockaddr_in a = MakeAddress(addressNetworkOrder, port);
    if (::connect(m_fd.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return Fail("connect", errno);
    return true;
}

bool UdpSocket::SendDatagram(const std::uint8_t* data, std::size_t size, const void* to,
                             unsigned toLength)
{
    ssize_t n;
    // Only an interrupted call is repeated. A full send buffer gives EAGAIN on this non-blocking
    // socket and is reported as a failure at once.
    do {
        n = ::sendto(m_fd.Get(), data, size, MSG_NOSIGNAL, static_cast<const sockaddr*>(to),
                     toLength);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return Fail("send", errno);
    // A datagram cannot be continued by a second call, so a short count is a failure and not a
    // partial success. errno holds nothing for this case, hence EMSGSIZE.
    if (static_cast<std::size_t>(n) != size)
        return Fail("send", EMSGSIZE);
    return true;
}

bool UdpSocket::Send(const std::uint8_t* data, std::size_t size)
{
    return SendDatagram(data, size, nullptr, 0);
}

bool UdpSocket::SendTo(const std::uint8_t* data, std::size_t size,
                       std::uint32_t addressNetworkOrder, std::uint16_t port)
{
    sockaddr_in a = MakeAddress(addressNetworkOrder, port);
    return SendDatagram(data, size, &a, sizeof a);
}

UdpSocket::Result UdpSocket::Receive(std::uint8_t* data, std::size_t size, std::size_t& received,
                                     const WakeFd& wake, int timeoutMs, std::uint32_t* fromAddress,
                                     std::uint16_t* fromPort)
{
    received = 0;
    // One deadline for the whole call, so interrupted waits and empty receives do not lengthen it.
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p[2] = {{m_fd.Get(), POLLIN, 0}, {wake.Fd(), POLLIN, 0}};
        int r = ::poll(p, 2, MsLeft(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            Fail("poll", errno);
            return Result::Error;
        }
        // Checked before the socket: a waiting datagram stays queued for the next call when the
        // wake descriptor is set.
        if (p[1].revents & POLLIN)
            return Result::Woken;
        if (r == 0) {
            Fail("recv", ETIMEDOUT);
            return Result::Timeout;
        }
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(m_fd.Get(), data, size, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // 0 is a valid result here, an empty datagram, and gives Ok with received 0. Datagram
        // sockets have no end of stream, which is why Result has no value for it.
        if (n >= 0) {
            received = static_cast<std::size_t>(n);
            if (fromAddress)
                *fromAddress = from.sin_addr.s_addr;
            if (fromPort)
                *fromPort = ntohs(from.sin_port);
            return Result::Ok;
        }
        // Linux may report a datagram as ready and then drop it for a bad checksum. The receive
        // finds nothing, and the loop goes back to waiting.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        Fail("recv", errno);
        return Result::Error;
    }
}
