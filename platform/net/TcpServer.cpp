/*
 * Wraps the kernel's TCP calls for code that multiplexes many sockets in one loop. A listener or
 * outgoing connection starts in OpenSocket, PollSockets then tells which descriptors are ready,
 * and the accept, connect-result, receive and send functions act on them without blocking. Sockets
 * being made are held in a UniqueFd, so an early return closes them, while the calls on an
 * existing connection take a plain descriptor that stays the caller's. Apart from the poll set
 * kept per thread and the one-time SIGPIPE setting, nothing is remembered between calls.
 */
#include "platform/net/TcpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string Describe(const std::string& call, const std::string& address, int port, int code)
{
    return call + " " + (address.empty() ? "*" : address) + ":" + std::to_string(port) + ": " +
           std::strerror(code);
}

// An IPv4 address as dotted text; empty for another family or a short address.
std::string AddressText(const sockaddr_in& address, socklen_t length)
{
    char text[INET_ADDRSTRLEN] = {};
    if (length < sizeof address || address.sin_family != AF_INET ||
        !::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
        return {};
    return text;
}

// The setting holds for the whole process, and call_once lets several threads open their first
// sockets at the same time. Since it is made only once, a SIGPIPE handler installed later stays in
// place.
void IgnoreSigpipe()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// A non-blocking TCP socket for address (empty: any) and port, its address in sa.
UniqueFd OpenSocket(const std::string& address, int port, sockaddr_in& sa, std::string& error)
{
    IgnoreSigpipe();
    sa = sockaddr_in{};
    sa.sin_family = AF_INET;
    // The port must lie in 0 to 65535, because the cast keeps only the low 16 bits.
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    // inet_pton takes four decimal numbers and no host names. It reports a malformed text by
    // returning 0 without setting errno, hence the fixed EINVAL.
    if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        error = Describe("parse address", address, port, EINVAL);
        return UniqueFd();
    }
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        error = Describe("socket", address, port, errno);
    return fd;
}

} // namespace

UniqueFd TcpListen(const std::string& address, int port, int backlog, std::string& error)
{
    sockaddr_in sa{};
    UniqueFd fd = OpenSocket(address, port, sa, error);
    if (!fd)
        return fd;
    // Lets a restarted server bind its port while connections of the previous run are still in
    // TIME_WAIT. The result is ignored because bind reports the conflict if there is one.
    int on = 1;
    (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        error = Describe("bind", address, port, errno);
        return UniqueFd();
    }
    if (::listen(fd.Get(), backlog) != 0) {
        error = Describe("listen", address, port, errno);
        return UniqueFd();
    }
    return fd;
}

