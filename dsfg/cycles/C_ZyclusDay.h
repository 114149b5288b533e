#pragma once

#include <cstdint>

// The gas day of the DSfG means and archives: it begins offset seconds (the start of day) after
// local midnight. The manager asks it once a second with local-time seconds, the device's wall
// clock counted as if it were UTC, so the boundary is found on that scale without any zone: the
// gas day begins at the start of day by the wall clock in every zone, also on the days the clock
// changes. A boundary is reported once, when it comes at most window seconds after it passed;
// one first seen later is passed over silently. After the clock is set back, and on the first
// call after setup, the current boundary counts as passed: nothing is reported until the next
// one. Manager thread only.
class C_ZyclusDay {
public:
    virtual ~C_ZyclusDay() = default;
    void setup(std::int64_t offset, std::int64_t window);
    // 1 when a boundary was passed at most window seconds before t and not reported yet, else 0.
    int Trigger(std::int64_t t);

protected:
    // The local-time seconds of 00:00:00 on the first day of the period that holds the date
    // (days since 1970).
    virtual std::int64_t PeriodStart(std::int64_t days) const;

private:
    std::int64_t m_offset = 0;
    std::int64_t m_window = 0;
    std::int64_t m_lastBoundary = 0; // 0: none yet
    std::int64_t m_lastTime = 0;     // 0: not asked yet
};

// The gas month: it begins at the start of day on day 1 of the month.
class C_ZyclusMonth : public C_ZyclusDay {
protected:
    std::int64_t PeriodStart(std::int64_t days) const override;
};
