#include "net/rc/RcSocket.h"

#include "platform/net/TcpServer.h"

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the socket (readable, or writable as asked) until the deadline.
RcIoResult Wait(int fd, bool write, const WakeFd& stop, Clock::time_point deadline)
{
    std::vector<PollSocket> sockets{PollSocket{fd, write}};
    switch (PollSockets(sockets, stop, RemainingMs(deadline))) {
    case PollSetResult::Ready:
        return RcIoResult::Ok;
    case PollSetResult::Woken:
        return RcIoResult::Stopped;
    case PollSetResult::Timeout:
        return RcIoResult::Timeout;
    case PollSetResult::Error:
        break;
    }
    return RcIoResult::Error;
}

} // namespace

RcIoResult RcSendAll(int fd, std::span<const std::uint8_t> bytes, const WakeFd& stop, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long n = TcpSend(fd, bytes.subspan(sent));
        if (n < 0)
            return RcIoResult::Error;
        sent += static_cast<std::size_t>(n);
        if (sent == bytes.size())
            break;
        if (RcIoResult waited = Wait(fd, true, stop, deadline); waited != RcIoResult::Ok)
            return waited;
    }
    return RcIoResult::Ok;
}

RcIoResult RcReceiveExact(int fd, std::span<std::uint8_t> out, std::size_t& received,
                          const WakeFd& stop, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    received = 0;
    while (received < out.size()) {
        const long n = TcpReceive(fd, out.subspan(received));
        if (n == 0)
            return RcIoResult::Closed;
        if (n == -1)
            return RcIoResult::Error;
        if (n > 0) {
            received += static_cast<std::size_t>(n);
            continue;
        }
        if (RcIoResult waited = Wait(fd, false, stop, deadline); waited != RcIoResult::Ok)
            return waited;
    }
    return RcIoResult::Ok;
}
