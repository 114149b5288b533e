#include "fieldio/modbus/CModbusSlaveCan.h"

#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanChannels.h"
#include "fieldio/can/CanIoBoard.h"
#include "fieldio/can/CanSend.h"
#include "tests/fieldio/modbus/ModbusRandomFrames.h"
#include "tests/fieldio/modbus/ModbusTestFrames.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

namespace {

using namespace modbus_test;
using Clock = std::chrono::steady_clock;

// The channel frames the board sends for one message on port 0 (numbers 611, 612).
void BoardSends(const Bytes& message)
{
    for (CanMessage msg : CanChannelFramedFrames(message, 611, 612)) {
        msg.id = 0x15090000u + (msg.id - CAN_IO_ID_BASE);
        CanChannelOnFrame(msg);
    }
}

// The messages the controller sent on port 0 within timeoutMs, reassembled from frames 613/614.
std::vector<Bytes> ControllerSent(std::size_t wanted, int timeoutMs)
{
    std::vector<Bytes> messages;
    Bytes current;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (messages.size() < wanted && Clock::now() < deadline) {
        CanMessage msg;
        std::size_t queued;
        if (!ProcessCanSendQueue().Pop(msg, queued)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const std::uint32_t number = msg.id - CAN_IO_ID_BASE;
        if (number != 613 && number != 614)
            continue;
        if (number == 613)
            current.clear();
        current.insert(current.end(), msg.data.begin() + 1, msg.data.begin() + msg.length);
        if (msg.data[0] == msg.length - 1) { // the count of bytes left ends with this frame
            messages.push_back(current);
        }
    }
    return messages;
}

// The slave discards what came during its first second, counted on its own thread: a read is sent
// until one is answered, then any late answer to an earlier read is taken off the queue.
bool WaitUntilServing(std::uint8_t unit)
{
    const Bytes read = {unit, 0x03, 0x2A, 0xF2, 0x00, 0x02};
    const bool serving = WaitUntil([&] {
        BoardSends(read);
        return ControllerSent(1, 2000).size() == 1;
    });
    while (!ControllerSent(1, 1000).empty()) {
    }
    return serving;
}

} // namespace

TEST(CModbusSlaveCan, ServesEveryMessageQueuedBeforeOneWakeEachAfterItsDelay)
{
    TempDevice device;
    ResetAllVarsToDefault();
    SetU16(VarFamily::ComMode[0], 1);
    (void)ControllerSent(100, 0);
    CModbusSlaveCan slave;
    slave.Init(0, "Modbus (COM1)");
    ASSERT_TRUE(slave.IsRunning());
    ASSERT_TRUE(WaitUntilServing(1));

    const Bytes read = Hex("01 03 2A F2 00 02");
    auto start = Clock::now();
    for (int i = 0; i < 3; ++i)
        BoardSends(read);
    auto replies = ControllerSent(3, 10000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    ASSERT_EQ(replies.size(), 3u) << "messages that came together were not all answered";
    for (const auto& r : replies) {
        ASSERT_GE(r.size(), 3u);
        EXPECT_EQ(r[0], 1);
        EXPECT_EQ(r[1], 3);
        EXPECT_EQ(r[2], 4);
    }
    EXPECT_GE(ms, 3 * CModbusSlaveCan::REPLY_DELAY_MS);

    SetU16(VarFamily::ComMode[0], 0);
    slave.Update();
    EXPECT_FALSE(slave.IsRunning());
}

TEST(CModbusSlaveCan, ThePort1SlaveNeverRuns)
{
    ResetAllVarsToDefault();
    CModbusSlaveCan slave;
    for (std::uint16_t mode : {0, 1, 2, 3}) {
        SetU16(VarFamily::ComMode[1], mode);
        slave.Init(1, "Modbus (COM2)");
        EXPECT_FALSE(slave.IsRunning()) << "ComMode_1 " << mode;
    }
}

// The board passes 10,000 random messages, none for the slave's unit; it sends nothing, changes
// nothing and still answers a read after them.
TEST(CModbusSlaveCan, RandomChannelMessagesGetNoReplyAndLeaveTheSlaveServing)
{
    constexpr std::uint8_t own = 7;
    TempDevice device;
    ResetAllVarsToDefault();
    SetU16(VarFamily::ComMode[0], 1);
    SetU16(Var::ModbusID_0, own);
    (void)ControllerSent(100, 0);
    CModbusSlaveCan slave;
    slave.Init(0, "Modbus (COM1)");
    ASSERT_TRUE(slave.IsRunning());
    ASSERT_TRUE(WaitUntilServing(own));
    const Bytes before = VariableImage();

    std::mt19937 rng(3);
    for (int i = 0; i < 10000; ++i) {
        Bytes message = RandomBytes(rng, rng() % 64);
        if (!message.empty())
            message[0] = ForeignUnit(rng, own);
        else if (rng() % 2)
            message = {own}; // a unit without a function
        BoardSends(message);
    }
    EXPECT_TRUE(ControllerSent(1, 500).empty()) << "the slave sent what no valid request asked for";
    EXPECT_TRUE(VariableImage() == before) << "a variable was written without a valid request";

    // The answer comes once the slave has worked through the messages before it.
    BoardSends({own, 0x03, 0x2A, 0xF2, 0x00, 0x02});
    EXPECT_EQ(ControllerSent(1, 10000).size(), 1u) << "the slave stopped serving";
    EXPECT_TRUE(ControllerSent(1, 500).empty());
    SetU16(VarFamily::ComMode[0], 0);
    slave.Update();
}
