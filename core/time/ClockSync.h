#pragma once

#include <atomic>
#include <cstdint>

// Clock synchronisation: whether a clock offset reported by a time source is applied. Every
// decision writes one line on the diagnostic channel "Time"; a refusal changes nothing. The lines
// of the manual setting and the DSfG buses reach the log at most once a minute per text, with their
// count (LogCountedTimeText): Modbus peers write the manual setting, and DSfG partners send clock
// telegrams, as often as they like.

enum class TimeSource { Manual = 0, DsfgBus1 = 1, DsfgBus2 = 2, TimeServer = 3 };

// True from program start until the first accepted synchronisation: that one skips the
// one-second and rule checks.
extern std::atomic<bool> g_firstSyncPending;
// Set when a synchronisation moves the clock, so that the tick's clock upkeep does not log a change
// of the zone's offset that the move brings as a daylight-saving change; the upkeep clears it.
extern std::atomic<bool> g_clockSetExternally;

// source 0 manual (the caller has moved the clock and set the time variables), 1 and 2 DSfG bus
// 1 and 2 (offset in UTC seconds, instance the sender's entity letter), 3 time server. A source
// outside 0..3 or an offset that is not a number does nothing. An offset that would move the
// clock where ClockShiftAllowed refuses is refused as the rule refuses one. Any thread.
void SyncClock(int source, double offsetSeconds, char instance);
// Whether TimeSyncMode chooses the source (0..3) to set the clock. When it does not, the
// refusal is logged with the offset as SyncClock logs it; false without a line for a source
// outside 0..3. Any thread.
bool TimeSourceChosen(int source, double offsetSeconds);
void SyncClockSeconds(int source, std::int64_t offsetSeconds, char instance);

// The rule of TimeSyncRules for an offset: "ALWAYS" allows all; "EXACT" (and "ADVANCED", which
// also opens with the code word) allows any offset while the calibration lock is open, otherwise
// at most one synchronisation per calendar day (of LastTimeSync against CurrentLocalTime) and at
// most 20 s.
bool TimeSyncRuleAllows(std::int64_t offsetSeconds);

// Forgets the counts of the clock's lines (ResetTimeLineCounts): for tests, which lend the program
// another clock.
void ResetBusClockLineCounts();
