#pragma once

#include <cstdint>

// The clock part of the once-per-second housekeeping: the clock upkeep, then the time variables.
// One object lives on the tick thread; nothing else calls it.
//
// At every full quarter hour (UTC seconds a multiple of 900) the zone of TimeZone is applied again
// and a jump of the clock since the previous second is taken for a daylight-saving change that
// moved the clock, which is moved back (less 3 s) and logged on "Time". A jump that a clock setting
// explains (a change of SetLocalTime, TimeZone or DaylightSaving, or a synchronisation that set
// g_clockSetExternally) is accepted. The reference second is taken after every upkeep (the first
// upkeep takes the current second), so an ordinary quarter hour moves and logs nothing.
class ClockUpkeep {
public:
    void Run();

private:
    void UpkeepClock();
    void UpdateTimeVariables();

    std::int64_t m_reference = -1; // UTC second at the end of the previous upkeep; -1 before
    std::int64_t m_setLocalTime = 0;
    std::int64_t m_timeZone = 0;
    std::int64_t m_daylightSaving = 0;
};
