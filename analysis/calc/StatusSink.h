#pragma once

#include <cstdint>

// How the calculation raises and clears status codes and asks whether any active code invalidates
// a run. Implementations must be safe to call from the controller thread and from the thread that
// starts a test-gas calculation at the same time.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    // stream: 0..3 for the stream the code belongs to; any other value means no stream.
    virtual void SetStatus(int code, bool on, int stream) = 0;
    // True when an active code's flags share a bit with mask (Status::FLAG_ANALYSIS,
    // Status::FLAG_CALIBRATION).
    virtual bool IsAnyStatusActive(std::uint32_t mask) const = 0;
};