// After TcpListen with port 0 this is how the caller learns which port the system picked.
int TcpLocalPort(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

UniqueFd TcpAccept(int listenFd, std::string* peerAddress, int* failure)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
    // are asked for here. Setting them in the same call also leaves no moment in which another
    // thread's fork and exec could carry the descriptor away.
    UniqueFd fd(::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (failure != nullptr) {
        // errno is read before any later call can change it. EMFILE is passed on as it is, while
        // EAGAIN and ECONNABORTED become 0. The distinction matters to a polling caller: when
        // descriptors run out the client stays queued and the listener stays readable, so retrying
        // at once would spin.
        const int code = fd ? 0 : errno;
        *failure = code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM ? code : 0;
    }
    if (peerAddress != nullptr)
        *peerAddress = fd ? AddressText(peer, length) : std::string();
    if (fd) {
        // Small writes go out at once instead of being held back until earlier data is
        // acknowledged.
        int on = 1;
        (void)::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

std::string TcpErrorText(int error)
{
    return std::strerror(error);
}

UniqueFd TcpConnectStart(const std::string& address, int port, int receiveBuffer,
                         std::string& error)
{
    sockaddr_in sa{};
    UniqueFd fd = OpenSocket(address, port, sa, error);
    if (!fd)
        return fd;
    // This has to come before connect, since the window scale is settled in the handshake. Linux
    // doubles the value for its own bookkeeping, so 8192 is held as 16384.
    if (receiveBuffer > 0)
        (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    int on = 1;
    (void)::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int result;
    do {
        result = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (result != 0 && errno == EINTR);
    // EINPROGRESS is the normal result on a non-blocking socket: the handshake goes on in the
    // kernel and the descriptor is returned as a success.
    if (result != 0 && errno != EINPROGRESS) {
        error = Describe("connect", address, port, errno);
        return UniqueFd();
    }
    return fd;
}

// Reading SO_ERROR also clears it, so the outcome should be taken once and kept. Asked before the
// socket is writable, it gives 0 although nothing is decided yet.
int TcpConnectResult(int fd)
{
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0)
        return errno;
    return code;
}

void TcpShutdownSend(int fd)
{
    (void)::shutdown(fd, SHUT_WR);
}

bool TcpLimitSendBuffer(int fd, int bytes)
{
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

bool TcpKeepAlive(int fd, int idleS, int intervalS, int count)
{
    int on = 1;
    // With idleS 30, intervalS 10 and count 3 this is (30 + 10 * 3) * 1000 = 60000 ms, the time
    // the probes need to give up on a silent peer. TCP_USER_TIMEOUT applies the same limit to sent
    // data that stays unacknowledged.
    unsigned userTimeoutMs = static_cast<unsigned>((idleS + intervalS * count) * 1000);
    // The chain stops at the first option that fails, and those set before it stay in force.
    return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs) ==
               0;
}

std::string TcpPeerAddress(int fd)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return {};
    return AddressText(peer, length);
}

// The buffer must have room, because a receive of zero bytes can return 0 as well and would read
// as the peer's close.
long TcpReceive(int fd, std::span<std::uint8_t> buffer)
{
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
    }
}

long TcpSend(int fd, std::span<const std::uint8_t> bytes)
{
    for (;;) {
        // MSG_DONTWAIT keeps this call from blocking whatever mode the descriptor is in, and
        // MSG_NOSIGNAL turns a broken connection into EPIPE. The count may be less than the size
        // of bytes; the caller keeps the rest for the next time the socket is writable.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

long TcpUnacknowledged(int fd)
{
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

void TcpAbort(UniqueFd& fd)
{
    if (!fd)
        return;
    // Linger on with a time of 0 makes the close discard the send queue and send a reset instead
    // of a FIN. It must be set before Reset closes the descriptor.
    linger reset{1, 0};
    (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    fd.Reset();
}

PollSetResult PollSockets(std::vector<PollSocket>& sockets, const WakeFd& wake, int timeoutMs)
{
    // Kept across calls: a server polls once per request, and this is its only allocation.
    thread_local std::vector<pollfd> set;
    set.clear();
    // The wake descriptor takes index 0, so sockets[i] is found at set[i + 1] below. An entry
    // whose fd is negative is skipped by poll and comes back with no events.
    set.push_back({wake.Fd(), POLLIN, 0});
    for (const PollSocket& s : sockets)
        set.push_back(
            {s.fd, static_cast<short>((s.wantRead ? POLLIN : 0) | (s.wantWrite ? POLLOUT : 0)), 0});
    int n;
    do {
        n = ::poll(set.data(), set.size(), timeoutMs);
    } while (n < 0 && errno == EINTR);
    // Cleared before any return, so that an Error, Woken or Timeout result never leaves flags of
    // an earlier poll behind.
    for (PollSocket& s : sockets)
        s.readable = s.writable = false;
    if (n < 0)
        return PollSetResult::Error;
    // Sockets that were ready too are not marked here. Nothing is lost by that, since poll reports
    // a lasting state and the next call finds them again.
    if (set[0].revents & POLLIN)
        return PollSetResult::Woken;
    if (n == 0)
        return PollSetResult::Timeout;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        const short revents = set[i + 1].revents;
        // poll reports POLLHUP, POLLERR and POLLNVAL even when they were not asked for. Counting
        // them as readable leads the caller to a receive, which then returns the cause. POLLERR
        // together with POLLOUT sets both flags.
        sockets[i].readable = (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
        sockets[i].writable = (revents & POLLOUT) != 0;
    }
    return PollSetResult::Ready;
}
