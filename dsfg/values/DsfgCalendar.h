#pragma once

#include <cstdint>

// DSfG times: the local calendar time counted in seconds since 1970 as if it were UTC (archive
// stamps, the time element, time telegrams), 32 bits wide. Their calendar arithmetic is our own
// and valid for the years 1970 to 2099; the program's time values (64-bit UTC seconds) meet them
// only through the active zone and the program clock. Any thread.

// A broken-down DSfG time; year counts from 1900 (a value below 70 means 2000 + value).
struct DsfgCalendar {
    std::int32_t second = 0; // 0..59
    std::int32_t minute = 0; // 0..59
    std::int32_t hour = 0;   // 0..23
    std::int32_t day = 1;    // 1..31
    std::int32_t month = 1;  // 1..12
    std::int32_t year = 70;  // year - 1900

    bool operator==(const DsfgCalendar&) const = default;
};

// Whether the fields name a real calendar instant of the years 1970 to 2099: a month 1..12, a
// day the month has (29 February in leap years only), hour 0..23, minute and second 0..59.
bool DsfgCalendarIsValid(const DsfgCalendar& calendar);
// The count of a valid calendar; outside input is checked with DsfgCalendarIsValid first.
std::uint32_t DsfgCalendarToSeconds(const DsfgCalendar& calendar);
DsfgCalendar DsfgSecondsToCalendar(std::uint32_t dsfgSeconds);

// The DSfG seconds of the local date and time of a UTC instant in the active zone (0 before
// 1970, the largest count after 2106).
std::uint32_t DsfgSecondsFromTime(std::int64_t utcSeconds);
// The UTC instant of a local date and time given as DSfG seconds. A local time that occurs twice
// (the hour the change back to standard time repeats) is taken at its first occurrence, in
// daylight time; one that does not occur counts with the standard offset.
std::int64_t DsfgSecondsToTime(std::uint32_t dsfgSeconds);

// The current local time of the program clock.
DsfgCalendar DsfgNowCalendar();
std::uint32_t DsfgNow();
// 'M' in standard time, 'S' in daylight time; lower case when the other one is in force one hour
// from now (a change falls within the next hour).
char DsfgZoneLetter();
