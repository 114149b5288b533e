#pragma once

#include "platform/Thread.h"
#include "platform/WakeFd.h"
#include "platform/can/CanPort.h"

#include <functional>

// What the receive thread does with each received frame; it runs on that thread and must not
// block for long.
using CanFrameHandler = std::function<void(const CanMessage& msg)>;

// The receive part of the CAN driver: one thread that reads every frame from the port and hands
// it to the handler. A failed port is never read in a loop: the thread logs the failure once,
// waits backoffMs, reopens the port and goes on; it logs again only when the port is back.
class CCanIn {
public:
    CCanIn(CanPort& port, CanFrameHandler handler, int backoffMs);
    ~CCanIn() { Close(); }
    CCanIn(const CCanIn&) = delete;
    CCanIn& operator=(const CCanIn&) = delete;

    // Starts the receive thread on the opened port; false when it cannot be created.
    [[nodiscard]] bool Open();
    // Ends the thread, also while it waits for a frame or for the back-off. The port stays open.
    void Close();

private:
    void Run();
    void ReceiveLoop();

    CanPort& m_port;
    CanFrameHandler m_handler;
    int m_backoffMs;
    WakeFd m_stop;
    WorkerThread m_thread;
};
