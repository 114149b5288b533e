#include "core/log/CountedLog.h"

#include "core/log/DiagnosticLog.h"
#include "platform/Clock.h"
#include "tests/support/CountedLines.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Line {
    std::int64_t atMs;
    std::string text;
};

// A kind caused every 0.7 s for two and a half minutes, with the tick once a second and then
// silence: one line a minute at most, the first at once, and every event counted in exactly
// one line, the last ones within the minute after the flood stopped.
TEST(CountedLog, AKindReachesTheLogOnceAMinuteWithEveryEventCounted)
{
    FakeClock clock{1700000000000}; // 22:13:20 UTC
    ScopedClock scopedClock{clock};
    const ScopedTimeZone utc{ScopedTimeZone::Fixed(0)};
    CountedLog log;
    std::vector<Line> lines;
    struct Collect {
        static void Listen(const LogEntry& e, void* user)
        {
            auto* self = static_cast<std::pair<std::vector<Line>*, FakeClock*>*>(user);
            if (e.channel == LogChannel("CountedTest"))
                self->first->push_back(Line{self->second->SteadyMillis(), e.text});
        }
    };
    std::pair<std::vector<Line>*, FakeClock*> user{&lines, &clock};
    const ScopedLogListener listener(&Collect::Listen, &user);
    const std::int64_t start = clock.SteadyMillis();
    const int channel = LogChannel("CountedTest");
    int events = 0;
    for (int tenth = 0; tenth < 3000; ++tenth) {
        if (tenth % 10 == 0)
            FlushCountedLogs();
        if (tenth < 1500 && tenth % 7 == 0) {
            ++events;
            log.Add(channel, "connected",
                    "Client 10.0.0." + std::to_string(events % 5) + " connected");
        }
        clock.Advance(100);
    }
    ASSERT_EQ(events, 215);
    const std::vector<std::string> expected = {
        "Client 10.0.0.1 connected",
        "Client 10.0.0.1 connected (85 times in the last minute, 22:13:20 to 22:14:19)",
        "Client 10.0.0.2 connected (86 times in the last minute, 22:14:20 to 22:15:19)",
        "Client 10.0.0.0 connected (43 times in the last minute, 22:15:20 to 22:15:49)",
    };
    std::vector<std::string> texts;
    for (const Line& l : lines)
        texts.push_back(l.text);
    EXPECT_EQ(texts, expected);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_GE(lines[i].atMs - lines[i - 1].atMs, CountedLog::INTERVAL_MS) << i;
    EXPECT_LE(lines.back().atMs - (start + 149900), CountedLog::INTERVAL_MS + 1000);
}

// Events within the minute after a line, then an end before that minute is over: the stop's
// flush and a log that goes away both log the count at once, the tick does not yet.
TEST(CountedLog, AStopOrALogThatGoesAwayLogsTheCountTheMinuteHolds)
{
    FakeClock clock{1700000000000};
    ScopedClock scopedClock{clock};
    struct Case {
        const char* name;
        void (*end)(std::unique_ptr<CountedLog>& log);
        bool logged;
    } cases[] = {
        {"the stop", [](std::unique_ptr<CountedLog>&) { FlushCountedLogsNow(); }, true},
        {"the log goes away", [](std::unique_ptr<CountedLog>& log) { log.reset(); }, true},
        {"the tick", [](std::unique_ptr<CountedLog>&) { FlushCountedLogs(); }, false},
    };
    const int channel = LogChannel("CountedTest");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        const ScopedLogListener listener(
            [](const LogEntry& e, void* user) {
                if (e.channel == LogChannel("CountedTest"))
                    static_cast<std::vector<std::string>*>(user)->push_back(e.text);
            },
            &lines);
        auto log = std::make_unique<CountedLog>();
        for (int n = 1; n <= 3; ++n) {
            log->Add(channel, "refused", "refused " + std::to_string(n));
            clock.Advance(1000);
        }
        c.end(log);
        std::vector<std::string> expected = {"refused 1"};
        if (c.logged)
            expected.push_back("refused 3 (2 times in the last minute)");
        EXPECT_EQ(WithoutEventTimes(lines), expected);
        // Then every count is in exactly one line.
        FlushCountedLogsNow();
        log.reset();
        EXPECT_EQ(lines.size(), 2u);
    }
}

