#include "core/time/TimeZoneSelection.h"

#include "core/log/DiagnosticLog.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeVariables.h"
#include "platform/files/Registry.h"

#include <mutex>

namespace {

std::recursive_mutex g_selectLock; // serialises zone and daylight-saving changes

// The zone of an index as it is to be applied: without daylight time while daylight saving is
// off. The registry keeps the zone's own rules, so switching back on restores them.
bool ZoneForIndex(int index, bool daylightSaving, TimeZoneInfo& zone)
{
    const char* name = TimeZoneName(index);
    if (!name || !ReadTimeZone(name, zone))
        return false;
    if (!daylightSaving)
        zone.daylightDate.month = 0;
    return true;
}

// DiffToUTC, CurrentSystemTime and CurrentLocalTime after a change of the active zone.
void UpdateTimeVariables(TimeVariables& vars)
{
    std::int64_t now = GetUtcSeconds();
    std::int32_t diff = UtcOffsetAt(now);
    vars.Set(TimeVar::DiffToUTC, diff);
    vars.SavePVars();
    vars.Set(TimeVar::CurrentSystemTime, now);
    vars.Set(TimeVar::CurrentLocalTime, now + diff);
}

} // namespace

bool SelectTimeZone(int index)
{
    std::scoped_lock lock(g_selectLock);
    if (!TimeZoneName(index))
        return false;
    auto& vars = TheTimeVariables();
    if (index != vars.Get(TimeVar::TimeZone)) {
        SetDaylightSaving(true);
        vars.Set(TimeVar::DaylightSaving, 1);
    }
    bool daylightSaving = vars.Get(TimeVar::DaylightSaving) == 1;
    TimeZoneInfo zone;
    if (!ZoneForIndex(index, daylightSaving, zone))
        return false;
    SetActiveTimeZone(zone);
    if (daylightSaving) {
        vars.Set(TimeVar::SavedDayligthMonth, zone.daylightDate.month);
        vars.SavePVars();
    }
    UpdateTimeVariables(vars);
    return true;
}

bool SetDaylightSaving(bool on)
{
    std::scoped_lock lock(g_selectLock);
    auto& vars = TheTimeVariables();
    TimeZoneInfo zone;
    if (!ZoneForIndex(static_cast<int>(vars.Get(TimeVar::TimeZone)), true, zone))
        return false;
    if (on) {
        vars.Set(TimeVar::SavedDayligthMonth, 0);
    } else {
        vars.Set(TimeVar::SavedDayligthMonth, zone.daylightDate.month);
        zone.daylightDate.month = 0;
    }
    vars.SavePVars();
    // Written by peers as often as they like (the setting, a new zone): counted.
    LogCountedTimeText(on ? 1059 : 1058);
    SetActiveTimeZone(zone);
    UpdateTimeVariables(vars);
    return true;
}

bool ApplyTimeZoneData(int index)
{
    std::scoped_lock lock(g_selectLock);
    TimeZoneInfo zone;
    if (!ZoneForIndex(index, TheTimeVariables().Get(TimeVar::DaylightSaving) != 0, zone))
        return false;
    SetActiveTimeZone(zone);
    return true;
}

void InitTimeVariables()
{
    auto& registry = Registry::Instance();
    if (SeedTimeZoneRegistry() > 0 && !registry.Flush())
        LogPrintf(LogChannel("Time"), "%s", registry.LastError().c_str());
    auto& vars = TheTimeVariables();
    SelectTimeZone(static_cast<int>(vars.Get(TimeVar::TimeZone)));
    std::int64_t now = GetUtcSeconds();
    DateTime local;
    LockedLocalTime(local, now);
    std::int32_t diff = GetUtcOffset(local.daylight);
    vars.Set(TimeVar::CurrentSystemTime, now);
    vars.Set(TimeVar::DiffToUTC, diff);
    vars.SavePVars();
    vars.Set(TimeVar::CurrentLocalTime, now + diff);
}
