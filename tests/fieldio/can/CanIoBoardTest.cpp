/*
 * Exercises the controller's side of the I/O-board protocol against a simulated board. In the
 * fixture's tests, sender calls put frames into the process-wide send queue, the driver carries
 * them over an in-process bus to m_board, and frames sent from there come back through the driver
 * into CanIoDispatch. Start is called only after a test has prepared its variables and early
 * requests, and replies are then read strictly in order. The last tests call CanIoDispatch
 * directly, without a bus. Variables, status codes and kept board parameters are global, so they
 * are reset between tests.
 */
#include "fieldio/can/CanIoBoard.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "core/Checksums.h"
#include "core/links/ServiceLinks.h"
#include "core/links/VarLinks.h"
#include "core/status/IoBoardState.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarBlockChecksums.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CCanDriver.h"
#include "fieldio/can/CanIoLinks.h"
#include "platform/can/InProcessCanBus.h"
#include "tests/support/FakeDsfgStack.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Tests that need a short frame lower the length afterwards, which leaves the surplus bytes in the
// buffer as stale data. The bytes given must fit that buffer.
CanMessage BoardFrame(std::uint16_t number, std::vector<std::uint8_t> bytes)
{
    CanMessage msg;
    msg.id = CAN_IO_ID_BASE + number;
    msg.extended = true;
    msg.length = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), msg.data.begin());
    return msg;
}

// Leaves out what lies beyond the frame's length, so a comparison also checks the length.
std::vector<std::uint8_t> Payload(const CanMessage& msg)
{
    return {msg.data.begin(), msg.data.begin() + msg.length};
}

// Least significant byte first, as the board's parameters travel: Le({20}) is 14 00 00 00.
std::vector<std::uint8_t> Le(std::initializer_list<std::uint32_t> words)
{
    ByteWriter out;
    for (auto w : words)
        out.WriteU32Le(w);
    return out.Bytes();
}