// A line that comes later than its events says when they were, in local wall time, as the log's
// stamp is that of the line: a single event held back, several, and a tally the next event
// brings out before any tick did. A line at the event's own moment says nothing more.
TEST(CountedLog, AHeldLineSaysWhenItsEventsWere)
{
    constexpr std::int64_t AT_18_18_00 = 1797527880000; // 17:18:00 UTC, an hour east of it
    const int channel = LogChannel("CountedTest");
    struct Case {
        const char* name;
        std::vector<int> eventSeconds; // after 18:18:00
        int tickSecond;                // the tick that follows, -1: none
        std::vector<std::string> lines;
    } cases[] = {
        {"one event held back", {0, 53}, 60, {"connected", "connected (at 18:18:53)"}},
        {"several held back",
         {0, 10, 30, 50},
         61,
         {"connected", "connected (3 times in the last minute, 18:18:10 to 18:18:50)"}},
        {"held events in one second",
         {0, 5, 5},
         60,
         {"connected", "connected (2 times in the last minute, at 18:18:05)"}},
        {"no tick: the next event after the minute brings them out",
         {0, 20, 95},
         -1,
         {"connected", "connected (2 times in the last minute, 18:18:20 to 18:19:35)"}},
        {"events a minute apart each at once",
         {0, 60, 125},
         190,
         {"connected", "connected", "connected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock{AT_18_18_00};
        ScopedClock scopedClock{clock};
        const ScopedTimeZone zone{ScopedTimeZone::Fixed(3600)};
        std::vector<std::string> lines;
        const ScopedLogListener listener(
            [](const LogEntry& e, void* user) {
                if (e.channel == LogChannel("CountedTest"))
                    static_cast<std::vector<std::string>*>(user)->push_back(e.text);
            },
            &lines);
        CountedLog log;
        int second = 0;
        for (int at : c.eventSeconds) {
            clock.Advance((at - second) * 1000LL);
            second = at;
            log.Add(channel, "connected", "connected");
        }
        if (c.tickSecond >= 0) {
            clock.Advance((c.tickSecond - second) * 1000LL);
            FlushCountedLogs();
        }
        EXPECT_EQ(lines, c.lines);
        // The log going away logs nothing more: every event is in a line already.
        const std::size_t before = lines.size();
        log.FlushNow();
        EXPECT_EQ(lines.size(), before);
    }
}

// The program's log mirrored to standard error stamps a line in the clock its counted range is
// in: the device's wall clock, with the UTC offset in force, east and west of Greenwich and on
// both sides of a daylight-saving change (the zone from the program's own table, not the host's).
// A line that the last event of its range brings out is stamped with that event's second.
TEST(CountedLog, AMirroredLineIsStampedInTheClockOfItsRange)
{
    TempDevice dev;
    const int channel = LogChannel("CountedClock");
    const TimeZoneInfo europe = ScopedTimeZone::BuiltIn("W. Europe Standard Time");
    const struct {
        const char* name;
        TimeZoneInfo zone;
        std::int64_t firstUtc; // the first event; the next 10 s and 70 s later
        std::string line;      // the second line, which the third event brings out
    } cases[] = {
        {"an hour east, in winter", ScopedTimeZone::Fixed(3600), 1768474800,
         "2026-01-15 12:01:10 +01:00 [CountedClock] connected (2 times in the last minute, "
         "12:00:10 to 12:01:10)"},
        {"five and a half hours east", ScopedTimeZone::Fixed(19800), 1768474800,
         "2026-01-15 16:31:10 +05:30 [CountedClock] connected (2 times in the last minute, "
         "16:30:10 to 16:31:10)"},
        {"five hours west", ScopedTimeZone::Fixed(-18000), 1768474800,
         "2026-01-15 06:01:10 -05:00 [CountedClock] connected (2 times in the last minute, "
         "06:00:10 to 06:01:10)"},
        // 2026-03-29 01:00 UTC: 02:00 CET becomes 03:00 CEST.
        {"across the change to summer time", europe, 1774745960,
         "2026-03-29 03:00:30 +02:00 [CountedClock] connected (2 times in the last minute, "
         "01:59:30 to 03:00:30)"},
        // 2026-10-25 01:00 UTC: 03:00 CEST becomes 02:00 CET.
        {"across the change back", europe, 1792889960,
         "2026-10-25 02:00:30 +01:00 [CountedClock] connected (2 times in the last minute, "
         "02:59:30 to 02:00:30)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock{c.firstUtc * 1000};
        ScopedClock scopedClock{clock};
        const ScopedTimeZone zone{c.zone};
        CountedLog log;
        testing::internal::CaptureStderr();
        SetLogMirror(true);
        int second = 0;
        for (int at : {0, 10, 70}) {
            clock.Advance((at - second) * 1000LL);
            second = at;
            log.Add(channel, "connected", "connected");
        }
        SetLogMirror(false);
        std::vector<std::string> lines;
        std::istringstream mirrored(testing::internal::GetCapturedStderr());
        for (std::string line; std::getline(mirrored, line);)
            if (line.find("[CountedClock]") != std::string::npos)
                lines.push_back(line);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.line);
        // The stamp's time of day is the end of the range.
        EXPECT_EQ(lines[1].substr(11, 8), lines[1].substr(lines[1].size() - 9, 8));
    }
}

} // namespace
