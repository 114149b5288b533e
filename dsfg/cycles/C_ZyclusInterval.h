#pragma once

#include <cstdint>

// A fixed period (the quarter hour, the hour) of the DSfG means and archives. Asked once a
// second with the local-time seconds the manager receives, it reports each boundary once, when
// it comes at most window seconds after the boundary. A boundary first seen later (the device
// was off, the clock jumped forward) is passed over silently; after the clock is set back the
// start of the current period counts as passed, so the next boundary is reported again. The
// first call after setup never reports. Manager thread only.
class C_ZyclusInterval {
public:
    void setup(std::int64_t period, std::int64_t offset, std::int64_t window);
    // 1 when a boundary was passed at most window seconds before t and not reported yet, else 0.
    int Trigger(std::int64_t t);

private:
    std::int64_t m_period = 0;
    std::int64_t m_offset = 0;
    std::int64_t m_window = 0;
    std::int64_t m_lastBoundary = 0; // 0: none yet
    std::int64_t m_lastTime = 0;     // 0: not asked yet
};
