#include "core/time/TimeZone.h"

#include "core/time/TimeZoneData.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "platform/files/Registry.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

namespace {

std::int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

TimeZoneInfo SeededZone(const char* name)
{
    SeedTimeZoneRegistry();
    TimeZoneInfo zone;
    EXPECT_TRUE(ReadTimeZone(name, zone)) << name;
    return zone;
}

// The release named in the first line of a file written from tzdata ("... from tzdata 2026f; ..."
// or, in the compiled zones, "# version 2026f"); empty when there is none.
std::string TzdataVersion(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    for (const char* word : {"from tzdata ", "# version "}) {
        auto at = line.find(word);
        if (at == std::string::npos)
            continue;
        at += std::strlen(word);
        auto end = line.find_first_of(" ;", at);
        return line.substr(at, end == std::string::npos ? end : end - at);
    }
    return {};
}

// Whether release a ("2026f") came after release b: the year, then the letters.
bool NewerRelease(const std::string& a, const std::string& b)
{
    auto key = [](const std::string& v) {
        auto letters = v.find_first_not_of("0123456789");
        std::string year = v.substr(0, letters);
        std::string rest = letters == std::string::npos ? "" : v.substr(letters);
        return std::make_tuple(year.size(), year, rest.size(), rest);
    };
    return key(a) > key(b);
}

} // namespace

TEST(TimeZone, TableHoldsTheChoiceListInOrder)
{
    ASSERT_EQ(TIME_ZONE_RECORD_COUNT, TIME_ZONE_COUNT);
    EXPECT_STREQ(TimeZoneName(0), "Afghanistan Standard Time");
    EXPECT_STREQ(TimeZoneName(89), "W. Europe Standard Time");
    EXPECT_STREQ(TimeZoneName(92), "Yakutsk Standard Time");
    EXPECT_EQ(TimeZoneName(-1), nullptr);
    EXPECT_EQ(TimeZoneName(93), nullptr);

    TempDevice dev;
    EXPECT_EQ(SeedTimeZoneRegistry(), TIME_ZONE_COUNT);
    for (int i = 0; i < TIME_ZONE_COUNT; ++i) {
        SCOPED_TRACE(TimeZoneName(i));
        TimeZoneInfo zone;
        ASSERT_TRUE(ReadTimeZone(TimeZoneName(i), zone));
        if (i > 0) {
            std::string a = TimeZoneName(i - 1), b = TimeZoneName(i);
            for (auto* s : {&a, &b})
                for (auto& c : *s)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_LT(a, b);
        }
    }
    EXPECT_EQ(SeedTimeZoneRegistry(), 0);
}

TEST(TimeZone, ChoicesOfTheTimeZoneSettingAreTheTableNames)
{
    std::vector<std::string> choices;
    Desc(Var::TimeZone).GetChoiceTexts(choices);
    ASSERT_EQ(choices.size(), static_cast<std::size_t>(TIME_ZONE_COUNT));
    for (int i = 0; i < TIME_ZONE_COUNT; ++i)
        EXPECT_EQ(choices[i], TimeZoneName(i)) << i;
}

// Local times of every zone for every hour from 2025 to 2030 against the tzdata release the table
// was written from. A few zones have rules the yearly record cannot express; each has a bound on
// its differing hours.
TEST(TimeZone, LocalTimesEqualTzdataEveryHourFrom2025To2030)
{
    // The reference is what the tzdata release the table was written from gives (its compiled
    // zones, written beside the table by the same generator), so the outcome does not hang on
    // the zones installed on this machine.
    const auto table = SourceDir() / "data" / "TimeZones.tsv";
    const auto reference = SourceDir() / "data" / "TimeZoneReference.tsv";
    const std::string tableVersion = TzdataVersion(table);
    ASSERT_FALSE(tableVersion.empty()) << table;
    ASSERT_EQ(TzdataVersion(reference), tableVersion)
        << "the table and its reference come from different tzdata releases: write both again "
           "with tools/gen_timezones.py";
    const std::string installed = TzdataVersion("/usr/share/zoneinfo/tzdata.zi");
    if (!installed.empty() && NewerRelease(installed, tableVersion))
        std::printf("note: tzdata %s is installed, newer than %s the zone table was written from: "
                    "the table may be due to be written again (tools/gen_timezones.py)\n",
                    installed.c_str(), tableVersion.c_str());

    // Each zone's offset from a UTC second on: the first row of a zone holds from the start.
    std::map<int, std::map<std::int64_t, std::int32_t>> changes;
    std::ifstream in(reference);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        int index;
        std::int64_t second;
        std::int32_t offset;
        ASSERT_TRUE(fields >> index >> second >> offset) << line;
        changes[index][second] = offset;
    }
    ASSERT_EQ(changes.size(), static_cast<std::size_t>(TIME_ZONE_COUNT));

    // The most hours from 2025 to 2030 in which these zones may differ from tzdata.
    const std::map<std::string, int> irregular = {
        // Daylight time starts on the Friday before the last Sunday of March: the fourth
        // Friday misses it by a week when March ends on a Sunday (2030).
        {"Israel Standard Time", 168},
        // Daylight time starts on the Saturday before the last Sunday of March: the last
        // Saturday misses it by a week when March ends on a Saturday (2029).
        {"Greenland Standard Time", 168},
        // UTC+1 all year but the weeks around Ramadan (which follow the lunar calendar) until
        // September 2026, UTC+0 since: the record holds the offset in force from then on.
        {"Morocco Standard Time", 13201},
    };
    TempDevice dev;
    const std::int64_t start = Utc(2025, 1, 1);
    const std::int64_t hours = (Utc(2031, 1, 1) - start) / 3600;
    for (int i = 0; i < TIME_ZONE_COUNT; ++i) {
        const std::string name = TimeZoneName(i);
        SCOPED_TRACE(name);
        TimeZoneInfo zone = SeededZone(name.c_str());
        const auto& zoneChanges = changes[i];
        ASSERT_TRUE(!zoneChanges.empty() && zoneChanges.begin()->first == start);
        auto bound = irregular.find(name);
        int allowed = bound != irregular.end() ? bound->second : 0;
        int differing = 0;
        for (std::int64_t h = 0; h < hours; ++h) {
            std::int64_t t = start + h * 3600;
            std::int32_t expected = std::prev(zoneChanges.upper_bound(t))->second;
            std::int32_t actual = ZoneOffsetAt(zone, t);
            if (actual != expected && ++differing <= 3 && allowed == 0)
                ADD_FAILURE() << "UTC " << t << ": offset " << actual << ", tzdata " << expected;
        }
        EXPECT_LE(differing, allowed);
        // A zone the record holds exactly changes on the second tzdata has.
        for (auto it = std::next(zoneChanges.begin()); allowed == 0 && it != zoneChanges.end();
             ++it) {
            EXPECT_EQ(ZoneOffsetAt(zone, it->first - 1), std::prev(it)->second) << it->first;
            EXPECT_EQ(ZoneOffsetAt(zone, it->first), it->second) << it->first;
        }
    }
}

