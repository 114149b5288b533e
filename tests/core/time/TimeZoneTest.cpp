#include "core/time/TimeZone.h"

#include "core/time/TimeZoneData.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "platform/files/Registry.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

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

// The UTC offset by Python's zoneinfo (Debian's tzdata) of the zone each row of the zone table
// stands for (its last column), for the hours from 2025 to 2030, as "index hour offset" lines for
// the first hour and each hour whose offset differs from the hour before, after a first line with
// the tzdata versions of the table and of the installed zones. The offset is looked up
// every 6 hours and the change hour searched between (no zone changes twice within 6 hours), so
// the whole table takes well under a second.
const char* REFERENCE_SCRIPT = R"py(
import datetime, re, sys, zoneinfo
def version(path):
    try:
        with open(path, encoding="utf-8") as f:
            found = re.search(r"(?:tzdata|version) (\w+)", f.readline())
    except OSError:
        found = None
    return found.group(1) if found else "unknown"
print("tzdata", version(sys.argv[1]), version("/usr/share/zoneinfo/tzdata.zi"))
start = int(datetime.datetime(2025, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
end = int(datetime.datetime(2031, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
hours = (end - start) // 3600
for line in open(sys.argv[1], encoding="utf-8"):
    if line.startswith("#"):
        continue
    fields = line.rstrip("\n").split("\t")
    tz = zoneinfo.ZoneInfo(fields[5])
    def offset(hour):
        t = datetime.datetime.fromtimestamp(start + hour * 3600, tz)
        return int(t.utcoffset().total_seconds())
    last = offset(0)
    print(fields[0], 0, last)
    hour = 0
    while hour < hours - 1:
        ahead = min(hour + 6, hours - 1)
        if offset(ahead) == last:
            hour = ahead
            continue
        while ahead - hour > 1:
            middle = (hour + ahead) // 2
            if offset(middle) == last:
                hour = middle
            else:
                ahead = middle
        last = offset(ahead)
        print(fields[0], ahead, last)
        hour = ahead
)py";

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

// Local times of every zone for every hour from 2025 to 2030 against tzdata. A few zones have
// rules the yearly record cannot express; each has a bound on its differing hours.
TEST(TimeZone, LocalTimesEqualTzdataEveryHourFrom2025To2030)
{
    const std::string command = "/usr/bin/python3 -c '" + std::string(REFERENCE_SCRIPT) + "' '" +
                                (SourceDir() / "data" / "TimeZones.tsv").string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, n);
    ASSERT_EQ(pclose(pipe.release()), 0) << "python3 zoneinfo reference failed";

    std::istringstream lines(output);
    std::string word, tableVersion, installedVersion;
    lines >> word >> tableVersion >> installedVersion;
    ASSERT_EQ(word, "tzdata");
    // A newer tzdata may change rules: the table is then written again by tools/gen_timezones.py.
    SCOPED_TRACE("table from tzdata " + tableVersion + ", installed tzdata " + installedVersion);
    std::map<int, std::map<std::int64_t, std::int32_t>> changes;
    int index;
    std::int64_t hour;
    std::int32_t offset;
    while (lines >> index >> hour >> offset)
        changes[index][hour] = offset;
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
        const auto& table = changes[i];
        ASSERT_TRUE(!table.empty() && table.begin()->first == 0);
        auto bound = irregular.find(name);
        int allowed = bound != irregular.end() ? bound->second : 0;
        int differing = 0;
        for (std::int64_t h = 0; h < hours; ++h) {
            std::int32_t expected = std::prev(table.upper_bound(h))->second;
            std::int64_t t = start + h * 3600;
            std::int32_t actual = ZoneOffsetAt(zone, t);
            if (actual != expected && ++differing <= 3 && allowed == 0)
                ADD_FAILURE() << "UTC " << t << ": offset " << actual << ", tzdata " << expected;
        }
        EXPECT_LE(differing, allowed);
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
