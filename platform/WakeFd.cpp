#include "platform/WakeFd.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

WakeFd::WakeFd()
{
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        m_error = std::string("eventfd: ") + std::strerror(errno);
    m_fd.Reset(fd);
}

void WakeFd::Set()
{
    // The counter only grows by one per Set; it saturates far beyond any real number of calls.
    std::uint64_t one = 1;
    ssize_t n = ::write(m_fd.Get(), &one, sizeof one);
    (void)n; // EAGAIN means the counter is full, and so already readable.
}

void WakeFd::Reset()
{
    std::uint64_t value = 0;
    ssize_t n = ::read(m_fd.Get(), &value, sizeof value);
    (void)n; // EAGAIN means it was not set.
}

bool WakeFd::IsSet() const
{
    return Wait(0);
}

bool WakeFd::Wait(int timeoutMs) const
{
    pollfd p{m_fd.Get(), POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 && (p.revents & POLLIN);
    }
}

PollResult PollReadable(int fd, const WakeFd& wake, int timeoutMs)
{
    pollfd p[2] = {{wake.Fd(), POLLIN, 0}, {fd, POLLIN, 0}};
    int r = ::poll(p, 2, timeoutMs);
    if (r < 0)
        return errno == EINTR ? PollResult::Timeout : PollResult::Error;
    if (r == 0)
        return PollResult::Timeout;
    if (p[0].revents & POLLIN)
        return PollResult::Woken;
    if (p[1].revents & (POLLIN | POLLERR | POLLHUP))
        return PollResult::Readable;
    return PollResult::Error;
}
