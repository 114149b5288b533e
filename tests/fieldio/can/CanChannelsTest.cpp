/*
 * Drives the CAN channels from both ends without a bus. Writes are checked by draining the
 * process-wide send queue, and received data is fed in as frames and read back per port. The
 * port's ComMode variable decides how a message is cut and whether it may be read, so each test
 * sets it before writing or reading. Modes, receive queues, bound events and the send queue
 * outlive a test, which is why the fixture clears them before and after.
 */
#include "fieldio/can/CanChannels.h"

#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanIoBoard.h"
#include "fieldio/can/CanSend.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Upper half of the identifier on the frames the channels send. The message number is added to it,
// so number 613 (0x265) goes out as 0x15080265.
constexpr std::uint32_t COMMAND = 0x15080000;

// Because 7 is odd, the pattern runs through all 256 byte values before it repeats. A lost,
// doubled or swapped byte within a framed message therefore shows up in a comparison.
Bytes Message(std::size_t length)
{
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

// Each test starts with every channel off, unbound and empty, and an empty send queue.
class CanChannels : public ::testing::Test {
protected:
    CanChannels() { Reset(); }
    ~CanChannels() override { Reset(); }

    // Opening with a null event removes an earlier binding and also empties the port's receive
    // queue. Draining the send queue comes last, so nothing queued before it is left over.
    static void Reset()
    {
        for (int port = 0; port < 4; ++port)
            SetU16(VarFamily::ComMode[port], 0);
        // Stops at port 2, since opening port 3 for receiving is refused and the expectation would
        // fail.
        for (int port = 0; port < 3; ++port)
            EXPECT_TRUE(CanChannelOpen(port, nullptr, CanChannelMode::Receive));
        (void)Sent();
    }

    // Pops until the queue is empty, so a second call returns only what was queued after the
    // first. Frames come out in sending order, which the checks on numbers and lengths rely on.
    static std::vector<CanMessage> Sent()
    {
        std::vector<CanMessage> frames;
        CanMessage msg;
        std::size_t queued = 0;
        while (ProcessCanSendQueue().Pop(msg, queued))
            frames.push_back(msg);
        return frames;
    }

    // Hands a frame to the receive path as the board would send it: 29-bit, board numbering.
    static void Receive(std::uint16_t number, const Bytes& data)
    {
        CanMessage msg;
        // Received frames carry 0x1509 in the upper half where sent ones carry 0x1508. The copy
        // below has no bound of its own, so data must fit the frame's buffer.
        msg.id = 0x15090000u + number;
        msg.extended = true;
        msg.length = static_cast<std::uint8_t>(data.size());
        std::copy(data.begin(), data.end(), msg.data.begin());
        CanChannelOnFrame(msg);
    }

    static Bytes Read(int port)
    {
        // 300 bytes is more than the longest framed message of 255, so the buffer never cuts one
        // short. The result shrinks to the count read, and an empty vector means there was no
        // message.
        Bytes out(300);
        out.resize(CanChannelRead(port, out));
        return out;
    }
};

} // namespace

