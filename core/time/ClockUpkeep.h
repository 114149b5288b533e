#pragma once

#include <cstdint>

// The clock part of the once-per-second housekeeping: the clock upkeep, then the time variables.
// One object lives on the tick thread; nothing else calls it.
//
// The program clock runs on in UTC through every change of the zone's offset, so the time that
// passed between two seconds is never a daylight-saving jump: a late tick or a step of the host
// clock is taken as it is, and the upkeep never moves the clock. At every full quarter hour (UTC
// seconds a multiple of 900) the zone of TimeZone is applied again. When the zone's offset
// (DiffToUTC) changed between the previous second the upkeep ran and this one, the change to
// summer or winter time is logged on "Time", once, whichever second the tick catches first after
// it. A change that a clock setting explains (a change of SetLocalTime, TimeZone or
// DaylightSaving, or a synchronisation that set g_clockSetExternally) is not logged, nor a new
// zone applied at the quarter hour; nor is anything on the first run, which has no previous
// second.
class ClockUpkeep {
public:
    void Run();

private:
    // Sets CurrentSystemTime; at a quarter hour applies the zone again.
    void UpkeepClock();
    // Sets DiffToUTC and CurrentLocalTime for CurrentSystemTime; returns DiffToUTC.
    std::int32_t UpdateTimeVariables();
    // Takes the current clock settings; true when one differs from the previous second's.
    bool ClockSettingsChanged();

    bool m_started = false;
    std::int64_t m_previousSecond = 0; // CurrentSystemTime of the previous run
    std::int64_t m_setLocalTime = 0;
    std::int64_t m_timeZone = 0;
    std::int64_t m_daylightSaving = 0;
};
