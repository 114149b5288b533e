#pragma once

#include "core/time/TimeConversion.h"

#include <gtest/gtest.h>

#include <cstdint>

// Lends the conversions an active zone for one scope and puts the previous one back at its end.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const TimeZoneInfo& zone)
        : m_previous(ActiveTimeZone())
    {
        SetActiveTimeZone(zone);
    }
    ~ScopedTimeZone() { SetActiveTimeZone(m_previous); }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    // A zone of a fixed offset east of Greenwich, in whole minutes, without daylight time.
    static TimeZoneInfo Fixed(std::int32_t offsetSeconds)
    {
        TimeZoneInfo zone;
        zone.bias = -offsetSeconds / 60;
        return zone;
    }
    // A built-in zone as the registry of the open device folder holds it, seeded first.
    static TimeZoneInfo BuiltIn(const char* name)
    {
        SeedTimeZoneRegistry();
        TimeZoneInfo zone;
        EXPECT_TRUE(ReadTimeZone(name, zone)) << name;
        return zone;
    }

private:
    TimeZoneInfo m_previous;
};
