/*
 * Converts between broken-down calendar times and a 32-bit count of local seconds since 1970, with
 * its own day arithmetic. UTC instants enter and leave that count through the zone functions of
 * TimeConversion.h; the calendar split itself knows nothing of zones. The functions for the
 * current time read the clock, turn it into the count and, for the calendar form, split the count
 * up.
 */
#include "dsfg/values/DsfgCalendar.h"

#include "core/time/TimeConversion.h"

#include <cstdint>
#include <limits>

namespace {

constexpr std::uint32_t SECONDS_PER_DAY = 86400;
constexpr std::int32_t DAYS_BEFORE_MONTH[12] = {0,   31,  59,  90,  120, 151,
                                                181, 212, 243, 273, 304, 334};
constexpr std::uint32_t DAYS_IN_MONTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeapYear(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The year of a calendar's year field; two-digit years below 70 belong to this century.
std::int64_t CalendarYear(std::int32_t yearField)
{
    // Fields 24 and 124 both give 2024. The sum is 64 bits wide, so a huge field cannot overflow
    // before the range check.
    return (yearField < 70 ? 2000 : 1900) + std::int64_t{yearField};
}

} // namespace

bool DsfgCalendarIsValid(const DsfgCalendar& c)
{
    const std::int64_t year = CalendarYear(c.year);
    if (year < 1970 || year > 2099 || c.month < 1 || c.month > 12)
        return false;
    // The month has been checked by now, so the index stays inside the table.
    std::int32_t days = static_cast<std::int32_t>(DAYS_IN_MONTH[c.month - 1]);
    if (c.month == 2 && IsLeapYear(year))
        ++days;
    return c.day >= 1 && c.day <= days && c.hour >= 0 && c.hour <= 23 && c.minute >= 0 &&
           c.minute <= 59 && c.second >= 0 && c.second <= 59;
}

std::uint32_t DsfgCalendarToSeconds(const DsfgCalendar& c)
{
    // Years counted from 1970.
    const std::int64_t y = CalendarYear(c.year) - 1970;
    // A month outside 1..12 counts as January, which keeps the table index in range.
    const int monthIndex = c.month >= 1 && c.month <= 12 ? c.month - 1 : 0;
    // (y + 1) / 4 counts the leap days of finished years: 0 for 1972 (y = 2), 1 for 1973. The
    // current year's own is added below, so 1 March 1972 is 730 + 0 + 0 + 59 + 1 = 790 days.
    std::int64_t days = y * 365 + (y + 1) / 4 + (c.day - 1) + DAYS_BEFORE_MONTH[monthIndex];
    if (IsLeapYear(1970 + y) && c.month > 2)
        ++days;
    const std::int64_t seconds = ((days * 24 + c.hour) * 60 + c.minute) * 60 + c.second;
    return static_cast<std::uint32_t>(seconds);
}

DsfgCalendar DsfgSecondsToCalendar(std::uint32_t dsfgSeconds)
{
    DsfgCalendar c;
    std::uint32_t rest = dsfgSeconds;
    std::int32_t year = 1970;
    for (;;) {
        const std::uint32_t yearSeconds = (IsLeapYear(year) ? 366u : 365u) * SECONDS_PER_DAY;
        if (rest < yearSeconds)
            break;
        rest -= yearSeconds;
        ++year;
    }
    int month = 0;
    for (;; ++month) {
        std::uint32_t days = DAYS_IN_MONTH[month];
        if (month == 1 && IsLeapYear(year))
            ++days;
        // December ends the search whatever remains, so month cannot run past the table.
        if (month == 11 || rest < days * SECONDS_PER_DAY)
            break;
        rest -= days * SECONDS_PER_DAY;
    }
    c.year = year - 1900;
    c.month = month + 1;
    c.day = static_cast<std::int32_t>(rest / SECONDS_PER_DAY) + 1;
    rest %= SECONDS_PER_DAY;
    c.hour = static_cast<std::int32_t>(rest / 3600);
    rest %= 3600;
    c.minute = static_cast<std::int32_t>(rest / 60);
    c.second = static_cast<std::int32_t>(rest % 60);
    return c;
}

std::uint32_t DsfgSecondsFromTime(std::int64_t utcSeconds)
{
    const std::int64_t local = LocalSecondsFromUtc(utcSeconds);
    if (local < 0)
        return 0;
    // Clamped, because the cast alone would wrap to an early date.
    if (local > std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(local);
}

std::int64_t DsfgSecondsToTime(std::uint32_t dsfgSeconds)
{
    // The zone engine takes a repeated wall time in daylight time, its first occurrence.
    return UtcFromLocalSeconds(dsfgSeconds);
}

DsfgCalendar DsfgNowCalendar()
{
    return DsfgSecondsToCalendar(DsfgNow());
}

std::uint32_t DsfgNow()
{
    return DsfgSecondsFromTime(GetUtcSeconds());
}

char DsfgZoneLetter()
{
    // One clock reading serves both lookups, so they lie exactly an hour apart.
    const std::int64_t now = GetUtcSeconds();
    bool daylightNow = false;
    bool daylightSoon = false;
    (void)UtcOffsetAt(now, &daylightNow);
    (void)UtcOffsetAt(now + 3600, &daylightSoon);
    const char letter = daylightNow ? 'S' : 'M';
    return daylightNow == daylightSoon ? letter : static_cast<char>(letter - 'A' + 'a');
}
