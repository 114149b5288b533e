/*
 * Tests how channel frames are put together into messages, queued and handed to a reader. The
 * helpers build frames whose first byte r tells how many message bytes remain, counted from that
 * frame's own payload; the buffer must accept a continuation only if its r matches what is left.
 * The tests feed such frames through AddFrame and look at the queue through Queued, Take, TakeWait
 * and the consumer event. The last test runs the receiving and the reading side on two threads.
 */
#include "fieldio/can/CCanChannelBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
    ChannelFrame kind;
    Bytes data; // r first, then the payload
};

Frame First(Bytes data)
{
    return {ChannelFrame::First, std::move(data)};
}

Frame Next(Bytes data)
{
    return {ChannelFrame::Continuation, std::move(data)};
}

// The copy has no bounds check, so the data must fit into the message. The builders here keep to r
// plus at most seven payload bytes.
void Add(CCanChannelBuffer& buffer, const Frame& f)
{
    CanMessage msg;
    msg.length = static_cast<std::uint8_t>(f.data.size());
    std::copy(f.data.begin(), f.data.end(), msg.data.begin());
    buffer.AddFrame(msg, f.kind);
}

// A frame with count r and n payload bytes valued from first on.
Bytes Payload(std::uint8_t r, std::size_t n, std::uint8_t first = 1)
{
    Bytes data{r};
    for (std::size_t i = 0; i < n; ++i)
        data.push_back(static_cast<std::uint8_t>(first + i));
    return data;
}

std::vector<Bytes> TakeAll(CCanChannelBuffer& buffer)
{
    std::vector<Bytes> messages;
    // Loops on Queued and not on the result of Take, since Take also returns 0 for a message it
    // drops. The full-size buffer keeps any message from being dropped here for its length.
    while (buffer.Queued() > 0) {
        Bytes out(CCanChannelBuffer::MAX_MESSAGE);
        out.resize(buffer.Take(out));
        messages.push_back(out);
    }
    return messages;
}

// A message of length bytes (at most 255) framed as the board frames it: r is the count of bytes
// from the frame's first payload byte to the end.
std::vector<Frame> Framed(std::size_t length)
{
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < length; at += 7) {
        std::size_t n = std::min<std::size_t>(7, length - at);
        // For 10 bytes this gives a first frame with r = 10 and bytes 0 to 6, then a continuation
        // with r = 3 and bytes 7 to 9. Above 255 the cast would wrap r.
        Bytes data =
            Payload(static_cast<std::uint8_t>(length - at), n, static_cast<std::uint8_t>(at));
        frames.push_back(at == 0 ? First(data) : Next(data));
    }
    return frames;
}

// A message of length bytes sent the way a sender that never lets r reach the payload count
// until the end would: r = 255 on every full frame, so the length is not limited by r.
std::vector<Frame> LongMessage(std::size_t length)
{
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < length; at += 7) {
        std::size_t n = std::min<std::size_t>(7, length - at);
        // 500 bytes make 71 full frames with r = 255 and a last one with r = 3. After the first
        // frame 248 bytes are left, so the repeated 255 already breaks the countdown.
        std::uint8_t r = n < 7 ? static_cast<std::uint8_t>(n) : 255;
        if (at + n == length)
            r = static_cast<std::uint8_t>(n);
        // The byte values start at the low byte of the position, so they wrap after 255.
        Bytes data = Payload(r, n, static_cast<std::uint8_t>(at));
        frames.push_back(at == 0 ? First(data) : Next(data));
    }
    return frames;
}

} // namespace