TEST_F(CanChannels, WriteCutsTheMessageAsThePortModePrescribes)
{
    struct Case {
        std::string name;
        int port;
        std::uint16_t mode;
        std::size_t length;
        bool result;
        std::vector<std::uint16_t> numbers; // of the frames sent
        std::vector<std::uint8_t> lengths;  // CAN length of each frame
    };
    // A framed message opens with number 613 and continues with 614. Each frame spends one byte on
    // a count and carries up to 7 of data: 255 = 36 * 7 + 3, so the 37th frame is 3 + 1 = 4 bytes
    // long.
    std::vector<std::uint16_t> numbers37(37, 614);
    numbers37[0] = 613;
    std::vector<std::uint8_t> lengths37(37, 8);
    lengths37.back() = 4;
    // Plain frames have no count byte and carry 8 bytes each under a single number: 341 = 42 * 8 +
    // 5, so 43 frames with 5 bytes in the last.
    std::vector<std::uint8_t> lengths43(43, 8);
    lengths43.back() = 5;
    // A refused write and a write with nothing to send differ only in the result. A port that is
    // off or in DSfG mode reports success without frames, even at 256 bytes, while an oversized
    // framed message or an unknown port reports failure.
    const std::vector<Case> cases = {
        {"7 bytes, one frame", 0, 1, 7, true, {613}, {8}},
        {"8 bytes, two frames", 0, 2, 8, true, {613, 614}, {8, 2}},
        {"255 bytes, 37 frames", 0, 1, 255, true, numbers37, lengths37},
        {"256 bytes refused", 0, 1, 256, false, {}, {}},
        {"Wago port", 1, 1, 10, true, {633, 634}, {8, 4}},
        {"port 2 Modbus", 2, 3, 1, true, {623}, {2}},
        {"port 2 Kvqbus, plain", 2, 4, 9, true, {913, 913}, {8, 1}},
        {"port 3 Kvqbus, 341 bytes", 3, 2, 341, true, std::vector<std::uint16_t>(43, 914),
         lengths43},
        {"plain has no size limit", 3, 2, 256, true, std::vector<std::uint16_t>(32, 914),
         std::vector<std::uint8_t>(32, 8)},
        {"empty message", 0, 1, 0, true, {}, {}},
        {"port off", 0, 0, 5, true, {}, {}},
        {"port 2 DSfG sends nothing", 2, 1, 5, true, {}, {}},
        {"port 3 DSfG sends nothing", 3, 1, 5, true, {}, {}},
        {"port off, 256 bytes", 1, 0, 256, true, {}, {}},
        {"port 4", 4, 1, 5, false, {}, {}},
        {"port -1", -1, 1, 5, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Port -1 has no mode variable and would index before the array. Port 4 does get mode 1,
        // so its refusal comes from the port number and not from a missing mode.
        if (c.port >= 0 && c.port < 7)
            SetU16(VarFamily::ComMode[c.port], c.mode);
        Bytes bytes = Message(c.length);
        EXPECT_EQ(CanChannelWrite(c.port, bytes), c.result);
        std::vector<std::uint16_t> numbers;
        std::vector<std::uint8_t> lengths;
        for (const CanMessage& f : Sent()) {
            EXPECT_TRUE(f.extended);
            EXPECT_EQ(f.id & 0xFFFF0000u, COMMAND);
            numbers.push_back(static_cast<std::uint16_t>(f.id - COMMAND));
            lengths.push_back(f.length);
        }
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_EQ(lengths, c.lengths);
        // Modes would otherwise carry over into the next row, because the cases share one fixture.
        Reset();
    }
}

TEST_F(CanChannels, FramedFramesCountTheRemainingBytes)
{
    Bytes bytes = Message(10);
    auto frames = CanChannelFramedFrames(bytes, 613, 614);
    ASSERT_EQ(frames.size(), 2u);
    // The first byte counts the data bytes still to come, those of its own frame included: 10 at
    // first, then 10 - 7 = 3.
    EXPECT_EQ(frames[0].data[0], 10);
    EXPECT_EQ(frames[1].data[0], 3);
    Bytes payload(frames[0].data.begin() + 1, frames[0].data.begin() + 8);
    payload.insert(payload.end(), frames[1].data.begin() + 1, frames[1].data.begin() + 4);
    EXPECT_EQ(payload, bytes);
    // The count has to fit in one byte, so 256 gives no frames at all rather than a shortened
    // message.
    EXPECT_TRUE(CanChannelFramedFrames(Message(256), 613, 614).empty());
}

// What the channel sends, looped back by a board that echoes on its receive numbers, comes back
// as the same message, for every length a framed message can have.
TEST_F(CanChannels, EveryFramedLengthSurvivesTheRoundTrip)
{
    SetU16(VarFamily::ComMode[0], 1);
    // Starts at 1 because an empty message sends no frame, so nothing would come back to compare.
    for (std::size_t length = 1; length <= 255; ++length) {
        SCOPED_TRACE(length);
        Bytes bytes = Message(length);
        ASSERT_TRUE(CanChannelWrite(0, bytes));
        // The channel sends on 613 and 614 and listens on 611 and 612, so subtracting 2 turns a
        // sent frame into the board's echo of it.
        for (const CanMessage& f : Sent())
            Receive(static_cast<std::uint16_t>(f.id - COMMAND - 2),
                    Bytes(f.data.begin(), f.data.begin() + f.length));
        EXPECT_EQ(Read(0), bytes);
    }
}

TEST_F(CanChannels, FramesReachThePortOfTheirNumber)
{
    struct Case {
        std::uint16_t first;
        std::uint16_t next;
        int port; // -1: no port
    };
    // 613 and 614 are numbers the channel itself sends on. They must not be taken for received
    // data, and neither must 911 and 912.
    const std::array<Case, 5> cases{{
        {611, 612, 0},
        {631, 632, 1},
        {621, 622, 2},
        {613, 614, -1},
        {911, 912, -1},
    }};
    // All three ports are put into a receiving mode, so a message filed under the wrong port would
    // be readable there. Port 2 needs mode 2, as it does not receive in mode 1.
    SetU16(VarFamily::ComMode[0], 1);
    SetU16(VarFamily::ComMode[1], 1);
    SetU16(VarFamily::ComMode[2], 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        // Announces 10 bytes and brings 7. The message is complete only with the next frame, which
        // announces and brings the remaining 3.
        Receive(c.first, {10, 1, 2, 3, 4, 5, 6, 7});
        Receive(c.next, {3, 8, 9, 10});
        for (int port = 0; port < 3; ++port)
            EXPECT_EQ(Read(port).size(), port == c.port ? 10u : 0u) << "port " << port;
    }
}

TEST_F(CanChannels, TheBoardsDispatchHandsChannelFramesOn)
{
    SetU16(VarFamily::ComMode[1], 1);
    for (auto [number, data] :
         {std::pair<std::uint16_t, Bytes>{631, {10, 1, 2, 3, 4, 5, 6, 7}}, {632, {3, 8, 9, 10}}}) {
        CanMessage msg;
        msg.id = 0x15090000u + number;
        msg.extended = true;
        msg.length = static_cast<std::uint8_t>(data.size());
        std::copy(data.begin(), data.end(), msg.data.begin());
        // Enters through the board's general dispatch instead of CanChannelOnFrame, so this also
        // covers the routing by message number.
        CanIoDispatch(msg);
    }
    EXPECT_EQ(Read(1), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(CanChannels, ReadAndFlushOnlyWhileTheModeReceives)
{
    struct Case {
        int port;
        std::uint16_t mode;
        bool receives;
    };
    const std::array<Case, 12> cases{{
        {0, 0, false},
        {0, 1, true},
        {0, 2, true},
        {0, 3, false},
        {1, 1, true},
        {1, 2, false},
        {2, 1, false},
        {2, 2, true},
        {2, 3, true},
        {2, 4, false},
        {3, 2, false},
        {3, 0, false},
    }};
    const std::array<std::uint16_t, 3> firstNumber{611, 631, 621};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "port " << c.port << " mode " << c.mode);
        SetU16(VarFamily::ComMode[c.port], c.mode);
        if (c.port < 3) {
            // Two messages are left waiting so that the flush has to drop more than the oldest. If
            // it works, 0x43 is the only one left to read; if the mode does not receive, all three
            // stay queued and 0x41 comes out first.
            Receive(firstNumber[c.port], {1, 0x41});
            Receive(firstNumber[c.port], {1, 0x42});
        }
        CanChannelFlush(c.port);
        // Port 3 has no entry in firstNumber, so its rows use number 0 instead of indexing past
        // the end.
        Receive(c.port < 3 ? firstNumber[c.port] : 0, {1, 0x43});
        EXPECT_EQ(Read(c.port), c.receives ? Bytes{0x43} : Bytes{});
        if (!c.receives && c.port < 3) {
            // Nothing was taken or flushed: the messages wait for a mode that receives.
            SetU16(VarFamily::ComMode[c.port], c.port == 2 ? 2 : 1);
            EXPECT_EQ(Read(c.port), Bytes{0x41});
        }
        Reset();
    }
}

TEST_F(CanChannels, OpenBindsReceiversOnPortsZeroToTwo)
{
    // The mode is held as a plain integer so that 0 and 3, which must be refused, can be cast and
    // passed in as well.
    struct Case {
        int port;
        int mode;
        bool result;
    };
    const std::array<Case, 8> cases{{
        {0, 1, true},
        {2, 1, true},
        {3, 1, false},
        {-1, 1, false},
        {3, 2, true},
        {7, 2, true},
        {0, 0, false},
        {0, 3, false},
    }};
    Event event(Event::Reset::Auto);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "port " << c.port << " mode " << c.mode);
        EXPECT_EQ(CanChannelOpen(c.port, &event, static_cast<CanChannelMode>(c.mode)), c.result);
    }
    Reset();

    SetU16(VarFamily::ComMode[0], 1);
    // Queued before the event is bound, so the following read shows that binding discards it.
    Receive(611, {1, 0x55});
    ASSERT_TRUE(CanChannelOpen(0, &event, CanChannelMode::Receive));
    EXPECT_EQ(Read(0), Bytes{}) << "binding empties the queue";
    Receive(611, {10, 1, 2, 3, 4, 5, 6, 7});
    Receive(612, {3, 8, 9, 10});
    // A wait of 0 only polls. The event resets itself when a wait succeeds, so IsSet must be false
    // right after it.
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.IsSet()) << "one message, one set";
    EXPECT_EQ(Read(0).size(), 10u);
}

