#pragma once

#include "platform/UniqueFd.h"
#include "platform/can/CanPort.h"

#include <mutex>
#include <string>

// One raw SocketCAN socket on a network interface ("can0", "vcan0"). Sending and receiving share
// the socket, so the kernel never returns the program's own frames to it (a second socket on the
// same interface would receive them). The bit rate is set outside the program (ip link).
class SocketCanPort : public CanPort {
public:
    explicit SocketCanPort(std::string interfaceName);

    [[nodiscard]] bool Open() override;
    void Close() override;
    bool IsOpen() const override;
    [[nodiscard]] bool Send(const CanMessage& msg) override;
    [[nodiscard]] CanReceive Receive(CanMessage& msg, int timeoutMs, const WakeFd& stop) override;
    std::string LastError() const override;
    int LastErrorCode() const override;

protected:
    // The socket of the interface, bound to it; none when a step failed, which Fail names. The
    // port's only way to the kernel's CAN layer: a test hands the port a datagram socket of its
    // own here, one frame record per datagram, as a raw CAN socket carries them.
    virtual UniqueFd OpenSocket();
    bool Fail(const std::string& operation, int code);

private:
    std::string m_interface;
    mutable std::mutex m_lock; // guards m_fd, m_error and m_errorCode
    UniqueFd m_fd;
    std::string m_error;
    int m_errorCode = 0;
};