TEST(TimeZone, ChangesFallOnTheRightSecond)
{
    TempDevice dev;
    TimeZoneInfo berlin = SeededZone("W. Europe Standard Time");
    TimeZoneInfo sydney = SeededZone("AUS Eastern Standard Time");
    TimeZoneInfo egypt = SeededZone("Egypt Standard Time");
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
        // Egypt's summer time ends at 23:59:59.999 of the last Thursday of October, which is the
        // next midnight: 2025-10-31 00:00 EEST = 10-30 21:00 UTC.
        {"egypt before autumn", egypt, Utc(2025, 10, 30, 20, 59, 59), 10800, true},
        {"egypt at autumn", egypt, Utc(2025, 10, 30, 21), 7200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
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
    EXPECT_EQ(ZoneLocalToUtc(berlin, Utc(2025, 10, 26, 3, 30)), Utc(2025, 10, 26, 2, 30));
    EXPECT_EQ(ZoneLocalToUtc(berlin, Utc(2025, 3, 30, 2, 30)), Utc(2025, 3, 30, 1, 30));
    EXPECT_EQ(ZoneLocalToUtc(berlin, Utc(2025, 7, 1, 12)), Utc(2025, 7, 1, 10));
    EXPECT_EQ(ZoneLocalToUtc(berlin, Utc(2025, 1, 1, 12)), Utc(2025, 1, 1, 11));
}

TEST(TimeZone, ZoneWithoutDaylightRuleKeepsItsStandardOffset)
{
    TempDevice dev;
    TimeZoneInfo berlin = SeededZone("W. Europe Standard Time");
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
    std::vector<std::uint8_t> good = EncodeTzi(SeededZone("W. Europe Standard Time"));
    std::vector<std::uint8_t> badMonth = good;
    badMonth[14] = 13; // standard date month
    std::vector<std::uint8_t> badWeek = good;
    badWeek[18] = 6; // standard date week
    // A bias of a whole day either way still keeps every offset inside one day.
    auto withBiases = [](std::int32_t bias, std::int32_t daylightBias) {
        TimeZoneInfo zone;
        zone.bias = bias;
        zone.daylightBias = daylightBias;
        return EncodeTzi(zone);
    };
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
        {"bias 1440", withBiases(1440, 0), false, "Test", true, true},
        {"bias -1440", withBiases(-1440, -1440), false, "Test", true, true},
        {"bias 1441", withBiases(1441, 0), false, "Test", true, false},
        {"daylight bias -1441", withBiases(0, -1441), false, "Test", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's key; there is none before the first.
        (void)reg.DeleteKey(key);
        ASSERT_TRUE(c.tziAsString ? reg.SetString(key, "TZI", "x")
                                  : reg.SetBinary(key, "TZI", c.tzi));
        ASSERT_TRUE(reg.SetString(key, "Std", c.std));
        if (c.withDlt) {
            ASSERT_TRUE(reg.SetString(key, "Dlt", "Test Daylight"));
        }
        TimeZoneInfo out;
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
    custom.bias = -120;
    ASSERT_TRUE(reg.SetBinary(key, "TZI", EncodeTzi(custom)));
    ASSERT_TRUE(reg.SetString(key, "Std", "Custom"));
    ASSERT_TRUE(reg.SetString(key, "Dlt", "Custom Daylight"));
    EXPECT_EQ(SeedTimeZoneRegistry(), TIME_ZONE_COUNT - 1);
    TimeZoneInfo zone;
    ASSERT_TRUE(ReadTimeZone("W. Europe Standard Time", zone));
    EXPECT_EQ(zone.bias, -120);
    EXPECT_EQ(zone.standardName, "Custom");
}

TEST(TimeZone, CivilDaysRoundTrip)
{
    for (std::int64_t days : {-719468LL, -1LL, 0LL, 11016LL, 15705LL, 20000LL, 376000LL}) {
        std::int64_t year;
        int month, day;
        CivilFromDays(days, year, month, day);
        EXPECT_EQ(DaysFromCivil(year, month, day), days);
    }
    EXPECT_EQ(DaysFromCivil(2012, 12, 31), 15705);
    EXPECT_EQ(DaysFromCivil(2013, 2, 31), DaysFromCivil(2013, 3, 3));
}