TEST(CCanChannelBuffer, ReassemblesMessagesAsTheCountsTell)
{
    struct Case {
        std::string name;
        std::vector<Frame> frames;
        std::vector<std::size_t> lengths; // of the queued messages
    };
    std::vector<Frame> over = LongMessage(500);
    std::vector<Frame> overThenFinished = over;
    overThenFinished.push_back(Next(Payload(1, 1)));
    // A first frame with r = 20 and 7 bytes leaves 13, so a continuation with r = 6 reveals a
    // missing frame. The message is then abandoned until the next first frame: even the late
    // continuation with r = 13 must not revive it. A frame without data carries no r and leaves an
    // open message alone, whereas r = 1 without payload opens a message that still expects its one
    // byte.
    const std::vector<Case> cases = {
        {"one frame", {First(Payload(7, 7))}, {7}},
        {"first and continuation", {First(Payload(10, 7)), Next(Payload(3, 3))}, {10}},
        {"first frame still waiting", {First(Payload(10, 7))}, {}},
        {"continuation without a first frame", {Next(Payload(3, 3))}, {}},
        {"new first frame discards the unfinished message",
         {First(Payload(10, 7)), First(Payload(2, 2)), Next(Payload(3, 3))},
         {2}},
        {"frame without data ignored mid-message",
         {First(Payload(10, 7)), Next({}), Next(Payload(3, 3))},
         {10}},
        {"frame without data as first frame", {First({}), Next(Payload(3, 3))}, {}},
        {"empty message not queued", {First({0})}, {}},
        {"count only, payload in the continuation", {First({1}), Next(Payload(1, 1))}, {1}},
        {"255 bytes, the most r announces", Framed(255), {255}},
        {"r not counting down ends the message", LongMessage(499), {}},
        {"500 bytes dropped", over, {}},
        {"continuation after a dropped message ignored", overThenFinished, {}},
        {"a lost frame ends the message instead of splicing it to the next",
         {First(Payload(20, 7)), Next(Payload(6, 6))},
         {}},
        {"the frames of the abandoned message that follow are ignored",
         {First(Payload(20, 7)), Next(Payload(6, 6)), Next(Payload(13, 7)), Next(Payload(6, 6))},
         {}},
        {"the next message after a lost frame is whole",
         {First(Payload(20, 7)), Next(Payload(6, 6)), First(Payload(2, 2))},
         {2}},
        {"a continuation announcing more than is left",
         {First(Payload(10, 7)), Next(Payload(4, 3))},
         {}},
        {"r smaller than the frame's own payload", {First(Payload(3, 7)), Next(Payload(0, 0))}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh buffer for each case, so an unfinished message cannot leak into the next one.
        CCanChannelBuffer buffer;
        for (const Frame& f : c.frames)
            Add(buffer, f);
        std::vector<std::size_t> lengths;
        for (const Bytes& m : TakeAll(buffer))
            lengths.push_back(m.size());
        EXPECT_EQ(lengths, c.lengths);
    }
}

TEST(CCanChannelBuffer, MessageKeepsItsBytesInOrder)
{
    CCanChannelBuffer buffer;
    // The payloads run from 0x10 to 0x16 and from 0x17 to 0x19, so a swapped, lost or repeated
    // byte breaks the sequence.
    Add(buffer, First(Payload(10, 7, 0x10)));
    Add(buffer, Next(Payload(3, 3, 0x17)));
    auto messages = TakeAll(buffer);
    ASSERT_EQ(messages.size(), 1u);
    Bytes expected(10);
    std::iota(expected.begin(), expected.end(), std::uint8_t{0x10});
    EXPECT_EQ(messages[0], expected);
}

TEST(CCanChannelBuffer, TenthMessageDropsTheOldest)
{
    CCanChannelBuffer buffer;
    for (std::uint8_t i = 0; i < 10; ++i)
        Add(buffer, First({1, i}));
    auto messages = TakeAll(buffer);
    // Ten messages leave nine: number 0 went, and 1 to 9 remain in order.
    ASSERT_EQ(messages.size(), CCanChannelBuffer::MAX_QUEUED);
    EXPECT_EQ(messages.front(), Bytes{1});
    EXPECT_EQ(messages.back(), Bytes{9});
}

TEST(CCanChannelBuffer, TakeDropsAMessageLongerThanTheBuffer)
{
    CCanChannelBuffer buffer;
    Add(buffer, First(Payload(5, 5)));
    Add(buffer, First(Payload(2, 2, 0x20)));
    Bytes out(4);
    // Five bytes do not fit into four, so the message is removed and 0 returned. The last Take
    // returns 0 as well, for an empty queue; Queued tells the two apart.
    EXPECT_EQ(buffer.Take(out), 0u);
    EXPECT_EQ(buffer.Queued(), 1u);
    ASSERT_EQ(buffer.Take(out), 2u);
    EXPECT_EQ(out[0], 0x20);
    EXPECT_EQ(buffer.Take(out), 0u);
}

TEST(CCanChannelBuffer, FlushKeepsTheMessageBeingReceived)
{
    CCanChannelBuffer buffer;
    Add(buffer, First(Payload(1, 1)));
    Add(buffer, First(Payload(10, 7)));
    // At this point one message is complete and another has 7 of its 10 bytes. The flush removes
    // the first, and the second must still accept the continuation with r = 3.
    buffer.Flush();
    EXPECT_EQ(buffer.Queued(), 0u);
    Add(buffer, Next(Payload(3, 3)));
    auto messages = TakeAll(buffer);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].size(), 10u);
}

