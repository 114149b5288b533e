/*
 * Checks the trace lines that reach a capture sink, whether written by one call or pieced together
 * from a head, parts and a line feed. The fixture sets clock and zone, so the time stamps can be
 * compared as fixed text. A line reaches the sink only once its line feed is written, and pieces
 * from several threads must not mix.
 */
#include "dsfg/DsfgTrace.h"

#include "tests/core/time/ClockFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using DsfgTraceTest = ClockFixture;

TEST_F(DsfgTraceTest, LinesCarryLocalTimePositionAndWriterCutTo30)
{
    UseZone("W. Europe Standard Time");
    // The zone is two hours ahead of UTC in July.
    SetNow(Utc(2025, 7, 1, 10, 4, 5)); // 12:04:05 local
    ScopedDsfgTraceCapture capture;

    DsfgTraceLine(42, "C_DSfGDfue::ReadQueueSendToEthernet", "Overflow Queue id=%lu len=%lu", 3ul,
                  60ul);
    // The writers' own four pieces give the same line.
    DsfgTraceHead();
    DsfgTrace("%8d %-30.30s ", 7, "C_Queue::Write");
    DsfgTrace("queue=NULL");
    DsfgTrace("\n");
    // A message that ends with its own line feed adds no empty line.
    DsfgTraceLine(1234567, "C_DSfGManager::Do_AllEvent", "unbekannte FctID = %d \n", 99);
    // A message of more than one buffer is cut.
    DsfgTraceLine(1, "W", "%s", std::string(2000, 'x').c_str());

    std::vector<std::string> lines = capture.Lines();
    // Four lines for four messages: a second line feed after the third one would show up as a
    // fifth.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "12:04:05      42 C_DSfGDfue::ReadQueueSendToEth Overflow Queue id=3 len=60\n");
    EXPECT_EQ(lines[1], "12:04:05       7 C_Queue::Write                 queue=NULL\n");
    EXPECT_EQ(lines[2], "12:04:05 1234567 C_DSfGManager::Do_AllEvent     unbekannte FctID = 99 \n");
    // Of the 2000 characters 1023 remain, and the line feed still follows the cut text.
    EXPECT_EQ(lines[3],
              "12:04:05       1 W                              " + std::string(1023, 'x') + "\n");
}

TEST_F(DsfgTraceTest, WithoutSinkNothingIsKeptAndAPartLineWaitsForItsEnd)
{
    // Written before a capture exists, so it must not turn up in the one opened next.
    DsfgTraceLine(1, "C_Queue::Write", "lost");
    ScopedDsfgTraceCapture capture;
    DsfgTraceHead();
    DsfgTrace("%8d %-30.30s ", 2, "C_Queue::Write");
    EXPECT_TRUE(capture.Lines().empty());
    DsfgTrace("kept\n");
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0], "00:00:00       2 C_Queue::Write                 kept\n");
}

// Lines of different threads may alternate, but each must be whole and each thread's own lines
// must keep their order.
TEST_F(DsfgTraceTest, PiecesOfThreadsWritingAtOnceNeverInterleave)
{
    ScopedDsfgTraceCapture capture;
    constexpr int THREADS = 4;
    constexpr int LINES = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < LINES; ++i) {
                DsfgTraceHead();
                DsfgTrace("%8d %-30.30s ", t, "Thread_DsfgManager");
                DsfgTrace("thread %d line %d", t, i);
                DsfgTrace("\n");
            }
        });
    }
    for (auto& w : writers)
        w.join();

    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(THREADS * LINES));
    std::vector<int> next(THREADS, 0);
    for (const auto& line : lines) {
        int t = -1;
        int i = -1;
        // The text starts after 8 characters of time, 8 of number, a blank, 30 of writer and a
        // blank: 48 in all.
        ASSERT_EQ(std::sscanf(line.c_str() + 48, "thread %d line %d", &t, &i), 2) << line;
        // The number comes from the text under test and is used as an index below.
        ASSERT_TRUE(t >= 0 && t < THREADS) << line;
        char expected[128];
        // Built with the next line number due for this thread, not the parsed one, so a lost,
        // repeated or reordered line fails.
        std::snprintf(expected, sizeof expected, "00:00:00%8d %-30.30s thread %d line %d\n", t,
                      "Thread_DsfgManager", t, next[t]);
        EXPECT_EQ(line, expected);
        ++next[t];
    }
}
