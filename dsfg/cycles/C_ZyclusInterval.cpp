/*
 * Works out the latest period boundary for the second it is asked about and reports one that is
 * new and still within the window.
 */
#include "dsfg/cycles/C_ZyclusInterval.h"

void C_ZyclusInterval::setup(std::int64_t period, std::int64_t offset, std::int64_t window)
{
    m_period = period;
    m_offset = offset;
    m_window = window;
    m_lastBoundary = 0;
    m_lastTime = 0;
}

int C_ZyclusInterval::Trigger(std::int64_t t)
{
    if (m_period <= 0)
        return 0;
    // The latest instant at or before t a whole number of periods after the offset.
    std::int64_t phase = (t - m_offset) % m_period;
    // The remainder is negative when t lies before the offset; without this the boundary would
    // come after t.
    if (phase < 0)
        phase += m_period;
    const std::int64_t boundary = t - phase;
    int report = 0;
    if (m_lastTime > t)
        m_lastBoundary = boundary;
    if (m_lastBoundary == 0) {
        m_lastBoundary = boundary;
    } else if (boundary - m_lastBoundary >= m_period) {
        m_lastBoundary = boundary;
        report = t - boundary <= m_window ? 1 : 0;
    }
    m_lastTime = t;
    return report;
}
