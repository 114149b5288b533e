/*
 * Converts between UTC seconds, wall-clock seconds, broken-down times and text, and moves the
 * program clock. Whatever depends on the zone reads g_activeZone under g_conversionLock and leaves
 * the rules to ZoneOffsetAt and ZoneLocalToUtc; breakdown, formatting and parsing are plain
 * calendar arithmetic and need no lock. A wall-clock move is first turned into a UTC move by
 * UtcShiftOfLocalShift, and ShiftSystemClock then checks it with ClockShiftAllowed before it
 * touches the clock. Parsed text runs through FieldScanner into LocalSecondsOfFields, with -1 as
 * the failure value.
 */
#include "core/time/TimeConversion.h"

#include "platform/Clock.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <mutex>

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;

std::mutex g_conversionLock; // the time-conversion lock: guards g_activeZone; a leaf lock
TimeZoneInfo g_activeZone;

// Rounds down where C++ division truncates toward zero, so that a second before 1970 falls into
// its own day: -1 / 86400 is 0 with a remainder of -1, corrected here to day -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Reads the text the way "%d" and literal characters of a scanf format would; only the exact
// form with nothing left over counts, so the trailing "%c" of the format needs no field.
class FieldScanner {
public:
    explicit FieldScanner(const std::string& text)
        : m_text(text)
    {
    }

    bool Number(int& value)
    {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
        bool negative = false;
        if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
            negative = m_text[m_pos++] == '-';
        std::size_t start = m_pos;
        long long v = 0;
        while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) {
            // Digits beyond this bound are consumed but no longer added, so v stays below
            // 10000000000 and cannot overflow however long the number is.
            if (v < 1000000000)
                v = v * 10 + (m_text[m_pos] - '0');
            ++m_pos;
        }
        // A sign without a digit is no number; value keeps what it held.
        if (m_pos == start)
            return false;
        // Anything beyond int's range is out of every field's range anyway.
        value = static_cast<int>(negative ? -std::min(v, 1000000000LL) : std::min(v, 1000000000LL));
        return true;
    }

    bool Literal(char c)
    {
        // As in scanf, a blank in the format matches any run of whitespace, an empty one included.
        if (c == ' ') {
            while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
                ++m_pos;
            return true;
        }
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    bool AtEnd() const { return m_pos == m_text.size(); }

private:
    // Only a reference: the text must outlive the scanner.
    const std::string& m_text;
    std::size_t m_pos = 0;
};

// Seconds (UTC or local-time) that the unsigned 32-bit stamps hold.
bool FitsTimeStamp32(std::int64_t seconds)
{
    return seconds >= 0 && seconds <= std::int64_t{std::numeric_limits<std::uint32_t>::max()};
}

// Since the year starts at 1970, a valid result is never negative and -1 can stand for a field out
// of range. The day is added to the first of the month, so 31.02.2023 becomes 1 February plus 30
// days, which is 3 March 2023.
std::int64_t LocalSecondsOfFields(int day, int month, int year, int hour, int minute, int second)
{
    if (year < 1970 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return -1;
    return (DaysFromCivil(year, month, 1) + day - 1) * SECONDS_PER_DAY + hour * 3600 + minute * 60 +
           second;
}

} // namespace

std::int64_t GetUtcSeconds()
{
    return GetClock().UtcSeconds();
}

void LockedGmTime(DateTime& out, std::int64_t seconds)
{
    std::int64_t days = FloorDiv(seconds, SECONDS_PER_DAY);
    // Never negative, because days was rounded down: second -1 is day -1 with a rest of 86399,
    // thus 23:59:59.
    std::int64_t rest = seconds - days * SECONDS_PER_DAY;
    CivilFromDays(days, out.year, out.month, out.day);
    out.hour = static_cast<int>(rest / 3600);
    out.minute = static_cast<int>(rest / 60 % 60);
    out.second = static_cast<int>(rest % 60);
    // Day 0 was a Thursday (4). The second modulo lifts negative remainders: day -1 gives 3, a
    // Wednesday.
    out.dayOfWeek = static_cast<int>(((days + 4) % 7 + 7) % 7);
    out.dayOfYear = static_cast<int>(days - DaysFromCivil(out.year, 1, 1));
    out.daylight = false;
}

void LockedLocalTime(DateTime& out, std::int64_t utcSeconds)
{
    bool daylight = false;
    std::int32_t offset = UtcOffsetAt(utcSeconds, &daylight);
    LockedGmTime(out, utcSeconds + offset);
    // Set after the breakdown, since LockedGmTime resets the flag to false.
    out.daylight = daylight;
}

std::int32_t GetUtcOffset(bool daylight)
{
    std::scoped_lock lock(g_conversionLock);
    return daylight && g_activeZone.HasDaylightRule() ? g_activeZone.DaylightOffset()
                                                      : g_activeZone.StandardOffset();
}

std::int32_t UtcOffsetAt(std::int64_t utcSeconds, bool* daylight)
{
    // Offset and daylight flag come from one call under one lock, so they describe the same zone.
    std::scoped_lock lock(g_conversionLock);
    return ZoneOffsetAt(g_activeZone, utcSeconds, daylight);
}

std::int64_t LocalSecondsFromUtc(std::int64_t utcSeconds)
{
    return utcSeconds + UtcOffsetAt(utcSeconds);
}

