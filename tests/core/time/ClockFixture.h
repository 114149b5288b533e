#pragma once

#include "core/links/ServiceLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/time/ClockSync.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeVariables.h"
#include "platform/Clock.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A fresh device folder with the built-in zones in its registry, the fake clock, time variables
// at their defaults, the active zone UTC and an empty diagnostic log without counts of bus lines.
class ClockFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        SeedTimeZoneRegistry();
        SetActiveTimeZone(TimeZoneInfo{});
        ClearLogQueue();
        ResetBusClockLineCounts();
    }
    void TearDown() override { SetActiveTimeZone(TimeZoneInfo{}); }

    static std::int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0,
                            int second = 0)
    {
        return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    }
    void SetNow(std::int64_t utcSeconds) { clock.Set(utcSeconds * 1000); }
    void UseZone(const char* name)
    {
        TimeZoneInfo zone;
        ASSERT_TRUE(ReadTimeZone(name, zone));
        SetActiveTimeZone(zone);
    }
    // The texts of the lines on the channel "Time", oldest first.
    static std::vector<std::string> TimeLines()
    {
        std::vector<std::string> lines;
        int channel = LogChannel("Time");
        for (const auto& e : LogSnapshot())
            if (e.channel == channel)
                lines.push_back(e.text);
        return lines;
    }

    TempDevice dev;
    FakeClock clock;
    MemoryTimeVariables vars;
    ScopedClock clockGuard{clock};
    ScopedLinks links{[this](ServiceLinks& l) { l.timeVariables = &vars; }};
};