// The controller's CAN driver on an in-process bus with the I/O-board protocol as its receive
// handler, and a second member of the bus standing for the board.
class CanIoBoardTest : public ::testing::Test {
protected:
    CanIoBoardTest()
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
        ResetCanIoBoard();
        // Frames queued by earlier tests never reach this board.
        CanMessage stale;
        std::size_t queued;
        while (ProcessCanSendQueue().Pop(stale, queued)) {
        }
        // The board is on the bus before any test starts the driver, so it does not miss the first
        // keep-alive.
        EXPECT_TRUE(m_board->Open());
        // Handler and hook must be in place before Start. The hook queues the keep-alive that the
        // board sees first.
        m_driver.SetReceiveHandler(&CanIoDispatch);
        m_driver.SetSendOpenHook([] { (void)CanIoKeepAlive(); });
    }
    ~CanIoBoardTest() override
    {
        // The driver goes first: while it runs, a frame could still be dispatched into the state
        // that is reset below.
        m_driver.Stop();
        ResetStatusTables();
        ResetCanIoBoard();
        g_ioParameter10 = 0;
    }

    // Left to each test, so that it can set variables or queue requests beforehand. A failed
    // ASSERT in a helper returns from the helper only, not from the test.
    void Start() { ASSERT_TRUE(m_driver.Start("CID1:")); }

    // The next frame the board receives, keep-alives left out unless asked for; none within the
    // wait deadline fails the test.
    CanMessage Next(bool keepAlives = false)
    {
        CanMessage msg;
        const auto deadline = std::chrono::steady_clock::now() + WAIT_DEADLINE;
        while (std::chrono::steady_clock::now() < deadline) {
            // Waits in slices of 100 ms, so the deadline is checked again even when nothing
            // arrives. Keep-alives are recognised by message number 0, where the identifier equals
            // the base.
            if (m_board->Receive(msg, 100, m_stop) == CanReceive::Frame &&
                (keepAlives || msg.id != CAN_IO_ID_BASE))
                return msg;
        }
        // Records the failure without ending the test; the caller goes on with an empty message.
        ADD_FAILURE() << "the board received no frame";
        return {};
    }
    // Whether the board receives nothing but keep-alives within a short wait.
    bool Quiet()
    {
        CanMessage msg;
        CanReceive got;
        // Every keep-alive starts a new 200 ms wait. Only a wait that runs out counts as quiet:
        // another frame, or any other outcome of Receive, gives false.
        while ((got = m_board->Receive(msg, 200, m_stop)) == CanReceive::Frame &&
               msg.id == CAN_IO_ID_BASE) {
        }
        return got == CanReceive::NoFrame;
    }
    void BoardSends(const CanMessage& msg) { ASSERT_TRUE(m_board->Send(msg)); }
    void Reply(std::uint32_t index, std::uint32_t value)
    {
        // Message 82 is the board's answer to a parameter request, with the index in the first
        // four bytes and the value in the next four.
        BoardSends(BoardFrame(82, Le({index, value})));
    }
    // Parameter index and value of a message 80 (false for another frame).
    static bool ParameterWrite(const CanMessage& msg, std::uint32_t& index, std::uint32_t& value)
    {
        const std::vector<std::uint8_t> bytes = Payload(msg);
        // Both outputs are filled in even if the frame turns out to be another one, so check the
        // result before using them.
        ByteReader in(bytes);
        index = in.ReadU32Le();
        value = in.ReadU32Le();
        return msg.id == CAN_IO_ID_BASE + 80 && msg.length == 8;
    }
    // The 34 writes of message 80 that carry a calibration block; checks their order and that
    // parameter 21 is the checksum of the block built from them. Returns the 32 values.
    std::vector<float> ExpectCalibrationWrites()
    {
        std::vector<std::uint32_t> order;
        std::vector<float> values;
        ByteWriter image;
        std::uint32_t crcWord = 0;
        for (int i = 0; i < 34; ++i) {
            std::uint32_t index = 0, value = 0;
            EXPECT_TRUE(ParameterWrite(Next(), index, value)) << "write " << i;
            order.push_back(index);
            if (index == IO_PARAM_CAL_MARKER) {
                // The checksum is taken over a block whose own checksum fields are 0, so four zero
                // bytes go into the image in their place.
                image.WriteU32Le(value);
                image.WriteU32Le(0); // both checksum fields 0
            } else if (index == IO_PARAM_CAL_CRC) {
                crcWord = value;
            } else {
                image.WriteU32Le(value);
                values.push_back(std::bit_cast<float>(value));
            }
        }
        // Marker 20 first, the 32 values as 22 to 53, and checksum 21 last although its number is
        // lower.
        std::vector<std::uint32_t> expected{20};
        for (std::uint32_t p = 22; p <= 53; ++p)
            expected.push_back(p);
        expected.push_back(21);
        EXPECT_EQ(order, expected);
        // 4 bytes of marker, 4 of checksum fields and 32 * 4 of values make 136.
        EXPECT_EQ(image.Bytes().size(), 136u);
        EXPECT_EQ(crcWord, Crc16Update(image.Bytes().data(), 136, 1));
        return values;
    }

    // Declaration order matters from here on. The bus must exist before the board and the driver
    // join it, and as members are destroyed in reverse, the driver goes before the port and the
    // bus.
    TempDevice m_device;
    CanIoLinks m_links;
    ScopedLinks m_scopedLinks{[this](ServiceLinks& l) { l.ioBoardParam = &m_links; }};
    InProcessCanBus m_bus;
    std::unique_ptr<CanPort> m_board = m_bus.Join();
    // Receive needs a stop handle, but no test sets this one, so waits end by a frame or by time.
    WakeFd m_stop;
    // The driver gets its port from this factory. It ignores the port name and joins the test's
    // bus instead of opening a device.
    CCanDriver m_driver{ProcessCanSendQueue(),
                        [this](const std::string&, std::string&) { return m_bus.Join(); }};
};

