#pragma once

#include <cstdint>

// The clock part of the once-per-second housekeeping: the clock upkeep, then the time variables.
// One object lives on the tick thread; nothing else calls it.
//
// The program clock runs on in UTC through every change of the zone's offset, so the time that
// passed between two seconds is never a daylight-saving jump: a late tick or a step of the host
// clock is taken as it is, and the upkeep never moves the clock. At every full quarter hour (UTC
// seconds a multiple of 900) the zone of TimeZone is applied again, and when the zone's offset
// (DiffToUTC) has changed since the previous second, the change to summer or winter time is logged
// on "Time". A change that a clock setting explains (a change of SetLocalTime, TimeZone or
// DaylightSaving, or a synchronisation that set g_clockSetExternally) is not logged; nor is
// anything on the first run, which has no previous second.
class ClockUpkeep {
public:
    void Run();

private:
    // Sets CurrentSystemTime; at a quarter hour applies the zone again. True at a quarter hour.
    bool UpkeepClock();
    // Sets DiffToUTC and CurrentLocalTime for CurrentSystemTime; returns DiffToUTC.
    std::int32_t UpdateTimeVariables();
    // Takes the current clock settings; true when one differs from the previous second's.
    bool ClockSettingsChanged();

    bool m_started = false;
    std::int32_t m_offset = 0; // DiffToUTC as the previous second set it
    std::int64_t m_setLocalTime = 0;
    std::int64_t m_timeZone = 0;
    std::int64_t m_daylightSaving = 0;
};
