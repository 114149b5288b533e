/*
 * Finds the start of the period that holds a given second and reports when a new one is seen; the
 * month differs in PeriodStart alone.
 */
#include "dsfg/cycles/C_ZyclusDay.h"

#include "core/time/TimeZone.h"

namespace {

constexpr std::int64_t DAY = 86400;

// Rounds towards minus infinity: -1 by DAY gives -1, where plain division gives 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

} // namespace

void C_ZyclusDay::setup(std::int64_t offset, std::int64_t window)
{
    m_offset = offset;
    m_window = window;
    m_lastBoundary = 0;
    m_lastTime = 0;
}

std::int64_t C_ZyclusDay::PeriodStart(std::int64_t days) const
{
    return days * DAY;
}

int C_ZyclusDay::Trigger(std::int64_t t)
{
    // Before the start of day the gas day began on the day before.
    const std::int64_t u = t >= m_offset ? t - m_offset : t;
    // With an offset of 21600, t = 262800 gives day 2 and the boundary 194400.
    const std::int64_t boundary = PeriodStart(FloorDiv(u, DAY)) + m_offset;
    int report = 0;
    if (m_lastTime > t || m_lastTime == 0)
        m_lastBoundary = boundary;
    if (boundary > m_lastBoundary) {
        m_lastBoundary = boundary;
        // A boundary seen too late is already recorded above, so it stays unreported.
        report = t - boundary <= m_window ? 1 : 0;
    }
    m_lastTime = t;
    return report;
}

std::int64_t C_ZyclusMonth::PeriodStart(std::int64_t days) const
{
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(days, year, month, day);
    return DaysFromCivil(year, month, 1) * DAY;
}
