/*
 * Checks the in-memory log queue: how many lines it keeps, how text is formatted and trimmed, how
 * channels are numbered and how threads share it. The queue and the channel list outlive a single
 * test, so tests that count lines call ClearLogQueue first and then read a copy through
 * LogSnapshot.
 */
#include "core/log/DiagnosticLog.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

TEST(DiagnosticLog, QueueKeepsTheNewest201Lines)
{
    ClearLogQueue();
    int ch = LogChannel("Gc");
    std::uint32_t first = 0;
    for (int i = 0; i < 250; ++i) {
        LogPrintf(ch, "line %d", i);
        if (i == 0)
            first = LogSnapshot().back().sequence;
    }
    auto lines = LogSnapshot();
    ASSERT_EQ(lines.size(), 201u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].sequence, first + 49 + i);
        EXPECT_EQ(lines[i].text, "line " + std::to_string(49 + i));
    }
    ClearLogQueue();
    EXPECT_TRUE(LogSnapshot().empty());
}

TEST(DiagnosticLog, OneTrailingLineFeedIsDropped)
{
    ClearLogQueue();
    // The last three digits are milliseconds; an entry's time holds whole seconds, 1700000000.
    FakeClock clock(1700000000123);
    int ch = LogChannel("Time");
    {
        ScopedClock clockGuard(clock);
        LogPrintf(ch, "%s", "one\n");
        LogPrintf(ch, "%s", "two\n\n");
        LogText(ch, "%d %s"); // plain text, never a format
    }
    auto lines = LogSnapshot();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "one");
    EXPECT_EQ(lines[1].text, "two\n");
    EXPECT_EQ(lines[2].text, "%d %s");
    EXPECT_EQ(lines[0].time, 1700000000);
    EXPECT_EQ(lines[0].channel, ch);
}

// A message is formatted whole whatever its length, also around the size of the formatting's
// first buffer (512 bytes with its NUL).
TEST(DiagnosticLog, MessagesOfEveryLengthArriveWhole)
{
    int ch = LogChannel("Gc");
    // 511 characters are the most that fit with the NUL. The second call adds two brackets, so
    // length 510 already needs the larger buffer there. The repeating alphabet reveals lost or
    // shifted parts.
    for (std::size_t length : {0, 1, 510, 511, 512, 513, 1023, 1024, 1025, 5000}) {
        SCOPED_TRACE(length);
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text.push_back(static_cast<char>('a' + i % 26));
        ClearLogQueue();
        LogPrintf(ch, "%s", text.c_str());
        LogPrintf(ch, "<%s>", text.c_str());
        auto lines = LogSnapshot();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, text);
        EXPECT_EQ(lines[1].text, "<" + text + ">");
    }
}

TEST(DiagnosticLog, Channels)
{
    int a = LogChannel("Time");
    EXPECT_EQ(LogChannel("Time"), a);
    int b = LogChannel("time");
    EXPECT_NE(a, b);
    EXPECT_STREQ(LogChannelName(b), "time");
    EXPECT_EQ(LogChannelName(-1), nullptr);
    // The count is one past the last channel number, so it has no name.
    EXPECT_EQ(LogChannelName(LogChannelCount()), nullptr);
}

TEST(DiagnosticLog, TraceMemAppendsMemoryDifference)
{
    // The process's first trace line has no earlier reading to differ from; a fresh process
    // shows it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process prints its first trace line to standard error, where the pattern demands
    // the bare text without "diff=".
    EXPECT_EXIT(
        {
            TraceMem("Gc aus\n");
            std::fputs(LogSnapshot().back().text.c_str(), stderr);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^Gc aus$");

    ClearLogQueue();
    TraceMem("Gc aus\n");
    // The line before has taken a reading, so this one must carry a difference.
    TraceMem("Can aus");
    auto lines = LogSnapshot();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_STREQ(LogChannelName(lines[0].channel), "TraceMem");
    EXPECT_EQ(lines[0].text.rfind("Gc aus", 0), 0u);
    EXPECT_EQ(lines[1].text.rfind("Can aus diff=", 0), 0u);
    // The number after "diff=" parses whole.
    std::string n = lines[1].text.substr(std::string("Can aus diff=").size());
    EXPECT_FALSE(n.empty());
    // Converting back to the same text rules out trailing characters and leading zeros.
    EXPECT_EQ(std::to_string(std::stoll(n)), n);
}

TEST(DiagnosticLog, ManyThreadsWriteWithoutLosingCount)
{
    ClearLogQueue();
    int ch = LogChannel("Modbus (TCP/IP)");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([ch] {
            for (int i = 0; i < 100; ++i)
                LogPrintf(ch, "x %d", i);
        });
    for (auto& t : threads)
        t.join();
    auto lines = LogSnapshot();
    // 400 lines were written and 201 remain; their unbroken sequence numbers show that no writer
    // lost or repeated one.
    ASSERT_EQ(lines.size(), 201u);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].sequence, lines[i - 1].sequence + 1);
}
