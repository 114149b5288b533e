#pragma once

#include "platform/WakeFd.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Whole-message sends and receives on a non-blocking client socket of the remote display, each
// bounded by a time-out and ended early by a stop descriptor.

enum class RcIoResult { Ok, Closed, Timeout, Stopped, Error };

// Sends all bytes, waiting for room at most timeoutMs in all.
RcIoResult RcSendAll(int fd, std::span<const std::uint8_t> bytes, const WakeFd& stop,
                     int timeoutMs);
// Receives exactly out.size() bytes within timeoutMs in all, whatever pieces they arrive in;
// received says how many came (fewer than asked unless Ok).
RcIoResult RcReceiveExact(int fd, std::span<std::uint8_t> out, std::size_t& received,
                          const WakeFd& stop, int timeoutMs);

// The client's side of a session as the server sees it: whole sends and exact receives, each
// bounded as the channel was made. The socket's is RcSocketChannel; the opening of a session
// reads its client only through this.
class RcChannel {
public:
    virtual ~RcChannel() = default;
    virtual RcIoResult Send(std::span<const std::uint8_t> bytes) = 0;
    // Exactly out.size() bytes; received says how many came (fewer than asked unless Ok).
    virtual RcIoResult Receive(std::span<std::uint8_t> out, std::size_t& received) = 0;
};

// RcSendAll and RcReceiveExact on a client socket, with their time-outs and stop descriptor.
class RcSocketChannel : public RcChannel {
public:
    RcSocketChannel(int fd, const WakeFd& stop, int sendTimeoutMs, int receiveTimeoutMs)
        : m_fd(fd)
        , m_stop(stop)
        , m_sendTimeoutMs(sendTimeoutMs)
        , m_receiveTimeoutMs(receiveTimeoutMs)
    {
    }
    RcIoResult Send(std::span<const std::uint8_t> bytes) override
    {
        return RcSendAll(m_fd, bytes, m_stop, m_sendTimeoutMs);
    }
    RcIoResult Receive(std::span<std::uint8_t> out, std::size_t& received) override
    {
        return RcReceiveExact(m_fd, out, received, m_stop, m_receiveTimeoutMs);
    }

private:
    int m_fd;
    const WakeFd& m_stop;
    int m_sendTimeoutMs;
    int m_receiveTimeoutMs;
};
