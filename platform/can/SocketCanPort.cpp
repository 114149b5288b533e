#include "platform/can/SocketCanPort.h"

#include "platform/can/CanFrameCodec.h"

#include <cerrno>
#include <cstring>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

SocketCanPort::SocketCanPort(std::string interfaceName)
    : m_interface(std::move(interfaceName))
{
}

bool SocketCanPort::Fail(const std::string& operation, int code)
{
    std::scoped_lock guard(m_lock);
    m_errorCode = code;
    m_error = operation + " \"" + m_interface + "\": " + std::strerror(code);
    return false;
}

UniqueFd SocketCanPort::OpenSocket()
{
    UniqueFd fd(::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, CAN_RAW));
    if (!fd) {
        Fail("open CAN socket on", errno);
        return {};
    }
    if (m_interface.empty() || m_interface.size() >= IFNAMSIZ) {
        Fail("find CAN interface", ENODEV);
        return {};
    }
    unsigned index = ::if_nametoindex(m_interface.c_str());
    if (index == 0) {
        Fail("find CAN interface", errno);
        return {};
    }
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    addr.can_ifindex = static_cast<int>(index);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        Fail("bind CAN socket to", errno);
        return {};
    }
    return fd;
}

bool SocketCanPort::Open()
{
    Close();
    UniqueFd fd = OpenSocket();
    if (!fd)
        return false;
    std::scoped_lock guard(m_lock);
    m_fd = std::move(fd);
    return true;
}

void SocketCanPort::Close()
{
    std::scoped_lock guard(m_lock);
    m_fd.Reset();
}

bool SocketCanPort::IsOpen() const
{
    std::scoped_lock guard(m_lock);
    return m_fd.Valid();
}

bool SocketCanPort::Send(const CanMessage& msg)
{
    auto record = EncodeCanFrame(msg);
    int code = 0;
    {
        std::scoped_lock guard(m_lock);
        if (!m_fd)
            code = EBADF;
        else if (::send(m_fd.Get(), record.data(), record.size(), MSG_DONTWAIT) !=
                 static_cast<ssize_t>(record.size()))
            code = errno;
    }
    return code == 0 || Fail("send CAN frame on", code);
}

CanReceive SocketCanPort::Receive(CanMessage& msg, int timeoutMs, const WakeFd& stop)
{
    // Only the receiving thread closes the port, so the descriptor stays valid after the lock.
    int fd;
    {
        std::scoped_lock guard(m_lock);
        fd = m_fd.Get();
    }
    if (fd < 0) {
        Fail("receive CAN frame on", EBADF);
        return CanReceive::Error;
    }
    switch (PollReadable(fd, stop, timeoutMs)) {
    case PollResult::Woken:
    case PollResult::Timeout:
        return CanReceive::NoFrame;
    case PollResult::Error:
        Fail("wait for CAN frame on", errno ? errno : EIO);
        return CanReceive::Error;
    case PollResult::Readable:
        break;
    }
    std::uint8_t record[CAN_FRAME_RECORD_SIZE + 64];
    ssize_t n = ::recv(fd, record, sizeof record, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return CanReceive::NoFrame;
        Fail("receive CAN frame on", errno);
        return CanReceive::Error;
    }
    auto frame = DecodeCanFrame(std::span(record, static_cast<std::size_t>(n)));
    if (!frame)
        return CanReceive::NoFrame;
    msg = *frame;
    return CanReceive::Frame;
}

std::string SocketCanPort::LastError() const
{
    std::scoped_lock guard(m_lock);
    return m_error;
}

int SocketCanPort::LastErrorCode() const
{
    std::scoped_lock guard(m_lock);
    return m_errorCode;
}
