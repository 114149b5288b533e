// The time zone of the clock is read from the registry file of the device folder, which anyone
// with the SD card may have written: whatever the key holds (values of other types, a TZI of any
// length, names of any length), reading must stay inside the values, a zone that is refused
// leaves the caller's zone as it was, and a zone that is read is the record stored (its TZI
// encodes back to the same 44 bytes, its names are the stored ones and fit their 64-byte
// buffers), one the engine evaluates: its offsets lie within two days, and at the start and middle
// of every month of the years its changes fall in, the offset is the standard or the daylight one,
// daylight time only for a zone with a daylight rule, and a wall-clock time of it turns back into
// UTC with one of the two.
// Input: a byte of types (two bits each for TZI, Std and Dlt: 0 the expected type, 1 another
// type, 2 missing, 3 the expected type again), the TZI's length in bytes, the TZI, the Std name's
// length, the Std name, then the Dlt name.
#include "core/time/TimeZone.h"
#include "platform/files/Registry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* KEY = "Time Zones\\Fuzz Standard Time";

// Takes up to length bytes at at, moving at past them.
std::string_view Take(std::string_view input, std::size_t& at, std::size_t length)
{
    const std::string_view taken = input.substr(std::min(at, input.size()), length);
    at += taken.size();
    return taken;
}

std::vector<std::uint8_t> Bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Stores a value under name: as binary or as string, the other type (a DWORD), or not at all.
bool Store(Registry& reg, const char* name, int how, bool binary, std::string_view value)
{
    switch (how) {
    case 1:
        return reg.SetDword(KEY, name, static_cast<std::uint32_t>(value.size()));
    case 2:
        return true;
    default:
        return binary ? reg.SetBinary(KEY, name, Bytes(value)) : reg.SetString(KEY, name, value);
    }
}

bool OneOfTheOffsets(const TimeZoneInfo& zone, std::int32_t offset)
{
    return offset == zone.StandardOffset() || offset == zone.DaylightOffset();
}

// The day arithmetic of the engine holds for offsets of up to two days either way.
bool OffsetsWithinTwoDays(const TimeZoneInfo& zone)
{
    const std::int64_t limit = 2 * 86400;
    for (std::int64_t minutes :
         {std::int64_t{zone.bias} + zone.standardBias, std::int64_t{zone.bias} + zone.daylightBias})
        if (minutes * 60 < -limit || minutes * 60 > limit)
            return false;
    return true;
}

// Whether the engine evaluates the zone at the start and middle of every month of year.
bool EvaluatesYear(const TimeZoneInfo& zone, std::int64_t year)
{
    for (int month = 1; month <= 12; ++month) {
        for (int day : {1, 15}) {
            const std::int64_t t = DaysFromCivil(year, month, day) * 86400;
            bool daylight = false;
            const std::int32_t offset = ZoneOffsetAt(zone, t, &daylight);
            if (!OneOfTheOffsets(zone, offset) || (daylight && !zone.HasDaylightRule()) ||
                (daylight && offset != zone.DaylightOffset()))
                return false;
            const std::int64_t local = t + offset;
            if (!OneOfTheOffsets(zone,
                                 static_cast<std::int32_t>(local - ZoneLocalToUtc(zone, local))))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.size() < 2)
        return 0;
    const int types = data[0];
    std::size_t at = 2;
    const std::string_view tzi = Take(input, at, data[1]);
    const std::size_t stdLength = at < input.size() ? data[at++] : 0;
    const std::string_view standardName = Take(input, at, stdLength);
    const std::string_view daylightName = Take(input, at, input.size());

    Registry& reg = Registry::Instance();
    reg.Reset();
    if (!Store(reg, "TZI", types & 3, true, tzi) ||
        !Store(reg, "Std", types >> 2 & 3, false, standardName) ||
        !Store(reg, "Dlt", types >> 4 & 3, false, daylightName))
        return 0;

    TimeZoneInfo zone;
    zone.bias = 12345;
    zone.standardName = "untouched";
    if (!ReadTimeZone("Fuzz Standard Time", zone)) {
        if (zone.bias != 12345 || zone.standardName != "untouched")
            __builtin_trap();
        return 0;
    }
    const auto stored = [&](const char* name) { return reg.GetType(KEY, name); };
    if (stored("TZI") != Registry::Type::Binary || stored("Std") != Registry::Type::String ||
        stored("Dlt") != Registry::Type::String)
        __builtin_trap();
    if (EncodeTzi(zone) != Bytes(tzi) || zone.standardName != standardName ||
        zone.daylightName != daylightName || zone.standardName.size() >= TIME_ZONE_NAME_LIMIT ||
        zone.daylightName.size() >= TIME_ZONE_NAME_LIMIT || !OffsetsWithinTwoDays(zone))
        __builtin_trap();
    for (std::int64_t year : {std::int64_t{2026}, std::int64_t{zone.standardDate.year},
                              std::int64_t{zone.daylightDate.year}})
        if (!EvaluatesYear(zone, year))
            __builtin_trap();
    return 0;
}