TEST_F(CanChannels, ReadWaitWakesForAMessageFromTheReceiveThread)
{
    SetU16(VarFamily::ComMode[2], 2);
    Event stop;
    std::thread receiveThread([] {
        Receive(621, {10, 1, 2, 3, 4, 5, 6, 7});
        Receive(622, {3, 8, 9, 10});
    });
    Bytes out(16);
    // It makes no difference whether the message arrives before or during the wait. The 60 seconds
    // only bound a failing run.
    EXPECT_EQ(CanChannelReadWait(2, out, 60'000, stop), 10u);
    receiveThread.join();

    // A stop ends the wait with 0 bytes, also when it is set before the wait begins. The thread
    // refers to the local event, so it must be joined before the test returns.
    std::thread stopper([&] { stop.Set(); });
    EXPECT_EQ(CanChannelReadWait(2, out, 60'000, stop), 0u);
    EXPECT_EQ(CanChannelReadWait(3, out, 60'000, stop), 0u) << "a port without receive path";
    stopper.join();
}

// Two users writing the same port at once never interleave the frames of their messages.
TEST_F(CanChannels, ConcurrentWritersKeepEachMessageTogether)
{
    SetU16(VarFamily::ComMode[0], 1);
    constexpr int MESSAGES = 2000;
    auto writer = [](std::uint8_t tag) {
        // 20 bytes of one tag make three frames of 7, 7 and 6 data bytes. Nothing drains the queue
        // while the writers run, so it has to hold all 2 * 2000 * 3 = 12000 frames.
        Bytes bytes(20, tag);
        for (int i = 0; i < MESSAGES; ++i)
            EXPECT_TRUE(CanChannelWrite(0, bytes));
    };
    std::thread a(writer, 0xA0);
    std::thread b(writer, 0xB0);
    a.join();
    b.join();
    auto frames = Sent();
    ASSERT_EQ(frames.size(), 2u * MESSAGES * 3);
    for (std::size_t i = 0; i < frames.size(); i += 3) {
        SCOPED_TRACE(i);
        // Each group of three must open with 613 and carry one tag in byte 1, the first after the
        // count. A frame slipped in by the other writer breaks the grouping from there on.
        EXPECT_EQ(frames[i].id, COMMAND + 613);
        EXPECT_EQ(frames[i + 1].data[1], frames[i].data[1]);
        EXPECT_EQ(frames[i + 2].data[1], frames[i].data[1]);
    }
}
