#pragma once

#include "core/time/TimeZone.h"

#include <cstdint>
#include <string>

// The program's time representation: 64-bit seconds since 1970-01-01 00:00, either UTC seconds
// or local-time seconds (the device's wall clock counted as if it were UTC). Local-time seconds
// are broken down and built without any zone; only UTC seconds go through the active zone. All
// functions are safe from any thread; the active zone is guarded by the time-conversion lock.

// A broken-down time. dayOfWeek 0 = Sunday, dayOfYear 0..365; daylight tells whether the active
// zone's daylight time was in force (always false for a breakdown without zone).
struct DateTime {
    std::int64_t year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int dayOfWeek = 4;
    int dayOfYear = 0;
    bool daylight = false;
};

// Current UTC seconds of the program clock.
std::int64_t GetUtcSeconds();

// Breakdown of seconds as they are, without zone (local-time seconds, or UTC as UTC).
void LockedGmTime(DateTime& out, std::int64_t seconds);
// Breakdown of UTC seconds into the wall clock of the active zone, with its daylight flag.
void LockedLocalTime(DateTime& out, std::int64_t utcSeconds);

// The UTC offset of the active zone in seconds, positive east of Greenwich: the daylight offset
// when daylight is set and the zone has daylight time, else the standard offset (a zone without
// daylight rule, or with daylight saving switched off, keeps its standard offset).
std::int32_t GetUtcOffset(bool daylight);
// The UTC offset of the active zone in force at a UTC second.
std::int32_t UtcOffsetAt(std::int64_t utcSeconds, bool* daylight = nullptr);
std::int64_t LocalSecondsFromUtc(std::int64_t utcSeconds);
// UTC seconds of a wall-clock time; see ZoneLocalToUtc for the hour that occurs twice or never.
std::int64_t UtcFromLocalSeconds(std::int64_t localSeconds);
// Whether a wall-clock time occurs twice in the active zone (in the hour repeated when daylight
// time ends): the wall time alone then does not tell its UTC second.
bool LocalSecondRepeats(std::int64_t localSeconds);
// The move of the UTC clock that moves the wall clock by localShift seconds from now: localShift
// less the change of the zone's offset between now and now + localShift. The offset in force at
// now + localShift decides a wall time that a daylight-saving change skips or repeats. Every clock
// source that is given a wall time (a manual setting, a DSfG time) converts through here.
std::int64_t UtcShiftOfLocalShift(std::int64_t localShift);

// The zone the conversions use ("the platform's time-zone information"); UTC until set.
void SetActiveTimeZone(const TimeZoneInfo& zone);
TimeZoneInfo ActiveTimeZone();

// Moves the program clock by whole seconds (never the host clock); 0 does nothing. False when
// the move is not allowed (below) or the new clock offset could not be kept.
[[nodiscard]] bool ShiftSystemClock(std::int64_t seconds);
// Whether ShiftSystemClock takes a move by this many seconds from the present time: every clock
// source passes here. The clock must land where the 32-bit stamps of archives, logs, telegrams
// and the I/O board hold both its UTC seconds and its wall time in the active zone (1970-01-01
// 00:00:00 to 2106-02-07 06:28:15). A move of 0 is always taken: it moves nothing.
bool ClockShiftAllowed(std::int64_t seconds);

constexpr int FORMAT_TIME_ONLY = 1; // "%H:%M:%S"
constexpr int FORMAT_DATE_ONLY = 2; // "%d.%m.%Y"

// Text of local-time seconds: with iso "%Y-%m-%d %H:%M:%S" (flags ignored); else flags bit 0
// "%H:%M:%S", bit 1 "%d.%m.%Y", none "%H:%M:%S %d.%m.%Y". A UTC stamp is converted first with
// LocalSecondsFromUtc.
std::string FormatDateTime(std::int64_t localSeconds, int flags, bool iso);
std::string FormatTime(std::int64_t localSeconds);

// Local-time seconds of "day.month.year hour:minute:second" (ParseDateTime) or "hour:minute:second
// day.month.year" (ParseTimeDate): exactly six numbers and nothing after them, year 1970..3000,
// month 1..12, day 1..31, hour 0..23, minute and second 0..59; a day beyond the month's end
// counts on into the next month. -1 for any other text.
std::int64_t ParseDateTime(const std::string& text);
std::int64_t ParseTimeDate(const std::string& text);
