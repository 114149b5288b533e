#pragma once

#include "fieldio/can/CCanIn.h"
#include "fieldio/can/CCanOut.h"
#include "fieldio/can/CanSend.h"
#include "platform/can/CanPort.h"

#include <functional>
#include <memory>
#include <string>

struct CanDriverTimings {
    int reopenBackoffMs = 1000; // between attempts to reopen a failed port
    int sendWakeMs = 10000;     // the send thread wakes at least this often
};

// The controller's CAN link: one port (the device profile's backend), a receive part that hands
// every frame to the receive handler, and a send part that drains the send queue. Both parts share
// the one port, so the program never receives the frames it sent.
//
// Start, Stop and the setters run on one thread (start-up and shut-down); CanSend may be called
// from any thread at any time.
class CCanDriver {
public:
    using PortFactory =
        std::function<std::unique_ptr<CanPort>(const std::string& deviceName, std::string& error)>;

    explicit CCanDriver(CanSendQueue& queue = ProcessCanSendQueue(),
                        PortFactory factory = MakeCanPort, CanDriverTimings timings = {});
    ~CCanDriver() { Stop(); }
    CCanDriver(const CCanDriver&) = delete;
    CCanDriver& operator=(const CCanDriver&) = delete;

    // Where received frames go (before Start); none: they are read and dropped.
    void SetReceiveHandler(CanFrameHandler handler) { m_handler = std::move(handler); }
    // Called while the send part opens; the I/O board's first keep-alive is queued there, so the
    // board sees the controller at once.
    void SetSendOpenHook(std::function<void()> hook) { m_sendOpenHook = std::move(hook); }

    // Opens the port for deviceName ("CID1:") and starts both threads; logs "CAN-In  on" and
    // "CAN-Out on". False (with the cause logged on the channel "CAN") when the port or a
    // thread cannot be made; nothing runs then and the program goes on without CAN.
    [[nodiscard]] bool Start(const std::string& deviceName);
    // Ends both threads (receive part first) and closes the port; frames still queued are not
    // sent. Harmless when Start never ran or failed.
    void Stop();
    bool Running() const { return m_port != nullptr; }

private:
    CanSendQueue& m_queue;
    PortFactory m_factory;
    CanDriverTimings m_timings;
    CanFrameHandler m_handler;
    std::function<void()> m_sendOpenHook;
    std::unique_ptr<CanPort> m_port;
    std::unique_ptr<CCanIn> m_in;
    std::unique_ptr<CCanOut> m_out;
};
