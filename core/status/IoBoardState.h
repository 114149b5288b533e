#pragma once

#include <atomic>
#include <cstdint>

// The I/O board's stored time stamp (its parameter 10): UTC seconds since 1970, the last second
// written to the board before its restart, as the board returns it at start-up. The status codes
// 8 and 9 ("Reboot RU6100") and their event-log lines carry this time. Written by the I/O-board
// protocol, read by any thread.
extern std::atomic<std::uint32_t> g_ioParameter10;
// The activation time of status codes 8 and 9: the board's stored time stamp, or utcNow while the
// board has none (0: a new board, or one whose store was never written), so that a restart is
// never dated 1970.
std::int64_t RebootActivationTime(std::int64_t utcNow);
// The I/O board's restart record (its parameter 11): the most significant byte of the board's
// reply, IO_PARAMETER11_NO_REPLY until the board answered. Written by the I/O-board protocol, read
// by the analysis controller's first cycle.
inline constexpr std::uint8_t IO_PARAMETER11_NO_REPLY = 5;
extern std::atomic<std::uint8_t> g_ioParameter11;

// What the status codes drive on the I/O board: the alarm (3) and warning (2) indicators and the
// two contacts, reached through the links (core/ServiceLinks.h); while none is linked nothing is
// sent. Calls only queue messages for the board (they are made while the status lock is held).
class IoBoardIndicators {
public:
    virtual ~IoBoardIndicators() = default;
    // mode 0 off, 1 blinking (acknowledged), 2 on.
    virtual void CanIoSetIndicator(int indicator, int mode) = 0;
    // Not forced: the digital-output test mode keeps its own contact state.
    virtual void CanIoSetAlarmContact(bool on, bool forced) = 0;
    virtual void CanIoSetWarningContact(bool on, bool forced) = 0;
};

// The linked implementation, or one that does nothing.
IoBoardIndicators& TheIoBoardIndicators();
