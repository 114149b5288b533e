#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Time zones as the registry's "Time Zones\<name>" keys describe them, and the engine that
// evaluates their rules. Nothing here reads TZ or the C library's zone state.

// A date of a zone change in the registry's 16-byte form. With year 0 it is a yearly rule: the
// day-th (1..5, 5 = last) dayOfWeek (0 = Sunday) of month, at hour:minute:second.milliseconds of
// the wall clock in force before the change. With a year it is that one date only. Month 0 means
// no change at all.
struct SystemTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t dayOfWeek = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

// One zone: UTC = local time + bias; the biases are minutes.
struct TimeZoneInfo {
    std::int32_t bias = 0;
    std::int32_t standardBias = 0;
    std::int32_t daylightBias = 0;
    SystemTime standardDate; // start of standard time
    SystemTime daylightDate; // start of daylight time
    std::string standardName;
    std::string daylightName;

    // True when the zone has daylight time (both change dates are set).
    bool HasDaylightRule() const { return standardDate.month != 0 && daylightDate.month != 0; }
    // The UTC offset in seconds, positive east of Greenwich, of standard or daylight time.
    std::int32_t StandardOffset() const { return -(bias + standardBias) * 60; }
    std::int32_t DaylightOffset() const { return -(bias + daylightBias) * 60; }
};

constexpr std::size_t TZI_SIZE = 44;
constexpr std::size_t TIME_ZONE_NAME_LIMIT = 64; // bytes of a "Std" or "Dlt" value
constexpr int TIME_ZONE_COUNT = 93;              // choices of the TimeZone setting
constexpr const char* TIME_ZONES_KEY = "Time Zones";

// The biases and change dates of a 44-byte TZI value; nullopt for any other length or for a
// change date that no calendar holds (month above 12, week outside 1..5, day of week above 6,
// time of day outside the day).
std::optional<TimeZoneInfo> DecodeTzi(std::span<const std::uint8_t> tzi);
std::vector<std::uint8_t> EncodeTzi(const TimeZoneInfo& zone);

// The UTC offset in seconds at UTC second utcSeconds; daylight (when given) tells whether
// daylight time is in force then. Without a daylight rule it is the standard offset.
std::int32_t ZoneOffsetAt(const TimeZoneInfo& zone, std::int64_t utcSeconds,
                          bool* daylight = nullptr);

// UTC seconds of a wall-clock time given as local-time seconds. A wall time that occurs twice
// (the hour after the change back) is taken in daylight time; one that does not occur (skipped
// by the change forward) is taken with the standard offset.
std::int64_t ZoneLocalToUtc(const TimeZoneInfo& zone, std::int64_t localSeconds);

// The registry key name of a TimeZone choice; nullptr outside 0..TIME_ZONE_COUNT-1.
const char* TimeZoneName(int index);

// Reads "Time Zones\<name>" from the registry: "TZI" must be binary of exactly 44 bytes, "Std"
// and "Dlt" strings (at most 64 bytes each). False, with out unchanged, when anything is missing
// or malformed.
[[nodiscard]] bool ReadTimeZone(const std::string& name, TimeZoneInfo& out);

// Writes the keys of the built-in zones that the registry lacks (a key with any of its three
// values missing is written anew). Returns the number of keys written; does not flush.
int SeedTimeZoneRegistry();

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back. A day beyond the
// month's end counts on into the next month.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);
void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day);
