#include "tests/support/LoopbackClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until end, at least 0.
int MsLeft(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

} // namespace

LoopbackClient::LoopbackClient(int port, int receiveBuffer, const char* source)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
        (void)::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    int on = 1;
    (void)::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (source != nullptr && (::inet_pton(AF_INET, source, &sa.sin_addr) != 1 ||
                              ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0))
        return;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

LoopbackClient::~LoopbackClient()
{
    Close();
}

void LoopbackClient::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void LoopbackClient::Abort()
{
    linger l{1, 0};
    (void)::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

void LoopbackClient::EndSending()
{
    (void)::shutdown(m_fd, SHUT_WR);
}

bool LoopbackClient::TrySend(const Bytes& bytes)
{
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

bool LoopbackClient::SendWithin(const Bytes& bytes, int timeoutMs)
{
    std::size_t done = 0;
    m_sendError = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (done < bytes.size() && Clock::now() < end) {
        const ssize_t n =
            ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            m_sendError = errno;
            return false;
        }
        pollfd p{m_fd, POLLOUT, 0};
        (void)::poll(&p, 1, std::min(MsLeft(end), 20));
    }
    return done == bytes.size();
}

LoopbackClient::Bytes LoopbackClient::Receive(std::size_t wanted, int timeoutMs, bool* closed)
{
    Bytes out;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < wanted) {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, MsLeft(end));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        std::uint8_t buf[4096];
        const ssize_t n = ::recv(m_fd, buf, std::min(sizeof buf, wanted - out.size()), 0);
        if (n <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

bool LoopbackClient::ClosedWithin(int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool closed = false;
    while (!closed && MsLeft(end) > 0)
        (void)Receive(SIZE_MAX, MsLeft(end), &closed);
    return closed;
}
