/*
 * Drives one client connection on a non-blocking socket, giving each operation its own time limit
 * by polling before or after the system call. Create must succeed before Connect, and Connect
 * before Send and Receive. The waits go through WaitFor, which turns the poll outcome into a
 * Result and an errno value, and Fail stores the latter for the caller to read. The address
 * functions at the end are static and use none of the socket's state.
 */
#include "platform/net/TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Cut down to whole milliseconds: 2.7 ms left gives 2. A passed deadline gives 0, with which poll
// looks once and returns; a negative value would make it wait without limit.
int MsLeft(SteadyClock::time_point deadline)
{
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for events on fd or the wake descriptor until the deadline; EINTR continues the wait.
TcpSocket::Result WaitFor(int fd, short events, const WakeFd* wake,
                          SteadyClock::time_point deadline, int& err)
{
    for (;;) {
        // Without a wake descriptor only the first entry is handed to poll.
        pollfd p[2] = {{fd, events, 0}, {wake ? wake->Fd() : -1, POLLIN, 0}};
        int r = ::poll(p, wake ? 2 : 1, MsLeft(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            err = errno;
            return TcpSocket::Result::Error;
        }
        // Looked at before anything else, so a stop wins over data that is ready at the same
        // moment.
        if (wake && (p[1].revents & POLLIN))
            return TcpSocket::Result::Woken;
        if (r == 0) {
            err = ETIMEDOUT;
            return TcpSocket::Result::Timeout;
        }
        // Ok also covers POLLERR and POLLHUP. The caller's next call on the socket brings out the
        // actual error.
        return TcpSocket::Result::Ok;
    }
}

} // namespace

// Both values stay until the next failure; a later success does not clear them, so they mean
// something only right after a failed call.
void TcpSocket::Fail(const char* operation, int err)
{
    m_errorCode = err;
    m_error = std::string(operation) + ": " + std::strerror(err);
}

bool TcpSocket::Create()
{
    // The old connection is gone even when making the new socket fails.
    Close();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        Fail("socket", errno);
        return false;
    }
    m_fd.Reset(fd);
    return true;
}

void TcpSocket::Close()
{
    m_fd.Reset();
}

TcpSocket::Result TcpSocket::Connect(std::uint32_t addressNetworkOrder, std::uint16_t port,
                                     const WakeFd& wake, int timeoutMs)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = addressNetworkOrder;
    if (::connect(m_fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
        return Result::Ok;
    // After EINPROGRESS or EINTR the kernel carries on with the handshake by itself, so the code
    // waits for its end instead of calling connect again.
    if (errno != EINPROGRESS && errno != EINTR) {
        Fail("connect", errno);
        return Result::Error;
    }
    int err = 0;
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    Result r = WaitFor(m_fd.Get(), POLLOUT, &wake, deadline, err);
    // The attempt is still under way in the kernel and no error is recorded. The caller has to
    // Close or Create before connecting anew.
    if (r == Result::Woken)
        return r;
    if (r != Result::Ok) {
        Fail("connect", err);
        return r;
    }
    socklen_t len = sizeof err;
    // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for a connection, or
    // for example ECONNREFUSED.
    if (::getsockopt(m_fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err != 0) {
        Fail("connect", err);
        return Result::Error;
    }
    return Result::Ok;
}

long TcpSocket::Send(const std::uint8_t* data, std::size_t size, int timeoutMs)
{
    int err = 0;
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    // No wake descriptor is passed, so only room, an error or the deadline ends this wait.
    if (WaitFor(m_fd.Get(), POLLOUT, nullptr, deadline, err) != Result::Ok) {
        Fail("send", err);
        return -1;
    }
    ssize_t n;
    do {
        // On a non-blocking socket this takes what fits: with room for 1000 of 4096 bytes it
        // returns 1000, and the caller sends the remainder.
        n = ::send(m_fd.Get(), data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        Fail("send", errno);
        return -1;
    }
    return static_cast<long>(n);
}

TcpSocket::Result TcpSocket::Receive(std::uint8_t* data, std::size_t size, std::size_t& received,
                                     const WakeFd& wake, int timeoutMs)
{
    received = 0;
    int err = 0;
    // Fixed once before the loop, so repeated rounds share the time instead of each starting a new
    // timeoutMs.
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Result r = WaitFor(m_fd.Get(), POLLIN, &wake, deadline, err);
        if (r == Result::Woken)
            return r;
        if (r != Result::Ok) {
            Fail("recv", err);
            return r;
        }
        ssize_t n = ::recv(m_fd.Get(), data, size, 0);
        if (n > 0) {
            received = static_cast<std::size_t>(n);
            return Result::Ok;
        }
        // The peer's orderly close is not a failure and leaves the error fields alone. It is
        // recognised by the 0, so size must be greater than 0.
        if (n == 0)
            return Result::Closed;
        // Readiness can be gone by the time of the receive; the loop then waits again for the time
        // that remains.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        Fail("recv", errno);
        return Result::Error;
    }
}

TcpSocket::Literal TcpSocket::ReadIPv4Literal(const std::string& text,
                                              std::uint32_t& addressNetworkOrder)
{
    if (text.empty())
        return Literal::Refused;
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) == 1) {
        addressNetworkOrder = a.s_addr;
        return Literal::Address;
    }
    // A number in another form ("127.0.0.010", "127.1", "0x7f.0.0.1", a trailing blank) the
    // resolver would read its own way (octal, hexadecimal, short forms): not an address here.
    if (::inet_aton(text.c_str(), &a) != 0)
        return Literal::Refused;
    return Literal::Name;
}

bool TcpSocket::ResolveIPv4(const std::string& text, std::uint32_t& addressNetworkOrder)
{
    switch (ReadIPv4Literal(text, addressNetworkOrder)) {
    case Literal::Address:
        return true;
    case Literal::Refused:
        return false;
    case Literal::Name:
        break;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The lookup blocks for as long as the resolver takes; neither a time limit nor a wake
    // descriptor applies to it.
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    bool ok = false;
    for (addrinfo* i = found; i; i = i->ai_next) {
        if (i->ai_family == AF_INET && i->ai_addr) {
            // Copied out here because the list is freed before the function returns.
            addressNetworkOrder = reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr.s_addr;
            ok = true;
            break;
        }
    }
    ::freeaddrinfo(found);
    return ok;
}
