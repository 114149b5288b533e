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

private:
    bool Fail(const std::string& operation, int code);

    std::string m_interface;
    mutable std::mutex m_lock; // guards m_fd, m_error and m_errorCode
    UniqueFd m_fd;
    std::string m_error;
    int m_errorCode = 0;
};