std::int64_t UtcFromLocalSeconds(std::int64_t localSeconds)
{
    std::scoped_lock lock(g_conversionLock);
    return ZoneLocalToUtc(g_activeZone, localSeconds);
}

// Reads the wall time once with each offset and counts it as repeated when both UTC seconds lead
// back to it. With offsets of 3600 and 7200 and daylight time ending at 01:00 UTC, 02:30 comes
// from 00:30 UTC as well as from 01:30 UTC.
bool LocalSecondRepeats(std::int64_t localSeconds)
{
    std::scoped_lock lock(g_conversionLock);
    const auto landsOn = [&](std::int64_t utc) {
        // ZoneOffsetAt is called directly: UtcOffsetAt would lock g_conversionLock again, and that
        // mutex is not recursive.
        return utc + ZoneOffsetAt(g_activeZone, utc) == localSeconds;
    };
    const std::int64_t asStandard = localSeconds - g_activeZone.StandardOffset();
    const std::int64_t asDaylight = localSeconds - g_activeZone.DaylightOffset();
    // With equal offsets both candidates are the same UTC second, which is no repetition.
    return asStandard != asDaylight && landsOn(asStandard) && landsOn(asDaylight);
}

std::int64_t UtcShiftOfLocalShift(std::int64_t localShift)
{
    // Beyond the whole range of the stamps (ClockShiftAllowed refuses such a move) no zone rule
    // matters, and the sums below cannot overflow.
    constexpr std::int64_t LIMIT = std::int64_t{1} << 40;
    if (localShift < -LIMIT || localShift > LIMIT)
        return localShift;
    const std::int64_t now = GetUtcSeconds();
    // From standard time (3600) into daylight time (7200), a wall-clock move of 15552000 seconds
    // needs a UTC move of only 15548400.
    return localShift - (UtcOffsetAt(now + localShift) - UtcOffsetAt(now));
}

void SetActiveTimeZone(const TimeZoneInfo& zone)
{
    std::scoped_lock lock(g_conversionLock);
    g_activeZone = zone;
}

TimeZoneInfo ActiveTimeZone()
{
    // The copy is made before the lock is released, so the caller can use it without locking.
    std::scoped_lock lock(g_conversionLock);
    return g_activeZone;
}

bool ClockShiftAllowed(std::int64_t seconds)
{
    if (seconds == 0)
        return true;
    // Beyond the whole range of the stamps, and no sum below can overflow.
    constexpr std::int64_t LIMIT = std::int64_t{1} << 33;
    if (seconds < -LIMIT || seconds > LIMIT)
        return false;
    std::int64_t target = GetUtcSeconds() + seconds;
    // Both are checked because one can fit without the other: UTC second 3600 in a zone at -18000
    // would show a wall time of -14400.
    return FitsTimeStamp32(target) && FitsTimeStamp32(LocalSecondsFromUtc(target));
}

bool ShiftSystemClock(std::int64_t seconds)
{
    if (seconds == 0)
        return true;
    if (!ClockShiftAllowed(seconds))
        return false;
    // The check above has bounded seconds to 2^33, so the product cannot overflow.
    return GetClock().Shift(seconds * 1000);
}

std::string FormatDateTime(std::int64_t localSeconds, int flags, bool iso)
{
    DateTime t;
    LockedGmTime(t, localSeconds);
    char text[64];
    // The cast gives %lld exactly the type it expects; std::int64_t is a plain long on some
    // platforms.
    auto year = static_cast<long long>(t.year);
    if (iso)
        std::snprintf(text, sizeof text, "%lld-%02d-%02d %02d:%02d:%02d", year, t.month, t.day,
                      t.hour, t.minute, t.second);
    else if (flags & FORMAT_TIME_ONLY)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    else if (flags & FORMAT_DATE_ONLY)
        std::snprintf(text, sizeof text, "%02d.%02d.%lld", t.day, t.month, year);
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d.%02d.%lld", t.hour, t.minute,
                      t.second, t.day, t.month, year);
    return text;
}

std::string FormatTime(std::int64_t localSeconds)
{
    return FormatDateTime(localSeconds, 0, false);
}

std::int64_t ParseDateTime(const std::string& text)
{
    // The chain below stops at the first mismatch, and the six numbers are read only after it has
    // succeeded, so they need no start values. Signs pass the scanner; a negative field fails the
    // range check afterwards.
    FieldScanner in(text);
    int day, month, year, hour, minute, second;
    if (!(in.Number(day) && in.Literal('.') && in.Number(month) && in.Literal('.') &&
          in.Number(year) && in.Literal(' ') && in.Number(hour) && in.Literal(':') &&
          in.Number(minute) && in.Literal(':') && in.Number(second) && in.AtEnd()))
        return -1;
    return LocalSecondsOfFields(day, month, year, hour, minute, second);
}

// Reads back what FormatTime writes for years 1970 to 3000.
std::int64_t ParseTimeDate(const std::string& text)
{
    FieldScanner in(text);
    int day, month, year, hour, minute, second;
    if (!(in.Number(hour) && in.Literal(':') && in.Number(minute) && in.Literal(':') &&
          in.Number(second) && in.Literal(' ') && in.Number(day) && in.Literal('.') &&
          in.Number(month) && in.Literal('.') && in.Number(year) && in.AtEnd()))
        return -1;
    return LocalSecondsOfFields(day, month, year, hour, minute, second);
}