TEST_F(CanIoBoardTest, SendersBuildTheirFramesAndRefusedArgumentsSendNothing)
{
    // These three settings feed the last two rows of the table. Type 10 on the first sensor gives
    // the payload {1, 0}. The supplies of inputs 1 and 7 set bits 1 and 7, which is 0x82; the
    // values 1 and 3 both count simply as on.
    SetU16(Var::TempSensorType_0, 10);
    SetU16(Var::IInSupply_1, 1);
    SetU16(Var::IInSupply_7, 3);
    struct Case {
        std::function<bool()> send;
        std::uint16_t number;
        std::vector<std::uint8_t> payload;
    };
    // Arguments do not go out unchanged. Line settings number the port from 1, so port 2 is sent
    // as 3, and their last argument 1 becomes 4. Bit 16 of a parameter index is dropped, so
    // 0x10014 is written as 0x14.
    const std::vector<Case> sent = {
        {[] { return CanIoSetLineSettings(2, 6, 0, 1); }, 90, {3, 6, 0, 4}},
        {[] { return CanIoSetLineSettings(3, 9, 11, 2); }, 90, {4, 9, 11, 2}},
        {[] { return CanIoSetModbusAddress(2, 17); }, 643, {17}},
        {[] { return CanIoSetModbusAddress(0, 247); }, 640, {247}},
        {[] { return CanIoSetIndicator(3, 2); }, 52, {2}},
        {[] { return CanIoSetIndicator(0, 1); }, 54, {1}},
        {[] { return CanIoSetBaudDivisor(5, 3); }, 1100, {0xEA, 0x3C, 0x02, 0x00}},
        {[] { return CanIoSetBaudDivisor(6, 9); }, 1110, {0xF0, 0x0B, 0, 0}},
        {[] { return CanIoWriteParameter(0x10014, 7); }, 80, {0x14, 0, 0, 0, 7, 0, 0, 0}},
        {[] { return CanIoRequestParameter(70); }, 81, {70, 0, 0, 0}},
        {[] { return CanIoSetTempSensorMode(); }, 45, {1, 0}},
        {[] { return CanIoSetInputSupply(); }, 59, {0x82}},
    };
    // Each call has one argument outside its range, often by a single step: address 248 after 247,
    // or output mask 0x1000, which is bit 12 where the outputs use bits 0 to 11.
    const std::vector<std::function<bool()>> refused = {
        [] { return CanIoSetLineSettings(3, 6, 0, 3); },
        [] { return CanIoSetLineSettings(4, 6, 0, 0); },
        [] { return CanIoSetLineSettings(0, 10, 0, 0); },
        [] { return CanIoSetLineSettings(0, 0, 12, 0); },
        [] { return CanIoSetModbusAddress(2, 248); },
        [] { return CanIoSetModbusAddress(3, 1); },
        [] { return CanIoSetIndicator(1, 4); },
        [] { return CanIoSetIndicator(4, 0); },
        [] { return CanIoSetBaudDivisor(4, 0); },
        [] { return CanIoSetBaudDivisor(5, 10); },
        [] { return CanIoSetAnalogOutput(4, 10.0f); },
        [] { return CanIoSetDigitalOutputs(0x1000, 1, false); },
    };
    Start();
    // Asked for explicitly, because Next leaves keep-alives out by default.
    EXPECT_EQ(Next(true).id, CAN_IO_ID_BASE + 0); // the first keep-alive
    for (const auto& c : sent) {
        ASSERT_TRUE(c.send());
        const CanMessage msg = Next();
        EXPECT_EQ(msg.id, CAN_IO_ID_BASE + c.number);
        EXPECT_TRUE(msg.extended);
        EXPECT_EQ(Payload(msg), c.payload) << "message " << c.number;
    }
    for (std::size_t i = 0; i < refused.size(); ++i)
        EXPECT_FALSE(refused[i]()) << "refusal " << i;
    // A result of false alone would not prove that nothing was queued.
    EXPECT_TRUE(Quiet());
}

TEST_F(CanIoBoardTest, AnalogOutputCarriesTheCurrentAndAClampedDacCode)
{
    SetU16(Var::IOutMode_0, 2);
    SetF32(Var::IOutCalLow_0, 4.0f);
    SetF32(Var::IOutCalHigh_0, 20.0f);
    // Reference points so close that the code leaves 0..0xFFFF inside 0..22 mA.
    SetU16(Var::IOutMode_1, 2);
    SetF32(Var::IOutCalLow_1, 10.0f);
    SetF32(Var::IOutCalHigh_1, 10.5f);
    // Mode CALIB_4MA uses 4/20 whatever the stored points are.
    SetU16(Var::IOutMode_2, 4);
    SetF32(Var::IOutCalLow_2, 7.0f);
    SetF32(Var::IOutCalHigh_2, 7.0f);
    struct Case {
        int output;
        float mA;
        std::uint16_t code;
    };
    // With reference points 4 and 20 the code is 2978.75 per mA, cut to an integer: 20 mA gives
    // 59575, 4 mA gives 11915 and 22 mA gives 65532 from 65532.5. Beyond that range it is held at
    // 0 or 0xFFFF.
    const Case cases[] = {
        {0, 20.0f, 59575}, {0, 4.0f, 11915},   {0, 0.0f, 0}, {0, 23.0f, 0xFFFF}, {0, -1.0f, 0},
        {0, 22.0f, 65532}, {1, 21.0f, 0xFFFF}, {1, 1.0f, 0}, {2, 20.0f, 59575},
    };
    Start();
    for (const auto& c : cases) {
        ASSERT_TRUE(CanIoSetAnalogOutput(c.output, c.mA));
        const CanMessage msg = Next();
        // The outputs' message numbers are 10 apart: 1400, 1410 and 1420.
        EXPECT_EQ(msg.id, CAN_IO_ID_BASE + 1400 + 10 * static_cast<std::uint32_t>(c.output));
        const std::vector<std::uint8_t> bytes = Payload(msg);
        ByteReader in(bytes);
        // Only the code is clamped. The current goes out as requested, even -1 or 23 mA.
        EXPECT_EQ(in.ReadF32Le(), c.mA);
        EXPECT_EQ(in.ReadU16Le(), c.code) << c.output << " at " << c.mA << " mA";
        EXPECT_EQ(in.ReadU16Le(), 0);
        EXPECT_EQ(msg.length, 8);
    }
    // Equal reference points give no code: refused, nothing sent.
    SetU16(Var::IOutMode_3, 0);
    SetF32(Var::IOutCalLow_3, 12.0f);
    SetF32(Var::IOutCalHigh_3, 12.0f);
    EXPECT_FALSE(CanIoSetAnalogOutput(3, 12.0f));
    EXPECT_TRUE(Quiet());
}

