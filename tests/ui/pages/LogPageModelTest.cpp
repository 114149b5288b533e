#include "ui/pages/LogPageModel.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "results/CEventLog.h"
#include "results/CParamLog.h"
#include "results/Logs.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogScroll, RangeAndRequestsOverTheWholeLog)
{
    struct Case {
        const char* name;
        int count;
        std::vector<std::pair<int, int>> requests; // code, thumb
        int position;
        bool refill;
    };
    // A list of 10 rows: the page is 9, so 100 entries end at 101 - 9 = 92.
    const std::vector<Case> cases{
        {"the end", 100, {}, 92, false},
        {"line up", 100, {{LOG_LINE_UP, 0}}, 91, false},
        {"line down stays at the end", 100, {{LOG_LINE_DOWN, 0}}, 92, false},
        {"page up", 100, {{LOG_PAGE_UP, 0}, {LOG_PAGE_UP, 0}}, 74, false},
        {"page down to the end", 100, {{LOG_TOP, 0}, {LOG_PAGE_DOWN, 0}}, 9, false},
        {"thumb track", 100, {{LOG_THUMB_TRACK, 40}}, 40, false},
        {"thumb beyond the end", 100, {{LOG_THUMB_POSITION, 500}}, 92, false},
        {"top, then above it", 100, {{LOG_TOP, 0}, {LOG_LINE_UP, 0}}, 0, false},
        {"bottom after top", 100, {{LOG_TOP, 0}, {LOG_BOTTOM, 0}}, 92, false},
        {"end of scrolling refills", 100, {{LOG_TOP, 0}, {LOG_END_SCROLL, 0}}, 0, true},
        {"empty log", 0, {{LOG_BOTTOM, 0}}, 0, false},
        {"short log", 5, {{LOG_LINE_DOWN, 0}}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogScroll scroll(10);
        scroll.ToEnd(c.count);
        EXPECT_EQ(scroll.Info().maximum, c.count + 1);
        bool refill = false;
        for (const auto& [code, thumb] : c.requests)
            refill = scroll.Scroll(code, thumb);
        EXPECT_EQ(scroll.Info().position, c.position);
        EXPECT_EQ(refill, c.refill);
    }
    // The page never exceeds the range: an empty log reads at most 2 entries, 5 entries 7.
    LogScroll scroll(10);
    const std::pair<int, int> pages[] = {{0, 2}, {1, 3}, {5, 7}, {7, 9}, {100, 9}};
    for (const auto& [count, page] : pages) {
        scroll.ToEnd(count);
        EXPECT_EQ(scroll.Info().page, page) << count;
        EXPECT_TRUE(scroll.AtEnd()) << count;
    }
    scroll.Scroll(LOG_LINE_UP, 0);
    EXPECT_FALSE(scroll.AtEnd());
}

TEST(LogColumnWidths, SharesCutToWholePixels)
{
    EXPECT_EQ(LogColumnWidths(LogChoice::Param, 500), (std::vector<int>{160, 108, 116, 116}));
    EXPECT_EQ(LogColumnWidths(LogChoice::Param, 503), (std::vector<int>{160, 109, 117, 117}));
    EXPECT_EQ(LogColumnWidths(LogChoice::Event, 503), (std::vector<int>{160, 343}));
}

class LogPageRead : public testing::Test {
protected:
    LogPageRead()
    {
        SetU16(Var::Language, 0);
        OpenLogs();
    }
    ~LogPageRead() override { CloseLogs(); }

    TempDevice dev;
    FakeClock clock{1'797'328'800'000}; // 15.12.2026 10:00:00 UTC
    ScopedClock clockGuard{clock};
};

TEST_F(LogPageRead, PagesOfBothLogsWithNamesOfNumbers)
{
    const std::uint16_t number = Desc(Var::FactorHs).number;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(TheParamLog().Add(number, std::to_string(i), std::to_string(i + 1)));
    // A number that no variable has.
    std::uint16_t unknown = 65535;
    while (FindVarByNumber(unknown))
        --unknown;
    ASSERT_TRUE(TheParamLog().Add(unknown, "a", "b"));
    EXPECT_EQ(LogEntryCount(LogChoice::Param), 101);

    std::vector<LogRowTexts> rows = ReadLogPage(LogChoice::Param, 92, 9);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0], (LogRowTexts{"10:00:00 15.12.2026", Desc(Var::FactorHs).name, "92", "93"}));
    EXPECT_EQ(rows[8], (LogRowTexts{"10:00:00 15.12.2026", "???", "a", "b"}));
    EXPECT_EQ(ReadLogPage(LogChoice::Param, 99, 9).size(), 2u);
    EXPECT_TRUE(ReadLogPage(LogChoice::Param, 101, 9).empty());

    ASSERT_TRUE(TheEventLog().Add("Tür offen"));
    const int events = LogEntryCount(LogChoice::Event);
    rows = ReadLogPage(LogChoice::Event, events - 1, 9);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (LogRowTexts{"10:00:00 15.12.2026", "Tür offen", "", ""}));
}

// Two threads append to both logs while the page follows the end and pages back and forth: every
// row read is one whole entry, in order, and nobody waits for good.
TEST_F(LogPageRead, WritersAppendWhileThePageFollowsTheEnd)
{
    constexpr int PER_THREAD = 150;
    std::atomic<int> running{2};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                const std::string text = "w" + std::to_string(t) + "-" + std::to_string(i);
                EXPECT_TRUE(TheParamLog().Add(static_cast<std::uint16_t>(t), text, text));
                EXPECT_TRUE(TheEventLog().Add(text));
            }
            --running;
        });
    }
    LogScroll scroll(10);
    auto checkPage = [&](LogChoice log) {
        const std::vector<LogRowTexts> rows =
            ReadLogPage(log, scroll.Info().position, scroll.Info().page);
        std::vector<int> last(2, -1);
        for (const LogRowTexts& row : rows) {
            const std::string& text = log == LogChoice::Param ? row[2] : row[1];
            if (log == LogChoice::Param) {
                EXPECT_EQ(row[2], row[3]);
            }
            if (text.size() < 4 || text[0] != 'w')
                continue; // the event log's own lines
            const int t = text[1] - '0';
            ASSERT_TRUE(t == 0 || t == 1) << text;
            const int i = std::stoi(text.substr(3));
            EXPECT_GT(i, last[t]) << text;
            last[t] = i;
        }
    };
    for (int round = 0; running.load() > 0 || round < 3; ++round) {
        for (LogChoice log : {LogChoice::Param, LogChoice::Event}) {
            scroll.ToEnd(LogEntryCount(log));
            checkPage(log);
            scroll.Scroll(round % 2 ? LOG_PAGE_UP : LOG_TOP, 0);
            scroll.Scroll(LOG_END_SCROLL, 0);
            checkPage(log);
        }
    }
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(LogEntryCount(LogChoice::Param), 2 * PER_THREAD);
}

} // namespace
