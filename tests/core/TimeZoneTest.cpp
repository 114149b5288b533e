/*
 * Checks the built-in time zone table, its copy in the registry and the offset arithmetic built on
 * it. The path the tests follow is seeding, which writes the table into the registry, then
 * ReadTimeZone, which turns a key into a TimeZoneInfo, then ZoneOffsetAt or ZoneLocalToUtc on that
 * value. Tests that use the registry create a TempDevice before the first seeding, so each starts
 * with none of the zones present. Expected values come from fixed instants worked out by hand and,
 * for seven years of hours, from Python's zoneinfo.
 */
#include "core/TimeZone.h"

#include "core/TimeZoneData.h"
#include "core/VarDescriptor.h"
#include "core/VarHandles.h"
#include "platform/Registry.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

namespace {

// Seconds since 1970 for a UTC date and time: whole days times 86400 plus the time of day.
// Utc(2025, 3, 30, 1) is day 20177, so 20177 * 86400 + 3600 = 1743296400.
std::int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// Seeds first, since ReadTimeZone looks the name up in the registry; seeding again adds nothing.
// The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value, so after a failed read the caller goes on with whatever the zone then holds.
TimeZoneInfo SeededZone(const char* name)
{
    SeedTimeZoneRegistry();
    TimeZoneInfo zone;
    EXPECT_TRUE(ReadTimeZone(name, zone)) << name;
    return zone;
}

// The UTC offset of each hour from 2024 to 2030 by Python's zoneinfo (Debian's tzdata), as
// "zone hour offset" lines for the hours where the offset differs from the hour before.
const char* REFERENCE_SCRIPT = R"(
import datetime, zoneinfo
start = int(datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
end = int(datetime.datetime(2031, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
for name in ("Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata",
             "Europe/London"):
    tz = zoneinfo.ZoneInfo(name)
    last = None
    for hour in range((end - start) // 3600):
        t = start + hour * 3600
        off = int(datetime.datetime.fromtimestamp(t, tz).utcoffset().total_seconds())
        if off != last:
            print(name, hour, off)
            last = off
)";

} // namespace

TEST(TimeZone, TableHoldsTheChoiceListInOrder)
{
    ASSERT_EQ(TIME_ZONE_RECORD_COUNT, TIME_ZONE_COUNT);
    EXPECT_STREQ(TimeZoneName(0), "Afghanistan Standard Time");
    EXPECT_STREQ(TimeZoneName(89), "W. Europe Standard Time");
    EXPECT_STREQ(TimeZoneName(92), "Yakutsk Standard Time");
    // Indexes run from 0 to 92; one step outside either end answers null, not a neighbouring name.
    EXPECT_EQ(TimeZoneName(-1), nullptr);
    EXPECT_EQ(TimeZoneName(93), nullptr);

    TempDevice dev;
    EXPECT_EQ(SeedTimeZoneRegistry(), TIME_ZONE_COUNT);
    for (int i = 0; i < TIME_ZONE_COUNT; ++i) {
        SCOPED_TRACE(TimeZoneName(i));
        TimeZoneInfo zone;
        ASSERT_TRUE(ReadTimeZone(TimeZoneName(i), zone));
        // Neighbours are compared in lower case because the table's order ignores case: byte by
        // byte "AUS Eastern" would come before "Afghanistan", as 'U' is less than 'f'. The strict
        // less-than also rules out duplicate names. The cast to unsigned char keeps tolower
        // defined for negative char values.
        if (i > 0) {
            std::string a = TimeZoneName(i - 1), b = TimeZoneName(i);
            for (auto* s : {&a, &b})
                for (auto& c : *s)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_LT(a, b);
        }
    }
    // The result counts the zones newly written, so a second run over a full registry gives 0.
    EXPECT_EQ(SeedTimeZoneRegistry(), 0);
}

TEST(TimeZone, ChoicesOfTheTimeZoneSettingAreTheTableNames)
{
    std::vector<std::string> choices;
    Desc(Var::TimeZone).GetChoiceTexts(choices);
    // An ASSERT, since the loop below indexes choices up to the table's count.
    ASSERT_EQ(choices.size(), static_cast<std::size_t>(TIME_ZONE_COUNT));
    for (int i = 0; i < TIME_ZONE_COUNT; ++i)
        EXPECT_EQ(choices[i], TimeZoneName(i)) << i;
}

// Local times of five zones for every hour from 2024 to 2030 against tzdata.
TEST(TimeZone, LocalTimesEqualTzdataEveryHourFrom2024To2030)
{
    // The script is passed to the shell in single quotes, so it must not contain one itself. The
    // unique_ptr closes the pipe if an assertion leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen(("/usr/bin/python3 -c '" + std::string(REFERENCE_SCRIPT) + "'").c_str(), "r"),
        pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, n);
    // release() takes the pipe from the unique_ptr, so it is closed once, here, where the exit
    // status can be checked. A failing script thus stops the test before its output is used.
    ASSERT_EQ(pclose(pipe.release()), 0) << "python3 zoneinfo reference failed";

    // For each zone, the hour since the start of 2024 at which an offset begins, mapped to that
    // offset in seconds.
    std::map<std::string, std::map<std::int64_t, std::int32_t>> changes;
    std::istringstream lines(output);
    std::string iana;
    std::int64_t hour;
    std::int32_t offset;
    while (lines >> iana >> hour >> offset)
        changes[iana][hour] = offset;
    ASSERT_EQ(changes.size(), 5u);

    const std::pair<const char*, const char*> zones[] = {
        {"W. Europe Standard Time", "Europe/Berlin"},
        {"Eastern Standard Time", "America/New_York"},
        {"AUS Eastern Standard Time", "Australia/Sydney"},
        {"India Standard Time", "Asia/Kolkata"},
        {"GMT Standard Time", "Europe/London"},
    };
    TempDevice dev;
    const std::int64_t start = Utc(2024, 1, 1);
    // 2557 days, two of them leap days, give 61368 hours for each zone.
    const std::int64_t hours = (Utc(2031, 1, 1) - start) / 3600;
    for (const auto& [name, reference] : zones) {
        SCOPED_TRACE(name);
        TimeZoneInfo zone = SeededZone(name);
        const auto& table = changes[reference];
        ASSERT_FALSE(table.empty());
        int mismatches = 0;
        // Gives up on a zone after five mismatches, so one wrong rule does not flood the output.
        for (std::int64_t h = 0; h < hours && mismatches < 5; ++h) {
            // The change in force at hour h is the last one not after it, which is the entry
            // before upper_bound. Berlin changes at hour 2161 of 2024: h = 2160 still finds the
            // entry of hour 0 with 3600, h = 2161 finds 7200. The step back is valid for all h, as
            // the script prints hour 0 for each zone.
            std::int32_t expected = std::prev(table.upper_bound(h))->second;
            std::int64_t t = start + h * 3600;
            std::int64_t local = t + ZoneOffsetAt(zone, t);
            if (local != t + expected) {
                ADD_FAILURE() << "UTC " << t << ": local " << local << ", tzdata " << t + expected;
                ++mismatches;
            }
        }
    }
}

TEST(TimeZone, ChangesFallOnTheRightSecond)
{
    TempDevice dev;
    TimeZoneInfo berlin = SeededZone("W. Europe Standard Time");
    TimeZoneInfo sydney = SeededZone("AUS Eastern Standard Time");
    // Each row refers to one of the zones above instead of copying it, so these must outlive the
    // table. Rows come in pairs, the last second before a change and the change itself, to catch
    // an error of one second.
    struct Case {
        const char* name;
        const TimeZoneInfo& zone;
        std::int64_t utc;
        std::int32_t offset;
        bool daylight;
    } cases[] = {
        // 2025-03-30 01:00 UTC Berlin goes to summer time; 2025-10-26 01:00 UTC back.
        {"berlin before spring", berlin, Utc(2025, 3, 30, 0, 59, 59), 3600, false},
        {"berlin at spring", berlin, Utc(2025, 3, 30, 1), 7200, true},
        {"berlin before autumn", berlin, Utc(2025, 10, 26, 0, 59, 59), 7200, true},
        {"berlin at autumn", berlin, Utc(2025, 10, 26, 1), 3600, false},
        // Southern zone: daylight time over New Year; 2025-04-06 03:00 AEDT = 04-05 16:00 UTC.
        {"sydney new year", sydney, Utc(2026, 1, 1), 39600, true},
        {"sydney before april", sydney, Utc(2025, 4, 5, 15, 59, 59), 39600, true},
        {"sydney at april", sydney, Utc(2025, 4, 5, 16), 36000, false},
        {"sydney at october", sydney, Utc(2025, 10, 4, 16), 39600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails.
        bool daylight = !c.daylight;
        EXPECT_EQ(ZoneOffsetAt(c.zone, c.utc, &daylight), c.offset);
        EXPECT_EQ(daylight, c.daylight);
    }
}

TEST(TimeZone, LocalToUtcAroundTheChanges)
{
    TempDevice dev;
    TimeZoneInfo berlin = SeededZone("W. Europe Standard Time");
    // 02:30 on 2025-10-26 happens twice: daylight time is taken. 02:30 on 2025-03-30 does not
    // happen: the standard offset is taken.
    EXPECT_EQ(ZoneLocalToUtc(berlin, Utc(2025, 10, 26, 2, 30)), Utc(2025, 10, 26, 0, 30));
    // 03:30 lies after the repeated hour and occurs once, so the standard offset of one hour
    // applies.
    EXPECT_EQ(ZoneLocalToUtc(berlin, Utc(2025, 10, 26, 3, 30)), Utc(2025, 10, 26, 2, 30));
    EXPECT_EQ(ZoneLocalToUtc(berlin, Utc(2025, 3, 30, 2, 30)), Utc(2025, 3, 30, 1, 30));
    EXPECT_EQ(ZoneLocalToUtc(berlin, Utc(2025, 7, 1, 12)), Utc(2025, 7, 1, 10));
    EXPECT_EQ(ZoneLocalToUtc(berlin, Utc(2025, 1, 1, 12)), Utc(2025, 1, 1, 11));
}

TEST(TimeZone, ZoneWithoutDaylightRuleKeepsItsStandardOffset)
{
    TempDevice dev;
    TimeZoneInfo berlin = SeededZone("W. Europe Standard Time");
    // Month 0 marks a zone without a daylight rule. The rest of Berlin's data stays in place, so a
    // July instant that would otherwise give 7200 must give 3600.
    berlin.daylightDate.month = 0;
    bool daylight = true;
    EXPECT_EQ(ZoneOffsetAt(berlin, Utc(2025, 7, 1), &daylight), 3600);
    EXPECT_FALSE(daylight);
    EXPECT_EQ(ZoneOffsetAt(SeededZone("India Standard Time"), Utc(2025, 7, 1)), 19800);
}

TEST(TimeZone, ReadTimeZoneRefusesMalformedKeys)
{
    TempDevice dev;
    auto& reg = Registry::Instance();
    const std::string key = "Time Zones\\Test Standard Time";
    // A valid value to start from; each later row breaks one thing, so a refusal can be put down
    // to that alone.
    std::vector<std::uint8_t> good = EncodeTzi(SeededZone("W. Europe Standard Time"));
    std::vector<std::uint8_t> badMonth = good;
    // The binary value starts with three 4-byte biases, then the standard date from byte 12 as
    // 2-byte fields: year, month, day of week, week. The month's low byte is therefore 14 and the
    // week's 18.
    badMonth[14] = 13; // standard date month
    std::vector<std::uint8_t> badWeek = good;
    badWeek[18] = 6; // standard date week
    struct Case {
        const char* name;
        std::vector<std::uint8_t> tzi;
        bool tziAsString;
        std::string std;
        bool withDlt;
        bool ok;
    } cases[] = {
        {"complete", good, false, "Test", true, true},
        {"43 bytes", std::vector<std::uint8_t>(good.begin(), good.end() - 1), false, "Test", true,
         false},
        {"45 bytes",
         [&] {
             auto v = good;
             v.push_back(0);
             return v;
         }(),
         false, "Test", true, false},
        {"TZI as text", good, true, "Test", true, false},
        {"no Dlt", good, false, "Test", false, false},
        {"Std too long", good, false, std::string(64, 'x'), true, false},
        {"month 13", badMonth, false, "Test", true, false},
        {"week 6", badWeek, false, "Test", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, values of the row before would remain: "no Dlt" would find the Dlt written
        // earlier and be accepted.
        reg.DeleteKey(key);
        if (c.tziAsString)
            reg.SetString(key, "TZI", "x");
        else
            reg.SetBinary(key, "TZI", c.tzi);
        reg.SetString(key, "Std", c.std);
        if (c.withDlt)
            reg.SetString(key, "Dlt", "Test Daylight");
        TimeZoneInfo out;
        // A marker that shows a refused read leaves the caller's zone as it was.
        out.bias = 12345;
        EXPECT_EQ(ReadTimeZone("Test Standard Time", out), c.ok);
        if (!c.ok)
            EXPECT_EQ(out.bias, 12345);
        else
            EXPECT_EQ(out.standardName, "Test");
    }
}

TEST(TimeZone, SeedingKeepsZonesAlreadyInTheRegistry)
{
    TempDevice dev;
    auto& reg = Registry::Instance();
    const std::string key = "Time Zones\\W. Europe Standard Time";
    TimeZoneInfo custom;
    // Differs from the table's -60 for this zone, so the read below tells whether seeding
    // overwrote the key.
    custom.bias = -120;
    reg.SetBinary(key, "TZI", EncodeTzi(custom));
    reg.SetString(key, "Std", "Custom");
    reg.SetString(key, "Dlt", "Custom Daylight");
    EXPECT_EQ(SeedTimeZoneRegistry(), TIME_ZONE_COUNT - 1);
    TimeZoneInfo zone;
    ASSERT_TRUE(ReadTimeZone("W. Europe Standard Time", zone));
    EXPECT_EQ(zone.bias, -120);
    EXPECT_EQ(zone.standardName, "Custom");
}

TEST(TimeZone, CivilDaysRoundTrip)
{
    // Covers days before 1970, the epoch itself and a leap day: 11016 is 2000-02-29.
    for (std::int64_t days : {-719468LL, -1LL, 0LL, 11016LL, 15705LL, 20000LL, 376000LL}) {
        std::int64_t year;
        int month, day;
        CivilFromDays(days, year, month, day);
        EXPECT_EQ(DaysFromCivil(year, month, day), days);
    }
    EXPECT_EQ(DaysFromCivil(2012, 12, 31), 15705);
    // A day past the month's end runs on into the next: February 2013 has 28 days, so its 31st is
    // 3 March.
    EXPECT_EQ(DaysFromCivil(2013, 2, 31), DaysFromCivil(2013, 3, 3));
}
