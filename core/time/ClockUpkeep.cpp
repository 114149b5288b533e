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
    bool quarterHour = UpkeepClock();
    std::int32_t offset = UpdateTimeVariables();
    if (quarterHour && m_started && !explained && offset != m_offset)
        LogTimeText(offset > m_offset ? TEXT_TO_SUMMERTIME : TEXT_TO_WINTERTIME);
    m_offset = offset;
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

bool ClockUpkeep::UpkeepClock()
{
    auto& vars = TheTimeVariables();
    std::int64_t now = GetUtcSeconds();
    bool quarterHour = now % QUARTER_HOUR == 0;
    if (quarterHour)
        ApplyTimeZoneData(static_cast<int>(vars.Get(TimeVar::TimeZone)));
    vars.Set(TimeVar::CurrentSystemTime, now);
    return quarterHour;
}

std::int32_t ClockUpkeep::UpdateTimeVariables()
{
    auto& vars = TheTimeVariables();
    std::int64_t now = vars.Get(TimeVar::CurrentSystemTime);
    DateTime local;
    LockedLocalTime(local, now);
    std::int32_t diff = GetUtcOffset(local.daylight);
    vars.Set(TimeVar::DiffToUTC, diff);
    vars.Set(TimeVar::CurrentLocalTime, now + diff);
    return diff;
}