TEST_F(CanIoBoardTest, TestModeDecidesWhichOutputAndContactWritesGoOut)
{
    Start();
    // Test mode off: normal output writes go out, test writes do not; test writes to the
    // contacts still do.
    SetU16(Var::TestDOMode, 0);
    // The arguments are a bit mask, the level for those bits, and whether this is a test write.
    // Each frame carries the whole output word, so it builds up from 0x0005 to 0x0805 and then
    // loses bit 0 to become 0x0804.
    ASSERT_TRUE(CanIoSetDigitalOutputs(0x0005, 1, false));
    EXPECT_EQ(Payload(Next()), (std::vector<std::uint8_t>{0x05, 0x00}));
    ASSERT_TRUE(CanIoSetDigitalOutputs(0x0800, 1, false));
    EXPECT_EQ(Payload(Next()), (std::vector<std::uint8_t>{0x05, 0x08}));
    ASSERT_TRUE(CanIoSetDigitalOutputs(0x0001, 0, false));
    EXPECT_EQ(Payload(Next()), (std::vector<std::uint8_t>{0x04, 0x08}));
    // A write held back by the test mode still reports success, so a caller cannot tell from the
    // result whether a frame went out.
    EXPECT_TRUE(CanIoSetDigitalOutputs(0x00F0, 1, true));
    EXPECT_TRUE(Quiet());
    ASSERT_TRUE(CanIoSetAlarmContact(true, true));
    CanMessage alarm = Next();
    EXPECT_EQ(alarm.id, CAN_IO_ID_BASE + 56);
    EXPECT_EQ(Payload(alarm), std::vector<std::uint8_t>{1});

    // Test mode on: only test writes go out.
    SetU16(Var::TestDOMode, 1);
    EXPECT_TRUE(CanIoSetDigitalOutputs(0x0002, 1, false));
    EXPECT_TRUE(CanIoSetWarningContact(true, false));
    EXPECT_TRUE(Quiet());
    // Neither the test write of 0x00F0 nor the normal write of 0x0002 has changed the stored word.
    EXPECT_EQ(GetU16(Var::DigitalOutputs), 0x0804);
    ASSERT_TRUE(CanIoSetWarningContact(false, true));
    CanMessage warn = Next();
    EXPECT_EQ(warn.id, CAN_IO_ID_BASE + 57);
    EXPECT_EQ(Payload(warn), std::vector<std::uint8_t>{0});
}

