#pragma once

#include "platform/WakeFd.h"
#include "platform/can/CanMessage.h"

#include <memory>
#include <string>

// What one wait for a received frame gave.
enum class CanReceive {
    Frame,   // msg holds a frame
    NoFrame, // the time-out passed or stop was set; nothing was read
    Error,   // the port failed (closed, gone, read error); LastError() names the cause
};

// A CAN controller as the program uses it: frames out, frames in, with the 11/29-bit flag.
// Rules common to every backend: identifiers above 0x7FF always go out as 29-bit frames; a
// received length above 8 is taken as 8; the port never hands back the frames it sent itself.
//
// Threads: one thread receives while another sends. Open and Close are made by the receiving
// thread, or while no other thread uses the port. No retries, no logging: after a failure
// LastError() names the operation, the object and the cause, LastErrorCode() the errno value.
class CanPort {
public:
    virtual ~CanPort() = default;

    // Opens (or reopens after Close) the port; false when it cannot be opened.
    [[nodiscard]] virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Hands one frame to the bus without waiting; false when the port is closed or the frame could
    // not be sent (a full transmit queue included).
    [[nodiscard]] virtual bool Send(const CanMessage& msg) = 0;
    // Waits at most timeoutMs for one frame, ending early when stop is set.
    [[nodiscard]] virtual CanReceive Receive(CanMessage& msg, int timeoutMs,
                                             const WakeFd& stop) = 0;

    virtual std::string LastError() const = 0;
    virtual int LastErrorCode() const = 0;
};

// The port the device profile chooses for the device name ("CID1:"): `[can] backend` = "virtual"
// (the default; the hub "<root>/run/canbus") or "socketcan" (`[can] interface`, default "can0").
// Not opened yet. An unknown backend gives nullptr and error names it.
std::unique_ptr<CanPort> MakeCanPort(const std::string& deviceName, std::string& error);
