#pragma once

#include "platform/UniqueFd.h"
#include "platform/can/CanHub.h"
#include "platform/can/CanPort.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

// A member of the virtual CAN bus whose hub lives at hubPath. The first member process to start
// hosts the hub (the election lock decides); while it does not host, the member tries again every
// second, so it takes over when the host ends. Joins are repeated every second, so a new host
// knows every member within about two seconds.
class VirtualCanPort : public CanPort {
public:
    explicit VirtualCanPort(std::filesystem::path hubPath);
    ~VirtualCanPort() override { Close(); }

    [[nodiscard]] bool Open() override;
    void Close() override;
    bool IsOpen() const override;
    [[nodiscard]] bool Send(const CanMessage& msg) override;
    [[nodiscard]] CanReceive Receive(CanMessage& msg, int timeoutMs, const WakeFd& stop) override;
    std::string LastError() const override;
    int LastErrorCode() const override;

    // Whether this member hosts the hub now (tests).
    bool Hosting() const;

private:
    using SteadyClock = std::chrono::steady_clock;

    bool Fail(const std::string& operation, int code);
    bool SendRecord(const void* data, std::size_t size, int& code);
    void Upkeep(bool force);

    std::filesystem::path m_hubPath;
    mutable std::mutex m_lock; // guards every member below
    UniqueFd m_fd;
    CanHubHost m_host;
    SteadyClock::time_point m_lastUpkeep;
    std::string m_error;
    int m_errorCode = 0;
};