TEST_F(CanIoBoardTest, DigitalOutputWritesFromManyThreadsLoseNoBit)
{
    SetU16(Var::TestDOMode, 0);
    std::vector<std::thread> threads;
    // Each thread clears and sets a bit of its own and ends with it set. If reading and writing
    // back the shared word were not one step, a thread could restore an old value and another
    // thread's bit would be missing at the end.
    for (int bit = 0; bit < 12; ++bit)
        threads.emplace_back([bit] {
            for (int i = 0; i < 50; ++i) {
                (void)CanIoSetDigitalOutputs(static_cast<std::uint16_t>(1u << bit), 0, false);
                (void)CanIoSetDigitalOutputs(static_cast<std::uint16_t>(1u << bit), 1, false);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(GetU16(Var::DigitalOutputs), 0x0FFF);
    // The last frame queued carries the final word.
    CanMessage msg, last;
    std::size_t queued;
    // The driver is not started in this test, so all 12 * 50 * 2 = 1200 frames are still queued.
    // The last one matches the variable only if changing the word and queuing its frame happen
    // together.
    while (ProcessCanSendQueue().Pop(msg, queued))
        last = msg;
    EXPECT_EQ(Payload(last), (std::vector<std::uint8_t>{0xFF, 0x0F}));
}

TEST_F(CanIoBoardTest, KeepAliveStartsWith0x20AndCountsTheBoardsEchoes)
{
    Start();
    CanMessage first = Next(true);
    // Four bytes of the echo counter, then a code byte: 0x20 before the board has answered and
    // also in service mode, 0x52 otherwise.
    EXPECT_EQ(Payload(first), (std::vector<std::uint8_t>{0, 0, 0, 0, 0x20}));
    BoardSends(BoardFrame(0, {0, 0, 0, 0, 0x20}));
    // The echo is handled on the driver's side of the bus, not by this thread, so the counter has
    // to be waited for.
    ASSERT_TRUE(WaitUntil([] { return GetI32(Var::CANCounter) == 1; }));
    ASSERT_TRUE(CanIoKeepAlive());
    EXPECT_EQ(Payload(Next(true)), (std::vector<std::uint8_t>{1, 0, 0, 0, 0x52}));
    SetU16(Var::ServiceMode, 1);
    ASSERT_TRUE(CanIoKeepAlive());
    EXPECT_EQ(Payload(Next(true)), (std::vector<std::uint8_t>{1, 0, 0, 0, 0x20}));
}

TEST_F(CanIoBoardTest, BoardWithoutBlockGetsTheControllersCalibration)
{
    // These are the first and the last value of the block, so both ends of the order are checked
    // against recognisable numbers.
    SetF32(Var::IInCalLow_0, 3.9f);
    SetF32(Var::TempCalHigh500_1, 61.5f);
    ASSERT_TRUE(CanIoRequestCalibration()); // queued before the driver runs, as at start-up
    Start();
    CanMessage request = Next();
    EXPECT_EQ(request.id, CAN_IO_ID_BASE + 81);
    EXPECT_EQ(Payload(request), Le({20}));

    // A marker other than 1.0 means the board holds no valid block. The controller then writes its
    // own without asking for the values.
    Reply(20, std::bit_cast<std::uint32_t>(0.5f));
    const std::vector<float> values = ExpectCalibrationWrites();
    ASSERT_EQ(values.size(), 32u);
    EXPECT_EQ(values[0], 3.9f);
    // The lower points of the eight current inputs fill places 0 to 7, and the upper ones start at
    // 8.
    EXPECT_EQ(values[8], GetF32(Var::IInCalHigh_0));
    EXPECT_EQ(values[31], 61.5f);
    EXPECT_EQ(GetStatusState(Status::FerroRamCalibrationVersion), 1);
    EXPECT_TRUE(Quiet());

    // A changed calibration value writes the whole block again.
    RegisterIoBoardCallbacks();
    ASSERT_TRUE(VarDescriptor::SetFloat(Desc(Var::IOutCalLow_2), 3.5f, true, nullptr));
    EXPECT_EQ(Payload(Next()), Le({70})); // the setter's save asks for the E checksum first
    const std::vector<float> again = ExpectCalibrationWrites();
    // The output points follow the 2 * 8 input points, so the lower point of output 2 is at 16 + 2
    // = 18.
    EXPECT_EQ(again[18], 3.5f);
}

TEST_F(CanIoBoardTest, MatchingBlockIsCopiedIntoTheVariablesAndSavedWithoutWritingIt)
{
    Start();
    // Marker 1.0 announces a block, which the controller then fetches value by value before asking
    // for its checksum.
    Reply(20, std::bit_cast<std::uint32_t>(1.0f));
    for (std::uint32_t p = 22; p <= 53; ++p)
        EXPECT_EQ(Payload(Next()), Le({p})) << p;
    EXPECT_EQ(Payload(Next()), Le({21}));

    CanIoCalibrationBlock board;
    board.marker = 1.0f;
    // Every value is different, so a reply filed in the wrong place would be noticed. The last one
    // is 1.5 + 31 = 32.5, checked further down.
    for (int i = 0; i < 32; ++i)
        board.values[static_cast<std::size_t>(i)] = 1.5f + static_cast<float>(i);
    board.values[0] = 3.9f;
    for (int i = 0; i < 32; ++i)
        Reply(22 + static_cast<std::uint32_t>(i),
              std::bit_cast<std::uint32_t>(board.values[static_cast<std::size_t>(i)]));
    // The upper half is filled with other bits to show that only the low 16 are compared.
    Reply(21, 0xABCD0000u | board.Checksum());

    // Saving the E class writes its checksum as parameter 70 and asks for it back.
    std::uint32_t index = 0, value = 0;
    // The variables are already stored when this write arrives, so they can be read without
    // waiting. That it is the first frame also shows that the block itself is not written back.
    ASSERT_TRUE(ParameterWrite(Next(), index, value));
    EXPECT_EQ(index, IO_PARAM_E_BLOCK_CRC);
    EXPECT_EQ(GetF32(Var::IInCalLow_0), 3.9f);
    EXPECT_EQ(GetF32(Var::TempCalHigh500_1), 32.5f);
    EXPECT_EQ(value, ComputeBlockChecksum('E'));
    EXPECT_EQ(Payload(Next()), Le({70}));
    EXPECT_TRUE(std::filesystem::exists(m_device.Map("\\SDCard\\config\\EVars.bin")));
    EXPECT_EQ(GetStatusState(Status::FerroRamCalibrationCrc), 0);
    EXPECT_TRUE(Quiet());
    // The kept copy holds both the checksum worked out here and the one received, and for an
    // accepted block they are equal.
    const CanIoCalibrationBlock kept = CanIoCalibration();
    EXPECT_EQ(kept.computedCrc, board.Checksum());
    EXPECT_EQ(kept.receivedCrc, board.Checksum());
}

TEST_F(CanIoBoardTest, BlockWithAWrongChecksumIsReplacedFromTheVariables)
{
    Start();
    Reply(20, std::bit_cast<std::uint32_t>(1.0f));
    // Passes over the 32 value requests and the checksum request, whose order the matching-block
    // test checks.
    for (int i = 0; i < 33; ++i)
        (void)Next();
    for (std::uint32_t p = 22; p <= 53; ++p)
        Reply(p, std::bit_cast<std::uint32_t>(100.0f));
    // Does not fit a block filled with 100.0, so the values received must be dropped as a whole
    // and the controller's own written over them.
    Reply(21, 0x1234);
    const std::vector<float> values = ExpectCalibrationWrites();
    EXPECT_EQ(values[0], GetF32(Var::IInCalLow_0));
    // Guards against a partial takeover: no received value may reach the variables before the
    // checksum has been compared.
    EXPECT_NE(GetF32(Var::IInCalLow_0), 100.0f);
    EXPECT_EQ(GetStatusState(Status::FerroRamCalibrationCrc), 1);
}

TEST_F(CanIoBoardTest, BlockChecksumRepliesRaiseTheirCodeOnlyOnAMismatchAndAreWrittenBack)
{
    // Both requests are queued before the driver starts and go out in this order.
    RequestEBlockCheck();
    RequestBBlockCheck();
    const std::uint16_t e = ComputeBlockChecksum('E');
    const std::uint16_t b = ComputeBlockChecksum('B');
    Start();
    EXPECT_EQ(Payload(Next()), Le({70}));
    EXPECT_EQ(Payload(Next()), Le({71}));

    Reply(70, 0xFFFF0000u | e); // only the low 16 bits count
    // One off the right checksum. The cast lets 0xFFFF wrap to 0, which still differs.
    Reply(71, static_cast<std::uint16_t>(b + 1));
    std::uint32_t index = 0, value = 0;
    // The controller writes its checksum back after either reply, whether it matched or not.
    ASSERT_TRUE(ParameterWrite(Next(), index, value));
    EXPECT_EQ(index, 70u);
    EXPECT_EQ(value, e);
    ASSERT_TRUE(ParameterWrite(Next(), index, value));
    EXPECT_EQ(index, 71u);
    EXPECT_EQ(value, b);
    EXPECT_EQ(GetStatusState(Status::EVarsCrc), 0);
    EXPECT_EQ(GetStatusState(Status::BVarsCrc), 1);
}

TEST_F(CanIoBoardTest, AReportFromBeforeWritesOnTheirWayIsNoMismatchAStaleOneAfterThemIs)
{
    RequestBBlockCheck();
    const std::uint16_t loaded = ComputeBlockChecksum('B');
    Start();
    EXPECT_EQ(Payload(Next()), Le({71}));
    // A save of the class before the board answers the start's request: the board's answer
    // still tells the checksum of the block as the last run left it.
    const auto saved = static_cast<std::uint16_t>(loaded ^ 0x5A5A);
    SetBlockChecksum('B', saved);
    Reply(71, loaded);
    std::uint32_t index = 0, value = 0;
    ASSERT_TRUE(ParameterWrite(Next(), index, value));
    // The reply is judged by the checksum that was valid when the request was made, so it raises
    // no code although the class has been saved since.
    EXPECT_EQ(index, 71u);
    EXPECT_EQ(GetStatusState(Status::BVarsCrc), 0);
    // Once the board has answered, the loaded checksum is no longer its due.
    Reply(71, loaded);
    ASSERT_TRUE(ParameterWrite(Next(), index, value));
    EXPECT_EQ(GetStatusState(Status::BVarsCrc), 1);
}

TEST_F(CanIoBoardTest, TimeStampAndRestartRecordAreKept)
{
    // Before the board has answered, the parameter holds a marker value, so a missing reply can be
    // told from a reported one.
    EXPECT_EQ(g_ioParameter11.load(), IO_PARAMETER11_NO_REPLY);
    Start();
    Reply(10, 1'700'000'123u);
    Reply(11, 0x01FFFFFFu);
    // Parameter 11 was sent last, so once it has arrived parameter 10 is in place too. Of
    // 0x01FFFFFF only the top byte is kept, which is 1.
    ASSERT_TRUE(WaitUntil([] { return g_ioParameter11.load() == 1; }));
    EXPECT_EQ(g_ioParameter10.load(), 1'700'000'123u);
    EXPECT_TRUE(Quiet()); // replies are never answered
}

TEST_F(CanIoBoardTest, StatusCodesDriveIndicatorsAndContactsThroughTheLink)
{
    CanIoLinks links;
    // The fixture does not link the indicators itself, so only in this test do status codes lead
    // to indicator and contact frames.
    ScopedLinks scoped([&](ServiceLinks& l) { l.ioIndicators = &links; });
    Start();
    SetStatus(Status::TempLimit, true, -1); // an alarm
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> frames;
    CanMessage msg;
    // Collects until 300 ms pass without a frame. The two frames are searched for afterwards, so
    // their order and anything sent between them do not matter.
    while (m_board->Receive(msg, 300, m_stop) == CanReceive::Frame)
        frames.emplace_back(msg.id - CAN_IO_ID_BASE, Payload(msg));
    using Frame = std::pair<std::uint32_t, std::vector<std::uint8_t>>;
    EXPECT_NE(std::find(frames.begin(), frames.end(), Frame{52, {2}}), frames.end());
    EXPECT_NE(std::find(frames.begin(), frames.end(), Frame{56, {1}}), frames.end());
}

TEST(CanIoDispatch, BoardFramesSetTheirVariablesAndShortFramesReadZeros)
{
    ResetAllVarsToDefault();
    // The first two bytes give inputs 0 to 11 and the third gives 12 to 19: 0xFFF plus 0xFF
    // shifted up by 12 is 0xFFFFF. The single input variables are inverted, so a set bit reads as
    // 0.
    CanIoDispatch(BoardFrame(500, {0xFF, 0x0F, 0xFF, 0x00}));
    EXPECT_EQ(GetI32(Var::DigitalInputs), 0xFFFFF);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(GetU16(VarFamily::DigitalInput[i]), 0) << i;

    // Two bytes only; the bytes behind them in the frame's buffer are stale.
    CanMessage shortFrame = BoardFrame(500, {0xFE, 0x0F, 0xFF, 0x00});
    // With only two bytes valid, inputs 12 to 19 count as 0 bits and their variables become 1.
    // Reading the stale 0xFF behind them would give 0.
    shortFrame.length = 2;
    CanIoDispatch(shortFrame);
    EXPECT_EQ(GetI32(Var::DigitalInputs), 0xFFE);
    EXPECT_EQ(GetU16(VarFamily::DigitalInput[0]), 1);
    EXPECT_EQ(GetU16(VarFamily::DigitalInput[1]), 0);
    for (int i = 12; i < 20; ++i)
        EXPECT_EQ(GetU16(VarFamily::DigitalInput[i]), 1) << i;

    // The third byte is the major version and the fourth the minor one, padded to two digits. The
    // first two form the number in brackets, shown in hexadecimal.
    CanIoDispatch(BoardFrame(5, {0x34, 0x12, 2, 7}));
    EXPECT_EQ(GetText(Var::BiosVersion), "2.07 (1234)");
    CanIoDispatch(BoardFrame(8, {0, 0, 1, 12}));
    EXPECT_EQ(GetText(Var::BootloaderVer), "1.12");
    CanMessage shortVersion = BoardFrame(8, {0, 0, 3, 45});
    // Cuts off the minor version 45, which must then read as 00.
    shortVersion.length = 3;
    CanIoDispatch(shortVersion);
    EXPECT_EQ(GetText(Var::BootloaderVer), "3.00");

    // The key may change bit 15 of the status word only, so the other bits are remembered for
    // comparison.
    const std::uint16_t others = GetU16(Var::RU6100Status) & 0x7FFF;
    CanIoDispatch(BoardFrame(51, {1}));
    EXPECT_EQ(GetU16(Var::FrontkeyStatus), 1);
    EXPECT_EQ(GetU16(Var::RU6100Status), others | 0x8000);
    // A frame without data counts as key not pressed.
    CanIoDispatch(BoardFrame(51, {}));
    EXPECT_EQ(GetU16(Var::FrontkeyStatus), 0);
    EXPECT_EQ(GetU16(Var::RU6100Status), others);

    // A short parameter reply: the missing value bytes are 0.
    CanMessage reply = BoardFrame(82, Le({10, 0x11223344}));
    // Six bytes hold the index and the lower half of the value, so 0x11223344 arrives as 0x3344.
    reply.length = 6;
    CanIoDispatch(reply);
    EXPECT_EQ(g_ioParameter10.load(), 0x3344u);
    // There is no fixture here to clear this global for later tests.
    g_ioParameter10 = 0;
}

class RecordingDsfg : public FakeDsfgStack {
public:
    int sendCanFrame(const CanMessage& msg) override
    {
        // Keeps the message number without the identifier's base. The return value 1 reports the
        // frame as taken.
        numbers.push_back(static_cast<int>(msg.id & 0xFFFF));
        return 1;
    }
    std::vector<int> numbers;
};

TEST(CanIoDispatch, DsfgControllerFramesReachTheStackOnlyOnADsfgPort)
{
    ResetAllVarsToDefault();
    RecordingDsfg dsfg;
    // Covers both ranges completely, including 605 and 655, which must not be forwarded even on a
    // DSfG port.
    const std::vector<int> all = {600, 601, 602, 603, 604, 605, 606,
                                  650, 651, 652, 653, 654, 655, 656};
    auto dispatchAll = [&] {
        for (int n : all)
            CanIoDispatch(BoardFrame(static_cast<std::uint16_t>(n), {1, 2}));
    };
    // Frames must be dropped quietly while no stack is linked.
    dispatchAll(); // no stack
    {
        ScopedLinks links([&](ServiceLinks& l) { l.dsfgStack = &dsfg; });
        // Mode 2 is not DSfG. The stack is linked and still gets nothing, so the mode alone
        // decides.
        SetU16(Var::ComMode_2, 2);
        SetU16(Var::ComMode_3, 2);
        dispatchAll();
        EXPECT_TRUE(dsfg.numbers.empty());
        // Port 2 owns the numbers from 600 and port 3 those from 650, so switching one port on
        // lets only its own range through.
        SetU16(Var::ComMode_2, 1);
        dispatchAll();
        EXPECT_EQ(dsfg.numbers, (std::vector<int>{600, 601, 602, 603, 604, 606}));
        dsfg.numbers.clear();
        SetU16(Var::ComMode_3, 1);
        dispatchAll();
        EXPECT_EQ(dsfg.numbers,
                  (std::vector<int>{600, 601, 602, 603, 604, 606, 650, 651, 652, 653, 654, 656}));
        dsfg.numbers.clear();
    }
    // Unlinked again: nothing reaches the stack.
    dispatchAll();
    EXPECT_TRUE(dsfg.numbers.empty());
    // Port 2 is still in DSfG mode here, so the refusal comes from the missing stack.
    EXPECT_FALSE(ForwardCanFrameToDsfg(2, BoardFrame(600, {})));
}

} // namespace
