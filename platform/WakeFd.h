#pragma once

#include "platform/UniqueFd.h"

#include <string>

// A wake descriptor that poll() can watch beside sockets: an eventfd that stays readable from
// Set() until Reset(). Socket loops wait on it as their stop (or "work queued") signal, since
// closing a socket from another thread does not wake a blocked poll() on Linux. Set, Reset and
// IsSet may be called from any thread.
class WakeFd {
public:
    // Creates the descriptor; a failure leaves Valid() false and LastError() naming the cause.
    WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    bool Valid() const { return m_fd.Valid(); }
    const std::string& LastError() const { return m_error; }
    // The descriptor to watch for POLLIN.
    int Fd() const { return m_fd.Get(); }

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the descriptor is (or becomes) set within timeoutMs (negative: no limit).
    [[nodiscard]] bool Wait(int timeoutMs) const;

private:
    UniqueFd m_fd;
    std::string m_error;
};

// Waits until fd is readable, wake is set, or timeoutMs passed (negative: no limit).
enum class PollResult { Readable, Woken, Timeout, Error };
PollResult PollReadable(int fd, const WakeFd& wake, int timeoutMs);
