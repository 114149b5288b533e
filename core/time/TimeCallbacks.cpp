#include "core/time/TimeCallbacks.h"

#include "core/text/LangText.h"
#include "core/time/ClockSync.h"
#include "core/time/TickState.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeVariables.h"
#include "core/time/TimeZone.h"
#include "core/time/TimeZoneSelection.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

namespace {

constexpr int TEXT_TIME_ZONE_SET = 1061;
constexpr int SYNC_SOURCE_MANUAL = 0;
constexpr std::uint32_t TEXT_MIN_MAX_ERROR = 960;
constexpr std::uint32_t TEXT_NOT_ALLOWED = 973;

// CurrentSystemTime anew, DiffToUTC for the daylight state of that moment (P block saved when it
// changed), and CurrentLocalTime from both. A clock set to the time it shows keeps the offset, and
// then the card is not written.
void RecomputeTimeVariables()
{
    std::int64_t utc = GetUtcSeconds();
    bool daylight = false;
    std::int32_t offset = UtcOffsetAt(utc, &daylight);
    SetTime(Var::CurrentSystemTime, utc);
    const bool changed = GetI32(Var::DiffToUTC) != offset;
    SetI32(Var::DiffToUTC, offset);
    // A failed save raises status code 1 and logs its file; the file is written again while its
    // last write failed.
    if (changed || VarClassWriteFailed('P'))
        (void)SavePVars();
    SetTime(Var::CurrentLocalTime, utc + offset);
}

// The zone is applied while the candidate is checked, so that a new zone starts with daylight
// saving on; a candidate that cannot be applied (outside the list, or missing from the registry)
// is refused before anything changed.
bool ValidateTimeZone(const void* candidate, std::string*)
{
    const std::uint16_t index = *static_cast<const std::uint16_t*>(candidate);
    // The zone in force: nothing to apply, and so nothing to save or log.
    if (index == GetU16(Var::TimeZone))
        return TimeZoneName(index) != nullptr;
    return SelectTimeZone(index);
}

void OnTimeZone()
{
    RecomputeTimeVariables();
    LogCountedTimeText(TEXT_TIME_ZONE_SET);
}

bool ValidateDaylightSaving(const void* candidate, std::string*)
{
    return *static_cast<const std::uint16_t*>(candidate) != GetU16(Var::DaylightSaving);
}

void OnDaylightSaving()
{
    (void)SetDaylightSaving(GetU16(Var::DaylightSaving) == 1);
}

// A time the program clock cannot be moved to is refused here; taken, it would leave the clock
// where it was and still be logged as a manual synchronisation. Outside the mode MANUALLY the
// chosen time source keeps the clock: the setting is refused before anything moves, and the
// refusal logged as a synchronisation from a source the mode does not choose.
bool ValidateSetLocalTime(const void* candidate, std::string* errorText)
{
    std::int64_t delta = 0;
    if (__builtin_sub_overflow(*static_cast<const std::int64_t*>(candidate),
                               GetTime(Var::CurrentLocalTime), &delta) ||
        !ClockShiftAllowed(UtcShiftOfLocalShift(delta))) {
        if (errorText != nullptr)
            *errorText = GetLangText(TEXT_MIN_MAX_ERROR);
        return false;
    }
    if (!TimeSourceChosen(SYNC_SOURCE_MANUAL, static_cast<double>(delta))) {
        if (errorText != nullptr)
            *errorText = GetLangText(TEXT_NOT_ALLOWED);
        return false;
    }
    return true;
}

// The wall clock lands on the time typed: the UTC clock moves by the wall-clock difference
// converted through the zone's rules, so a setting across a daylight-saving change is not an
// hour off.
void OnSetLocalTime()
{
    std::int64_t delta = GetTime(Var::SetLocalTime) - GetTime(Var::CurrentLocalTime);
    (void)ShiftSystemClock(UtcShiftOfLocalShift(delta));
    RecomputeTimeVariables();
    std::int64_t local = GetTime(Var::CurrentLocalTime);
    SetTime(Var::SetLocalTime, local);
    SetTime(Var::LastTimeSync, local);
    SyncClock(SYNC_SOURCE_MANUAL, static_cast<double>(delta), '*');
}

void OnTimeSyncMode()
{
    if (GetU16(Var::TimeSyncMode) == 3)
        TimeServerQueryWanted = true;
}

} // namespace

void RegisterTimeCallbacks()
{
    RegisterVarCallbacks(Var::TimeZone, &OnTimeZone, &ValidateTimeZone);
    RegisterVarCallbacks(Var::DaylightSaving, &OnDaylightSaving, &ValidateDaylightSaving);
    // Each write sets the clock to the time written, also one the setting holds already.
    RegisterVarCommand(Var::SetLocalTime, &OnSetLocalTime, &ValidateSetLocalTime);
    RegisterVarCallbacks(Var::TimeSyncMode, &OnTimeSyncMode, nullptr);
}
