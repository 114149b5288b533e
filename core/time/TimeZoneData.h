#pragma once

// The built-in zones of the TimeZone choice list, in its order, as the build expands them from
// data/TimeZones.tsv: registry key name, "Std" and "Dlt" names, and the 44-byte TZI value as 88
// lower-case hex digits.
struct TimeZoneRecord {
    const char* name;
    const char* standardName;
    const char* daylightName;
    const char* tziHex;
};

extern const TimeZoneRecord TIME_ZONE_RECORDS[];
extern const int TIME_ZONE_RECORD_COUNT;
