#include "core/time/ClockUpkeep.h"

#include "core/time/ClockSync.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeVariables.h"
#include "core/time/TimeZoneSelection.h"

namespace {

constexpr std::int64_t QUARTER_HOUR = 900;
constexpr int TEXT_TO_SUMMERTIME = 1146;
constexpr int TEXT_TO_WINTERTIME = 1096;

} // namespace

void ClockUpkeep::Run()
{
    // A synchronisation since the previous second explains any change of the offset it brings.
    bool explained = ClockSettingsChanged();
    if (g_clockSetExternally.exchange(false))
        explained = true;
    UpkeepClock();
    std::int32_t offset = UpdateTimeVariables();
    std::int64_t now = TheTimeVariables().Get(TimeVar::CurrentSystemTime);
    // The offset of the previous second under the zone in force now: a zone applied anew since
    // then (at the quarter hour, or by a setting) changes both alike, a daylight-saving change
    // between the two seconds only this second's. Seconds the tick missed count as between.
    if (m_started && !explained) {
        std::int32_t before = UtcOffsetAt(m_previousSecond);
        if (offset != before)
            LogTimeText(offset > before ? TEXT_TO_SUMMERTIME : TEXT_TO_WINTERTIME);
    }
    m_previousSecond = now;
    m_started = true;
}

bool ClockUpkeep::ClockSettingsChanged()
{
    auto& vars = TheTimeVariables();
    std::int64_t setLocalTime = vars.Get(TimeVar::SetLocalTime);
    std::int64_t timeZone = vars.Get(TimeVar::TimeZone);
    std::int64_t daylightSaving = vars.Get(TimeVar::DaylightSaving);
    bool changed = setLocalTime != m_setLocalTime || timeZone != m_timeZone ||
                   daylightSaving != m_daylightSaving;
    m_setLocalTime = setLocalTime;
    m_timeZone = timeZone;
    m_daylightSaving = daylightSaving;
    return changed;
}

void ClockUpkeep::UpkeepClock()
{
    auto& vars = TheTimeVariables();
    std::int64_t now = GetUtcSeconds();
    if (now % QUARTER_HOUR == 0)
        ApplyTimeZoneData(static_cast<int>(vars.Get(TimeVar::TimeZone)));
    vars.Set(TimeVar::CurrentSystemTime, now);
}

std::int32_t ClockUpkeep::UpdateTimeVariables()
{
    auto& vars = TheTimeVariables();
    std::int64_t now = vars.Get(TimeVar::CurrentSystemTime);
    // The one conversion that every reader of the present local time uses (LocalSecondsFromUtc).
    std::int32_t diff = UtcOffsetAt(now);
    vars.Set(TimeVar::DiffToUTC, diff);
    vars.Set(TimeVar::CurrentLocalTime, now + diff);
    return diff;
}
