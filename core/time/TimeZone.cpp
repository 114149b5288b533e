/*
 * Holds the calendar arithmetic and the daylight-saving rules, and moves zone descriptions between
 * the built-in table, the registry and TimeZoneInfo. SeedTimeZoneRegistry fills the registry from
 * the table, ReadTimeZone loads one zone from there, and DecodeTzi rejects unusable data before a
 * rule is ever evaluated. ZoneOffsetAt works out both changes of a year as UTC seconds and tells
 * which side of them a moment lies on; ZoneLocalToUtc builds on it for the opposite direction. The
 * functions here take the zone as a parameter and hold no state of their own, so locking is left
 * to the caller.
 */
#include "core/time/TimeZone.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "core/time/TimeZoneData.h"
#include "platform/files/Registry.h"

#include <cstdlib>

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;
constexpr std::int32_t BIAS_LIMIT = 24 * 60; // minutes; keeps every offset inside one day

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool IsLeapYear(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table; ValidChangeDate rules out other values before it
// calls.
int DaysInMonth(std::int64_t year, int month)
{
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : DAYS[month - 1];
}

// Takes 16 bytes, with dayOfWeek ahead of day; WriteSystemTime must keep the same order. Read
// errors are not checked here but once, at the end of DecodeTzi.
SystemTime ReadSystemTime(ByteReader& in)
{
    SystemTime t;
    t.year = in.ReadU16Le();
    t.month = in.ReadU16Le();
    t.dayOfWeek = in.ReadU16Le();
    t.day = in.ReadU16Le();
    t.hour = in.ReadU16Le();
    t.minute = in.ReadU16Le();
    t.second = in.ReadU16Le();
    t.milliseconds = in.ReadU16Le();
    return t;
}

void WriteSystemTime(ByteWriter& out, const SystemTime& t)
{
    for (std::uint16_t v :
         {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds})
        out.WriteU16Le(v);
}

bool ValidChangeDate(const SystemTime& t)
{
    // Month 0 means that the zone has no such change, so the other fields do not matter.
    if (t.month == 0)
        return true;
    if (t.month > 12 || t.hour > 23 || t.minute > 59 || t.second > 59 || t.milliseconds > 999)
        return false;
    // Year 0 marks a yearly rule: day is then the occurrence of the weekday in the month, 1 to 5,
    // with 5 standing for the last one.
    if (t.year == 0)
        return t.day >= 1 && t.day <= 5 && t.dayOfWeek <= 6;
    return t.day >= 1 && t.day <= DaysInMonth(t.year, t.month);
}

// Wall-clock seconds (counted as if UTC) of a change in a year; nullopt when a dated change
// belongs to another year. Milliseconds round up, so 23:59:59.999 is the next midnight.
std::optional<std::int64_t> ChangeWallSeconds(const SystemTime& t, std::int64_t year)
{
    std::int64_t days;
    if (t.year != 0) {
        if (t.year != year)
            return std::nullopt;
        days = DaysFromCivil(year, t.month, t.day);
    } else {
        std::int64_t first = DaysFromCivil(year, t.month, 1);
        // 1970-01-01 was a Thursday (4); 0 is Sunday.
        int firstDayOfWeek = static_cast<int>(((first + 4) % 7 + 7) % 7);
        // For the last Sunday (day 5, dayOfWeek 0) of October 2024, which began on a Tuesday (2),
        // the first Sunday is 1 + 5 = 6 and the fifth would be 34. The loop below takes that back
        // to 27.
        int day = 1 + (t.dayOfWeek - firstDayOfWeek + 7) % 7 + (t.day - 1) * 7;
        while (day > DaysInMonth(year, t.month))
            day -= 7;
        days = first + day - 1;
    }
    return days * SECONDS_PER_DAY + t.hour * 3600 + t.minute * 60 + t.second +
           (t.milliseconds != 0 ? 1 : 0);
}

std::optional<std::vector<std::uint8_t>> FromHex(const char* hex)
{
    std::vector<std::uint8_t> bytes;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (const char* p = hex; p[0] != '\0'; p += 2) {
        int hi = nibble(p[0]);
        // An odd number of digits ends here with nullopt, so the step of two never jumps over the
        // terminator. Capital letters are refused as well.
        int lo = p[1] != '\0' ? nibble(p[1]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

} // namespace

std::int64_t DaysFromCivil(std::int64_t year, int month, int day)
{
    // Counted from 1 March so that the leap day ends the year.
    year -= month <= 2;
    std::int64_t era = FloorDiv(year, 400);
    std::int64_t yearOfEra = year - era * 400;
    // Days before the month in a year that starts in March: April, as month 1, gives (153 + 2) / 5
    // = 31, and May gives 308 / 5 = 61.
    std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself, era 4 and day 135080 of the era add up to 719468, so the result is 0.
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of DaysFromCivil, valid for negative days too because the era is rounded down.
void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day)
{
    days += 719468;
    std::int64_t era = FloorDiv(days, 146097);
    std::int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days so that dividing by 365 gives the year. On the last day of an era,
    // 146096 - 100 + 4 - 1 = 145999 yields year 399; without the last term it would be 400,
    // outside the era.
    std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, hence the added one.
    year = yearOfEra + era * 400 + (month <= 2);
}

// Accepts exactly TZI_SIZE bytes and checks every bias and date, so ChangeWallSeconds can rely on
// valid months and days. The names are not part of these bytes and stay empty until ReadTimeZone
// fills them.
std::optional<TimeZoneInfo> DecodeTzi(std::span<const std::uint8_t> tzi)
{
    if (tzi.size() != TZI_SIZE)
        return std::nullopt;
    ByteReader in(tzi);
    TimeZoneInfo zone;
    zone.bias = in.ReadI32Le();
    zone.standardBias = in.ReadI32Le();
    zone.daylightBias = in.ReadI32Le();
    zone.standardDate = ReadSystemTime(in);
    zone.daylightDate = ReadSystemTime(in);
    if (!in.Ok() || !in.AtEnd())
        return std::nullopt;
    for (std::int32_t b : {zone.bias, zone.standardBias, zone.daylightBias}) {
        if (b < -BIAS_LIMIT || b > BIAS_LIMIT)
            return std::nullopt;
    }
    if (!ValidChangeDate(zone.standardDate) || !ValidChangeDate(zone.daylightDate))
        return std::nullopt;
    return zone;
}

std::vector<std::uint8_t> EncodeTzi(const TimeZoneInfo& zone)
{
    ByteWriter out(TZI_SIZE);
    out.WriteI32Le(zone.bias);
    out.WriteI32Le(zone.standardBias);
    out.WriteI32Le(zone.daylightBias);
    WriteSystemTime(out, zone.standardDate);
    WriteSystemTime(out, zone.daylightDate);
    return out.Take();
}

std::int32_t ZoneOffsetAt(const TimeZoneInfo& zone, std::int64_t utcSeconds, bool* daylight)
{
    bool inDaylight = false;
    if (zone.HasDaylightRule()) {
        // The rules of the year on the standard-time wall clock; no change lies near New Year.
        std::int64_t year;
        int month, day;
        CivilFromDays(FloorDiv(utcSeconds + zone.StandardOffset(), SECONDS_PER_DAY), year, month,
                      day);
        auto daylightWall = ChangeWallSeconds(zone.daylightDate, year);
        auto standardWall = ChangeWallSeconds(zone.standardDate, year);
        // When a dated change belongs to another year, one of the two is missing and the whole
        // year counts as standard time.
        if (daylightWall && standardWall) {
            // A change to daylight time is written in standard time, the change back in
            // daylight time.
            std::int64_t daylightStart = *daylightWall - zone.StandardOffset();
            // With a daylight offset of 7200, a change back written as 03:00 happens at 01:00 UTC.
            std::int64_t standardStart = *standardWall - zone.DaylightOffset();
            // In the northern order daylight time lies between the two changes. In the southern
            // order it spans New Year, so standard time is the inner interval and the result is
            // negated.
            if (daylightStart < standardStart)
                inDaylight = utcSeconds >= daylightStart && utcSeconds < standardStart;
            else
                inDaylight = !(utcSeconds >= standardStart && utcSeconds < daylightStart);
        }
    }
    if (daylight)
        *daylight = inDaylight;
    return inDaylight ? zone.DaylightOffset() : zone.StandardOffset();
}

// Tries the daylight offset first, so a wall time that occurs twice resolves to its daylight
// occurrence. A skipped time falls through to the standard offset: with 3600 and 7200 and a change
// at 01:00 UTC, 02:30 becomes 01:30 UTC, which the wall clock shows as 03:30.
std::int64_t ZoneLocalToUtc(const TimeZoneInfo& zone, std::int64_t localSeconds)
{
    bool daylight = false;
    std::int64_t asDaylight = localSeconds - zone.DaylightOffset();
    if (zone.HasDaylightRule() &&
        ZoneOffsetAt(zone, asDaylight, &daylight) == zone.DaylightOffset() && daylight)
        return asDaylight;
    return localSeconds - zone.StandardOffset();
}

const char* TimeZoneName(int index)
{
    if (index < 0 || index >= TIME_ZONE_COUNT)
        return nullptr;
    return TIME_ZONE_RECORDS[index].name;
}

bool ReadTimeZone(const std::string& name, TimeZoneInfo& out)
{
    auto& registry = Registry::Instance();
    std::string key = std::string(TIME_ZONES_KEY) + "\\" + name;
    // A value of the wrong type counts as a missing zone.
    if (registry.GetType(key, "TZI") != Registry::Type::Binary ||
        registry.GetType(key, "Std") != Registry::Type::String ||
        registry.GetType(key, "Dlt") != Registry::Type::String)
        return false;
    auto tzi = registry.GetBinary(key, "TZI");
    auto standardName = registry.GetString(key, "Std");
    auto daylightName = registry.GetString(key, "Dlt");
    if (!tzi || !standardName || !daylightName)
        return false;
    // The names must fit the 64-byte buffers they are read into, terminator included.
    if (standardName->size() >= TIME_ZONE_NAME_LIMIT ||
        daylightName->size() >= TIME_ZONE_NAME_LIMIT)
        return false;
    auto zone = DecodeTzi(*tzi);
    if (!zone)
        return false;
    zone->standardName = *standardName;
    zone->daylightName = *daylightName;
    // Assigned only after all checks, so a failure leaves out as it was.
    out = std::move(*zone);
    return true;
}

// Returns how many zones were written in this call; 0 is normal when the registry already holds
// them all.
int SeedTimeZoneRegistry()
{
    auto& registry = Registry::Instance();
    int written = 0;
    for (int i = 0; i < TIME_ZONE_COUNT; ++i) {
        const TimeZoneRecord& record = TIME_ZONE_RECORDS[i];
        std::string key = std::string(TIME_ZONES_KEY) + "\\" + record.name;
        // Only presence is tested: a complete entry keeps its values even where they differ from
        // the table, while an incomplete one is written anew as a whole.
        if (registry.GetBinary(key, "TZI") && registry.GetString(key, "Std") &&
            registry.GetString(key, "Dlt"))
            continue;
        auto tzi = FromHex(record.tziHex);
        if (!tzi || tzi->size() != TZI_SIZE)
            continue; // the build's table is checked by its tests
        // Stops at the first write that fails; the zone is then not counted, and an entry left
        // incomplete is taken up again by the next call.
        if (registry.SetBinary(key, "TZI", *tzi) &&
            registry.SetString(key, "Std", record.standardName) &&
            registry.SetString(key, "Dlt", record.daylightName))
            ++written;
    }
    return written;
}
