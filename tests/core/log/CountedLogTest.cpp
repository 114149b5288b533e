#include "core/log/CountedLog.h"

#include "core/log/DiagnosticLog.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <memory>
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
    FakeClock clock{1700000000000};
    ScopedClock scopedClock{clock};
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
        "Client 10.0.0.1 connected (85 times in the last minute)",
        "Client 10.0.0.2 connected (86 times in the last minute)",
        "Client 10.0.0.0 connected (43 times in the last minute)",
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
        EXPECT_EQ(lines, expected);
        // Then every count is in exactly one line.
        FlushCountedLogsNow();
        log.reset();
        EXPECT_EQ(lines.size(), 2u);
    }
}

} // namespace