TEST(CCanChannelBuffer, ConsumerEventSetOncePerMessageUntilUnbound)
{
    CCanChannelBuffer buffer;
    Add(buffer, First(Payload(1, 1)));
    // With automatic reset the successful Wait(0) consumes the signal, so the check after it
    // proves that the message set the event no more than once.
    Event event(Event::Reset::Auto);
    buffer.SetConsumer(&event);
    EXPECT_EQ(buffer.Queued(), 0u) << "binding empties the queue";
    Add(buffer, First(Payload(10, 7)));
    EXPECT_FALSE(event.IsSet()) << "set only when the message is complete";
    Add(buffer, Next(Payload(3, 3)));
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.IsSet());
    // Unbinding also matters for lifetime: the event is destroyed before the buffer.
    buffer.SetConsumer(nullptr);
    Add(buffer, First(Payload(1, 1)));
    EXPECT_FALSE(event.IsSet());
}

TEST(CCanChannelBuffer, TakeWaitEndsAtStopOrTimeOut)
{
    CCanChannelBuffer buffer;
    Event stop;
    Bytes out(16);
    // Nobody has set stop yet, so this call ends by its time-out.
    EXPECT_EQ(buffer.TakeWait(out, 10, stop), 0u);
    std::thread stopper([&] { stop.Set(); });
    // The stopper may set the event before or during this wait; both must end it with 0.
    EXPECT_EQ(buffer.TakeWait(out, 60'000, stop), 0u);
    stopper.join();
}

// Frames arrive on one thread while the user waits and reads on another: every message arrives
// once, whole and in order, and no wake is lost between two messages that complete back to back.
TEST(CCanChannelBuffer, ReceiveThreadAndReaderHandOverEveryMessage)
{
    constexpr int MESSAGES = 2000;
    CCanChannelBuffer buffer;
    Event stop;
    std::atomic<bool> readerDone{false};
    std::thread receiver([&] {
        for (int i = 0; i < MESSAGES && !readerDone; ++i) {
            // A tenth message would push out the oldest, so the receiver holds back while the
            // queue is full. This thread is the only one adding, so the room it sees cannot vanish
            // before its Add.
            while (buffer.Queued() >= CCanChannelBuffer::MAX_QUEUED && !readerDone)
                std::this_thread::yield();
            // Wraps every 256 messages; the reader applies the same cast to its own counter.
            auto n = static_cast<std::uint8_t>(i);
            Add(buffer, First({10, n, n, n, n, n, n, n}));
            Add(buffer, Next({3, n, n, n}));
        }
    });
    int received = 0;
    Bytes out(16);
    for (; received < MESSAGES; ++received) {
        std::size_t n = buffer.TakeWait(out, 10'000, stop);
        // Byte 0 comes from the first frame and byte 9 from the continuation, so their equality
        // shows that both belong to the same message.
        if (n != 10 || out[0] != static_cast<std::uint8_t>(received) || out[9] != out[0])
            break;
    }
    // Set before the join: if the reader gave up early, the receiver could otherwise spin forever
    // on a full queue.
    readerDone = true;
    receiver.join();
    EXPECT_EQ(received, MESSAGES);
    EXPECT_EQ(buffer.Queued(), 0u);
}
