/*
 * Keeps the published system and local time current and moves the clock after an unexplained jump
 * seen at a quarter hour. Run must do the upkeep first, since UpdateTimeVariables derives the
 * local time from the CurrentSystemTime stored there. The members carry the previous run's second
 * and the last accepted clock settings into the next comparison.
 */
#include "core/ClockUpkeep.h"

#include "core/ClockSync.h"
#include "core/DiagnosticLog.h"
#include "core/TimeConversion.h"
#include "core/TimeVariables.h"
#include "core/TimeZoneSelection.h"

namespace {

constexpr std::int64_t QUARTER_HOUR = 900;
constexpr int TEXT_TO_SUMMERTIME = 1146;
constexpr int TEXT_TO_WINTERTIME = 1096;
constexpr int TEXT_CHANGE_SYSTEM_TIME = 1105;

} // namespace

void ClockUpkeep::Run()
{
    UpkeepClock();
    UpdateTimeVariables();
}

void ClockUpkeep::UpkeepClock()
{
    auto& vars = TheTimeVariables();
    if (m_reference < 0) {
        m_setLocalTime = vars.Get(TimeVar::SetLocalTime);
        m_timeZone = vars.Get(TimeVar::TimeZone);
        m_daylightSaving = vars.Get(TimeVar::DaylightSaving);
        g_clockSetExternally = false;
        // No upkeep ran before this one: the seconds since start-up set CurrentSystemTime are no
        // clock jump, and taken for one at a quarter hour they would move the clock back by
        // the time start-up took.
        m_reference = GetUtcSeconds();
    }
    std::int64_t now = GetUtcSeconds();
    if (now % QUARTER_HOUR == 0) {
        ApplyTimeZoneData(static_cast<int>(vars.Get(TimeVar::TimeZone)));
        now = GetUtcSeconds();
        vars.Set(TimeVar::CurrentSystemTime, now);
        std::int64_t setLocalTime = vars.Get(TimeVar::SetLocalTime);
        std::int64_t timeZone = vars.Get(TimeVar::TimeZone);
        std::int64_t daylightSaving = vars.Get(TimeVar::DaylightSaving);
        if (setLocalTime != m_setLocalTime || timeZone != m_timeZone ||
            daylightSaving != m_daylightSaving) {
            m_setLocalTime = setLocalTime;
            m_timeZone = timeZone;
            m_daylightSaving = daylightSaving;
            m_reference = now;
        }
        // The exchange reads and clears the flag in one step, so a synchronisation excuses the
        // jump at one quarter hour and not at later ones.
        if (g_clockSetExternally.exchange(false))
            m_reference = now;
        // Runs one second apart give 1, which passes. With a reference of 899 and the clock now at
        // 4500, d is 3601, then 3598, and the shift is -3598.
        auto d = static_cast<std::int32_t>(now - m_reference);
        if (d > 1 || d < -1) {
            LogTimeText(d > 1 ? TEXT_TO_SUMMERTIME : TEXT_TO_WINTERTIME);
            d -= 3;
            LogTimeText(TEXT_CHANGE_SYSTEM_TIME, -d);
            if (!ShiftSystemClock(-d))
                LogPrintf(LogChannel("Time"), "the clock offset could not be kept");
        }
    }
    // Done on every run, so a jump that lands off a quarter hour becomes the new reference and is
    // kept.
    vars.Set(TimeVar::CurrentSystemTime, GetUtcSeconds());
    m_reference = vars.Get(TimeVar::CurrentSystemTime);
}

void ClockUpkeep::UpdateTimeVariables()
{
    auto& vars = TheTimeVariables();
    std::int64_t now = vars.Get(TimeVar::CurrentSystemTime);
    DateTime local;
    LockedLocalTime(local, now);
    // The daylight flag found for this second picks the offset: 1000000 with an offset of 3600
    // gives 1003600 as local time.
    std::int32_t diff = GetUtcOffset(local.daylight);
    vars.Set(TimeVar::DiffToUTC, diff);
    vars.Set(TimeVar::CurrentLocalTime, now + diff);
}
