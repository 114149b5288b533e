/*
 * Checks the results of C_Queue calls, what they leave in the queue and how events follow its
 * state, then the rows of a C_QueueSet. The tests compare with 1 for success and 0 for refusal,
 * and read GetUsed to see what a call left behind. Two tests put a second thread at the other end
 * of the queue. With a plain queue the writer calls Signal after Write to wake the reader, while
 * the write functions of the set are expected to set the row's event themselves.
 */
#include "dsfg/stack/C_Queue.h"

#include "dsfg/DsfgTrace.h"
#include "dsfg/stack/C_QueueSet.h"
#include "platform/Thread.h"
#include "tests/support/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <thread>
#include <vector>

using testing::HasSubstr;

namespace {

// Used where a write may be refused. Its first number is small beside the 1000 and 1 << 30 of the
// tests whose writes must get through in the end.
constexpr QueueRetry FAST_RETRY{10, 1};

// Consecutive values, so a lost or misplaced byte shows in a comparison: Bytes(5, 10) gives 10 to
// 14. Past 255 the values start again at 0.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 1)
{
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

} // namespace

TEST(C_Queue, HoldsOneByteLessThanItsSizeAndRefusesTheRestWholeWithTheTrace)
{
    ScopedDsfgTraceCapture capture;
    C_Queue queue(64, FAST_RETRY);
    const auto bytes = Bytes(63);
    EXPECT_EQ(queue.Write(bytes.data(), 63), 1);
    EXPECT_EQ(queue.GetUsed(), 63u);
    EXPECT_EQ(queue.GetFree(), 0u);

    const std::uint8_t one = 0xEE;
    EXPECT_EQ(queue.Write(&one, 1), 0);
    // Ends the test if there is no line, because the next check indexes the first one.
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_THAT(capture.Lines()[0],
                HasSubstr("C_Queue::Write                 Stau nicht aufgeloest"));
    // One attempt without waiting fails the same way, without a trace.
    EXPECT_EQ(queue.TryWrite(&one, 1), 0);
    EXPECT_EQ(capture.Lines().size(), 1u);

    // Nothing of a refused write is stored: what was there reads back unchanged.
    std::vector<std::uint8_t> out(63);
    EXPECT_EQ(queue.Read(out.data(), 63), 1);
    EXPECT_EQ(out, bytes);
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(C_Queue, AFullQueueIsTriedAgainUntilItsReaderMakesRoom)
{
    // Seven bytes fill a queue of size 8, so four more fit only after the reader has taken four: 7
    // - 4 + 4 = 7.
    C_Queue queue(8, QueueRetry{1000, 1});
    const auto bytes = Bytes(7);
    ASSERT_EQ(queue.Write(bytes.data(), 7), 1);
    // The reader may run before the write or during it. Both orders end with seven bytes.
    std::thread reader([&] {
        std::uint8_t out[4];
        (void)queue.Read(out, 4);
    });
    EXPECT_EQ(queue.Write(bytes.data(), 4), 1);
    reader.join();
    EXPECT_EQ(queue.GetUsed(), 7u);
}

// A read of more than is held fails and also drops what was there: 8 wanted of 5 returns 0 and
// leaves 0. A peek needs four bytes. With 3 held it fails and empties the queue too, with 9 held
// it succeeds and leaves all 9.
TEST(C_Queue, ShortReadsAndPeeksEmptyTheQueue)
{
    struct Case {
        const char* name;
        std::uint32_t held;
        bool peek;
        // PeekId takes no length, so in the peek rows this is only the number of bytes compared.
        std::uint32_t want;
        int result;
        std::uint32_t left;
    };
    const Case cases[] = {
        {"read 8 of 5", 5, false, 8, 0, 0}, {"read 5 of 5", 5, false, 5, 1, 0},
        {"read 0 of 5", 5, false, 0, 1, 5}, {"read 1 of 0", 0, false, 1, 0, 0},
        {"peek with 3", 3, true, 4, 0, 0},  {"peek with 4", 4, true, 4, 1, 4},
        {"peek with 9", 9, true, 4, 1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        C_Queue queue(16);
        const auto bytes = Bytes(c.held, 10);
        if (c.held > 0) {
            ASSERT_EQ(queue.Write(bytes.data(), c.held), 1);
        }
        std::uint8_t out[16] = {};
        const int result = c.peek ? queue.PeekId(out) : queue.Read(out, c.want);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(queue.GetUsed(), c.left);
        // After a failed call nothing is expected of the contents of out.
        if (c.result && c.want > 0) {
            EXPECT_EQ(std::vector<std::uint8_t>(out, out + c.want),
                      std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + c.want));
        }
    }
}

TEST(C_Queue, NullBuffersAreRefused)
{
    C_Queue queue(16);
    const std::uint8_t byte = 1;
    ASSERT_EQ(queue.Write(&byte, 1), 1);
    EXPECT_EQ(queue.Write(nullptr, 1), 0);
    EXPECT_EQ(queue.TryWrite(nullptr, 1), 0);
    EXPECT_EQ(queue.Read(nullptr, 1), 0);
    // A peek with fewer than four bytes held empties the queue, so the byte still counted below
    // shows that the null pointer is refused before that happens.
    EXPECT_EQ(queue.PeekId(nullptr), 0);
    EXPECT_EQ(queue.GetUsed(), 1u);
}

TEST(C_Queue, WritesAndReadsThatWrapKeepTheOrder)
{
    // Messages of sizes that do not divide the buffer cross its end at every offset.
    C_Queue queue(23);
    // Both counters wrap at 256 in step with each other. The 200 rounds move 993 bytes, so they
    // wrap several times.
    std::uint8_t next = 0;
    std::uint8_t expected = 0;
    for (int round = 0; round < 200; ++round) {
        // Sizes run from 1 to 9 and repeat. Nine rounds move 45 bytes, one short of twice the
        // buffer's 23, so the next nine start one position earlier.
        const std::uint32_t n = 1 + std::uint32_t(round % 9);
        std::vector<std::uint8_t> msg(n);
        for (auto& b : msg)
            b = next++;
        ASSERT_EQ(queue.Write(msg.data(), n), 1);
        std::uint8_t peek[4];
        // The queue is drained each round, so short messages leave fewer than four bytes here.
        // Peeking then would empty the queue and fail the read below.
        if (queue.GetUsed() >= 4) {
            ASSERT_EQ(queue.PeekId(peek), 1);
            EXPECT_EQ(peek[0], expected);
            // The sum is an int, so it is cut back to a byte: 254 + 3 must compare as 1.
            EXPECT_EQ(peek[3], std::uint8_t(expected + 3));
        }
        std::vector<std::uint8_t> out(n);
        ASSERT_EQ(queue.Read(out.data(), n), 1);
        for (auto b : out)
            ASSERT_EQ(b, expected++);
    }
}

TEST(C_Queue, TheEventIsResetOnlyOnceTheQueueIsEmpty)
{
    Event event;
    C_Queue queue(16);
    queue.SetEvent(&event);
    const auto bytes = Bytes(8);
    ASSERT_EQ(queue.Write(bytes.data(), 8), 1);
    queue.Signal();
    std::uint8_t out[4];
    ASSERT_EQ(queue.Read(out, 4), 1);
    // Four of the eight bytes are still held, so this call must leave the event set.
    queue.ResetEventIfEmpty();
    EXPECT_TRUE(event.IsSet());
    ASSERT_EQ(queue.Read(out, 4), 1);
    queue.ResetEventIfEmpty();
    EXPECT_FALSE(event.IsSet());
}

TEST(C_Queue, NoWakeIsLostBetweenTheReadersTestAndItsReset)
{
    // The reader resets the event when it finds the queue empty, while writers keep adding:
    // every message must still wake it.
    constexpr int MESSAGES = 20000;
    Event event;
    // The queue holds 15 messages of four bytes, so the writer often meets a full queue and must
    // keep trying, not give up.
    C_Queue queue(64, QueueRetry{1 << 30, 0});
    queue.SetEvent(&event);
    std::thread writer([&] {
        for (int i = 0; i < MESSAGES; ++i) {
            const std::uint8_t msg[4] = {std::uint8_t(i), 0, 0, 0};
            ASSERT_EQ(queue.Write(msg, 4), 1);
            queue.Signal();
        }
    });
    int received = 0;
    while (received < MESSAGES) {
        ASSERT_TRUE(event.Wait(int(WAIT_DEADLINE.count()))) << "lost wake after " << received;
        std::uint8_t msg[4];
        // The signal follows the write, so a message can be read before its signal arrives. The
        // later wake then finds nothing, Read returns 0 and the loop goes on.
        if (queue.Read(msg, 4)) {
            ASSERT_EQ(msg[0], std::uint8_t(received));
            ++received;
        }
        // One pass takes at most one message. While others are queued the event stays set and the
        // next wait returns at once.
        queue.ResetEventIfEmpty();
    }
    writer.join();
}

TEST(C_QueueSet, RowsFollowTheTable)
{
    // A size of 0 means that the row has no such queue and the getter returns null. Row 0 has both
    // events but no queue.
    struct Row {
        std::uint32_t readSize;
        std::uint32_t writeSize;
        bool readEvent;
        bool writeEvent;
    };
    const Row rows[7] = {
        {0, 0, true, true},       {2048, 1024, true, true}, {64, 0, true, false},
        {2048, 0, true, false},   {4096, 1024, true, true}, {4096, 1024, true, true},
        {2048, 1024, true, true},
    };
    C_QueueSet set;
    EXPECT_EQ(set.Count(), 7);
    EXPECT_EQ(DSFG_QUEUE_ROWS[0].readName, "DsfgStop");
    EXPECT_EQ(DSFG_QUEUE_ROWS[0].writeName, "StopDfue");
    for (int row = 0; row < 7; ++row) {
        SCOPED_TRACE(row);
        const Row& r = rows[row];
        C_Queue* read = set.GetReadQueue(row);
        C_Queue* write = set.GetWriteQueue(row);
        EXPECT_EQ(read ? read->Size() : 0u, r.readSize);
        EXPECT_EQ(write ? write->Size() : 0u, r.writeSize);
        EXPECT_EQ(set.GetReadEvent(row) != nullptr, r.readEvent);
        EXPECT_EQ(set.GetWriteEvent(row) != nullptr, r.writeEvent);
    }
    EXPECT_EQ(set.GetReadQueue(7), nullptr);
    EXPECT_EQ(set.GetReadQueue(-1), nullptr);
    EXPECT_EQ(set.GetReadEvent(7), nullptr);
}

TEST(C_QueueSet, AWriteIntoARowSetsItsEvent)
{
    C_QueueSet set(FAST_RETRY);
    const auto msg = Bytes(8);
    // Row 0 has no read queue and row 7 does not exist, so both writes are refused.
    EXPECT_EQ(set.WriteReadQueue(0, msg.data(), 8), 0);
    EXPECT_EQ(set.WriteReadQueue(7, msg.data(), 8), 0);
    EXPECT_FALSE(set.GetReadEvent(6)->IsSet());
    EXPECT_EQ(set.WriteReadQueue(6, msg.data(), 8), 1);
    EXPECT_TRUE(set.GetReadEvent(6)->IsSet());
    EXPECT_EQ(set.TryWriteReadQueue(2, msg.data(), 8), 1);
    EXPECT_TRUE(set.GetReadEvent(2)->IsSet());
    EXPECT_FALSE(set.GetReadEvent(3)->IsSet());
    set.SetReadEvent(0);
    EXPECT_TRUE(set.GetReadEvent(0)->IsSet());
}
