#include "platform/can/VirtualCanPort.h"

#include "platform/can/CanFrameCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int UPKEEP_INTERVAL_MS = 1000;
constexpr int RECEIVE_SLICE_MS = 250;
// A send waits at most this long for room in the hub's queue (the hub drains it at once).
constexpr int SEND_TIMEOUT_MS = 200;

} // namespace

VirtualCanPort::VirtualCanPort(std::filesystem::path hubPath)
    : m_hubPath(std::move(hubPath))
    , m_host(m_hubPath)
{
}

bool VirtualCanPort::Fail(const std::string& operation, int code)
{
    m_errorCode = code;
    m_error = operation + " \"" + m_hubPath.string() + "\": " + std::strerror(code);
    return false;
}

bool VirtualCanPort::Open()
{
    Close();
    std::scoped_lock guard(m_lock);
    std::error_code ec;
    std::filesystem::create_directories(m_hubPath.parent_path(), ec);
    if (ec)
        return Fail("create the folder of CAN hub", ec.value());
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return Fail("create CAN member socket for", errno);
    // Binding only the family gives the socket a unique abstract name: the hub can answer it,
    // and nothing is left in the file system when the member ends.
    sockaddr_un self{};
    self.sun_family = AF_UNIX;
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) != 0)
        return Fail("bind CAN member socket for", errno);
    timeval tv{0, SEND_TIMEOUT_MS * 1000};
    (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    m_fd = std::move(fd);
    if (!m_host.TryHost() && !m_host.Error().empty()) {
        m_error = m_host.Error();
        m_errorCode = EIO;
        m_fd.Reset();
        return false;
    }
    Upkeep(true);
    return true;
}

void VirtualCanPort::Close()
{
    std::scoped_lock guard(m_lock);
    m_fd.Reset();
    m_host.Release();
}

bool VirtualCanPort::IsOpen() const
{
    std::scoped_lock guard(m_lock);
    return m_fd.Valid();
}

bool VirtualCanPort::Hosting() const
{
    std::scoped_lock guard(m_lock);
    return m_host.Hosting();
}

// Caller holds m_lock.
bool VirtualCanPort::SendRecord(const void* data, std::size_t size, int& code)
{
    sockaddr_un hub{};
    if (!HubSocketAddress(m_hubPath, hub)) {
        code = ENAMETOOLONG;
        return false;
    }
    if (::sendto(m_fd.Get(), data, size, 0, reinterpret_cast<sockaddr*>(&hub), sizeof hub) >= 0)
        return true;
    code = errno;
    return false;
}

// Caller holds m_lock. Renews the join and, while another process hosts, tries to take over.
void VirtualCanPort::Upkeep(bool force)
{
    auto now = SteadyClock::now();
    if (!force && now - m_lastUpkeep < std::chrono::milliseconds(UPKEEP_INTERVAL_MS))
        return;
    m_lastUpkeep = now;
    (void)m_host.TryHost();
    int code = 0;
    (void)SendRecord("", 0, code); // a missing hub is retried at the next upkeep
}

bool VirtualCanPort::Send(const CanMessage& msg)
{
    auto record = EncodeCanFrame(msg);
    std::scoped_lock guard(m_lock);
    if (!m_fd)
        return Fail("send CAN frame to", EBADF);
    int code = 0;
    if (SendRecord(record.data(), record.size(), code))
        return true;
    if (code == ECONNREFUSED || code == ENOENT) {
        // The host has ended: take over at once and rejoin, then try once more.
        Upkeep(true);
        if (SendRecord(record.data(), record.size(), code))
            return true;
    }
    return Fail("send CAN frame to", code);
}

CanReceive VirtualCanPort::Receive(CanMessage& msg, int timeoutMs, const WakeFd& stop)
{
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int fd;
        {
            std::scoped_lock guard(m_lock);
            if (!m_fd) {
                Fail("receive CAN frame from", EBADF);
                return CanReceive::Error;
            }
            fd = m_fd.Get();
            Upkeep(false);
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        int slice = static_cast<int>(std::clamp<long long>(left.count(), 0, RECEIVE_SLICE_MS));
        switch (PollReadable(fd, stop, timeoutMs < 0 ? RECEIVE_SLICE_MS : slice)) {
        case PollResult::Woken:
            return CanReceive::NoFrame;
        case PollResult::Timeout:
            if (timeoutMs >= 0 && SteadyClock::now() >= deadline)
                return CanReceive::NoFrame;
            continue;
        case PollResult::Error: {
            std::scoped_lock guard(m_lock);
            Fail("wait for CAN frame from", errno ? errno : EIO);
            return CanReceive::Error;
        }
        case PollResult::Readable:
            break;
        }
        std::uint8_t record[CAN_FRAME_RECORD_SIZE + 1];
        ssize_t n = ::recv(fd, record, sizeof record, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            std::scoped_lock guard(m_lock);
            Fail("receive CAN frame from", errno);
            return CanReceive::Error;
        }
        auto frame = DecodeCanFrame(std::span(record, static_cast<std::size_t>(n)));
        if (frame) {
            msg = *frame;
            return CanReceive::Frame;
        }
    }
}

std::string VirtualCanPort::LastError() const
{
    std::scoped_lock guard(m_lock);
    return m_error;
}

int VirtualCanPort::LastErrorCode() const
{
    std::scoped_lock guard(m_lock);
    return m_errorCode;
}
