#include "fieldio/CWagoPort.h"

#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanChannels.h"
#include "fieldio/can/CanSend.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;
using namespace std::chrono_literals;

void ResetAll()
{
    ResetAllVarsToDefault();
    ResetStatusTables();
    for (int port = 0; port < 3; ++port)
        EXPECT_TRUE(CanChannelOpen(port, nullptr, CanChannelMode::Receive));
    CanMessage msg;
    std::size_t n = 0;
    while (ProcessCanSendQueue().Pop(msg, n)) {
    }
}

class WagoTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAll(); }
    void TearDown() override { ResetAll(); }
};

TEST(WagoFrames, ReplyChecks)
{
    struct ReadCase {
        const char* name;
        Bytes reply;
        std::uint16_t count;
        bool ok;
    };
    const ReadCase reads[] = {
        {"two words", {7, 3, 4, 0x12, 0x34, 0xAB, 0xCD}, 2, true},
        {"one byte short", {7, 3, 4, 0x12, 0x34, 0xAB}, 2, false},
        {"one byte over", {7, 3, 4, 0x12, 0x34, 0xAB, 0xCD, 0}, 2, false},
        {"other address", {8, 3, 4, 0x12, 0x34, 0xAB, 0xCD}, 2, false},
        {"input registers", {7, 4, 4, 0x12, 0x34, 0xAB, 0xCD}, 2, false},
        {"byte count wrong", {7, 3, 2, 0x12, 0x34, 0xAB, 0xCD}, 2, false},
        {"exception", {7, 0x83, 2}, 2, false},
        {"answer to a shorter read", {7, 3, 2, 0x12, 0x34}, 2, false},
        {"read of nothing", {7, 3, 0}, 0, false},
    };
    for (const ReadCase& c : reads) {
        Words words(4, 0xEEEE);
        EXPECT_EQ(WagoCheckReadReply(c.reply, 7, c.count, words), c.ok) << c.name;
        if (c.ok)
            EXPECT_EQ(words, (Words{0x1234, 0xABCD, 0xEEEE, 0xEEEE})) << c.name;
        else
            EXPECT_EQ(words, Words(4, 0xEEEE)) << c.name;
    }

    struct WriteCase {
        const char* name;
        Bytes reply;
        bool ok;
    };
    const WriteCase writes[] = {
        {"echo", {7, 16, 0x02, 0x00, 0, 5}, true},
        {"other start", {7, 16, 0x02, 0x01, 0, 5}, false},
        {"other count", {7, 16, 0x02, 0x00, 0, 4}, false},
        {"other address", {9, 16, 0x02, 0x00, 0, 5}, false},
        {"too long", {7, 16, 0x02, 0x00, 0, 5, 0}, false},
        {"exception", {7, 0x90, 4}, false},
    };
    for (const WriteCase& c : writes)
        EXPECT_EQ(WagoCheckWriteReply(c.reply, 7, 0x200, 5), c.ok) << c.name;
}

TEST_F(WagoTest, InputsFromTheWordsRead)
{
    struct Case {
        const char* name;
        std::uint16_t numberAI, numberDI;
        int analog, digital, total;
    };
    const Case counts[] = {
        {"2 analog, 16 digital", 2, 16, 2, 1, 3},
        {"4 analog, 17 digital", 4, 17, 4, 2, 6},
        {"nothing", 0, 0, 0, 0, 0},
        {"analog fills the request", 121, 64, 120, 0, 120},
        {"digital cut at 120 words", 118, 64, 118, 4, 120},
    };
    for (const Case& c : counts) {
        SetU16(Var::WagoNumberAI, c.numberAI);
        SetU16(Var::WagoNumberDI, c.numberDI);
        const CWagoPort::InputCount n = CWagoPort::ReadInputCount();
        EXPECT_EQ(n.analog, c.analog) << c.name;
        EXPECT_EQ(n.digital, c.digital) << c.name;
        EXPECT_EQ(n.total, c.total) << c.name;
    }

    SetU16(VarFamily::WagoAIMode[0], 1);
    SetU16(VarFamily::WagoAIMode[1], 1);
    SetU16(VarFamily::WagoAIMode[2], 1);
    const CWagoPort::InputCount n{2, 1, 3};
    CWagoPort::ApplyInputs(n, Words{32767, 0x4000, 0xBEEF}, true);
    EXPECT_FLOAT_EQ(GetF32(VarFamily::WagoAIvalue[0]), 20.0f);
    EXPECT_EQ(GetU16(VarFamily::WagoAI[0]), 32767);
    EXPECT_EQ(GetU16(VarFamily::WagoAIStatus[0]), 1); // the two lowest bits flag an error
    EXPECT_NEAR(GetF32(VarFamily::WagoAIvalue[1]), 12.0f, 1e-3);
    EXPECT_EQ(GetU16(VarFamily::WagoAIStatus[1]), 0);
    EXPECT_EQ(GetU16(VarFamily::WagoAIStatus[2]), 2); // beyond the coupler's inputs
    EXPECT_EQ(GetU16(VarFamily::WagoAI[2]), 0);
    EXPECT_EQ(GetU16(VarFamily::WagoDI[0]), 0xBEEF);
    EXPECT_EQ(GetU16(VarFamily::WagoDI[1]), 0);

    // An input switched off shows OK and 0 whatever its word.
    SetU16(VarFamily::WagoAIMode[1], 0);
    CWagoPort::ApplyInputs(n, Words{2, 0x4002, 0}, true);
    EXPECT_EQ(GetU16(VarFamily::WagoAIStatus[1]), 0);
    EXPECT_EQ(GetF32(VarFamily::WagoAIvalue[1]), 0.0f);
    EXPECT_EQ(GetU16(VarFamily::WagoAIStatus[0]), 1); // bit 1 alone

    // A failed read makes every analog input unavailable and clears the digital words.
    CWagoPort::ApplyInputs(n, Words{}, false);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(GetU16(VarFamily::WagoAIStatus[i]), 2) << i;
    EXPECT_EQ(GetU16(VarFamily::WagoDI[0]), 0);
}

TEST_F(WagoTest, OutputCurrentStatusAndLimitCodes)
{
    // The selected variable: a float with a number.
    const std::uint16_t number = Desc(Var::KVQBusTestHo).GetNumber();
    struct Case {
        const char* name;
        std::uint16_t mode, select, faultMode;
        float min, max, value;
        float current;
        std::uint16_t word, status;
        bool error, warning;
    };
    const Case cases[] = {
        {"middle of the range", 1, number, 0, 0.0f, 1000.0f, 500.0f, 12.0f, 16383, 0, false, false},
        {"top of the range", 1, number, 0, 0.0f, 1000.0f, 1000.0f, 20.0f, 32767, 0, false, false},
        {"offset range", 1, number, 0, 10.0f, 20.0f, 10.0f, 4.0f, 0, 0, false, false},
        {"above with warning", 1, number, 1, 0.0f, 100.0f, 150.0f, 0.0f, 0, 1, false, true},
        {"below with fault", 1, number, 0, 0.0f, 100.0f, -1.0f, 0.0f, 0, 1, true, false},
        {"empty range", 1, number, 0, 5.0f, 5.0f, 5.0f, 0.0f, 0, 1, true, false},
        {"reversed range", 1, number, 1, 10.0f, 0.0f, 5.0f, 0.0f, 0, 1, false, true},
        // A range of 0 to 0 gives no current; only a value of 0 lies within it.
        {"no range, value 0", 1, number, 1, 0.0f, 0.0f, 0.0f, 0.0f, 0, 0, false, false},
        {"no range, value above", 1, number, 1, 0.0f, 0.0f, 0.5f, 0.0f, 0, 1, false, true},
        {"no range, value below", 1, number, 0, 0.0f, 0.0f, -0.5f, 0.0f, 0, 1, true, false},
        {"empty range at 1", 1, number, 0, 1.0f, 1.0f, 1.0f, 0.0f, 0, 1, true, false},
        {"reversed range to 0", 1, number, 0, 0.0f, -10.0f, 0.0f, 0.0f, 0, 1, true, false},
        {"switched off", 0, number, 0, 0.0f, 100.0f, 150.0f, 0.0f, 0, 0, false, false},
        {"nothing selected", 1, 0, 0, 0.0f, 100.0f, 150.0f, 0.0f, 0, 0, false, false},
        {"no such variable", 1, 3, 0, 0.0f, 100.0f, 150.0f, 0.0f, 0, 0, false, false},
    };
    ASSERT_EQ(FindVarByNumber(3), nullptr);
    SetU16(Var::WagoNumberAO, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both codes of output 2 start raised: each case shows which stay.
        SetStatus(Status::WagoOutputLimit + 2, true, -1);
        SetStatus(Status::WagoOutputLimitWarning + 2, true, -1);
        SetU16(VarFamily::WagoAOMode[2], c.mode);
        SetU16(VarFamily::WagoAOSelect[2], c.select);
        SetU16(VarFamily::WagoAOFaultMode[2], c.faultMode);
        SetF32(VarFamily::WagoAOPhysMin[2], c.min);
        SetF32(VarFamily::WagoAOPhysMax[2], c.max);
        SetF32(Var::KVQBusTestHo, c.value);
        (void)CWagoPort::ComputeOutputs();
        EXPECT_NEAR(GetF32(VarFamily::WagoAO[2]), c.current, 1e-4);
        EXPECT_EQ(GetU16(VarFamily::WagoAOBin[2]), c.word);
        EXPECT_EQ(GetU16(VarFamily::WagoAOStatus[2]), c.status);
        EXPECT_EQ(IsStatusActive(Status::WagoOutputLimit + 2), c.error);
        EXPECT_EQ(IsStatusActive(Status::WagoOutputLimitWarning + 2), c.warning);
        if (c.mode == 1 && c.select == number) {
            EXPECT_EQ(GetF32(VarFamily::WagoAOPhysValue[2]), c.value);
        }
        if (c.mode == 1 && c.select != number) {
            EXPECT_EQ(GetText(VarFamily::WagoAOPhysUnit[2]), "?");
        }
    }
    // Outputs the coupler lacks are unavailable, and lose their codes too.
    SetStatus(Status::WagoOutputLimit + 5, true, -1);
    (void)CWagoPort::ComputeOutputs();
    EXPECT_EQ(GetU16(VarFamily::WagoAOStatus[5]), 2);
    EXPECT_FALSE(IsStatusActive(Status::WagoOutputLimit + 5));
}

TEST_F(WagoTest, OutputImageKeepsTheDigitalWordsWhereTheCouplerHasThem)
{
    struct Case {
        const char* name;
        std::uint16_t numberAO, numberDO;
        std::size_t size;
    };
    const Case cases[] = {
        {"4 analog, 8 digital", 4, 8, 5},
        {"none", 0, 0, 0},
        {"digital only", 0, 33, 3},
        {"20 analog, 16 digital", 20, 16, 21},
        {"digital beyond four words", 2, 100, 6},
        {"analog fills the image", 130, 16, 120},
    };
    for (int j = 0; j < 4; ++j)
        SetU16(VarFamily::WagoDO[j], static_cast<std::uint16_t>(0xD0 + j));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetU16(Var::WagoNumberAO, c.numberAO);
        SetU16(Var::WagoNumberDO, c.numberDO);
        for (int i = 0; i < 16; ++i) {
            SetU16(VarFamily::WagoAOMode[i], 0);
            SetU16(VarFamily::WagoAOBin[i], 0x7777);
        }
        const Words image = CWagoPort::ComputeOutputs();
        ASSERT_EQ(image.size(), c.size);
        const std::size_t analog = std::min<std::size_t>(c.numberAO, 120);
        for (std::size_t k = 0; k < analog; ++k)
            EXPECT_EQ(image[k], 0) << k;
        for (std::size_t k = analog; k < image.size(); ++k)
            EXPECT_EQ(image[k], 0xD0 + (k - analog)) << k;
    }
}

// A fieldbus coupler behind I/O-board channel 1: takes the requests the driver queues for the
// CAN bus and answers through the channel's receive path, as the board would.
class FakeCoupler {
public:
    struct Write {
        std::uint16_t start;
        Words words;
    };

    FakeCoupler()
    {
        m_registers[0x2010] = 0x0123; // version
        m_registers[0x1022] = 4 * 16; // analog outputs, in bits
        m_registers[0x1023] = 2 * 16; // analog inputs, in bits
        m_registers[0x1024] = 8;      // digital outputs
        m_registers[0x1025] = 16;     // digital inputs
        m_registers[0x1004] = 1;      // watchdog running
        m_registers[0] = 32767;
        m_registers[1] = 0x0100;
        m_registers[2] = 0x5A5A;
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeCoupler()
    {
        m_stop = true;
        m_thread.join();
    }

    void Set(std::uint16_t reg, std::uint16_t value)
    {
        std::lock_guard lock(m_lock);
        m_registers[reg] = value;
    }
    void SetAddress(std::uint8_t address) { m_address = address; }
    // The coupler keeps answering its address until the first request for next comes, and from
    // then on answers next only: a request already on its way when the driver took the new
    // address is still answered, so that no request waits out the driver's reply time-out.
    void MoveToAddressOnItsFirstRequest(std::uint8_t next) { m_next = next; }
    std::uint8_t Address() const { return m_address; }
    // Every answer to a read from this register goes out twice.
    void RepeatRepliesTo(std::uint16_t reg) { m_repeat = reg; }
    std::vector<Write> Writes()
    {
        std::lock_guard lock(m_lock);
        return m_writes;
    }
    int Requests() const { return m_requests; }
    // Waits until the coupler has found the bus queue empty in a look that began after the call:
    // every request queued before the call has been taken and counted. (The first look counted
    // after the call may have begun before it.)
    bool WaitUntilIdle()
    {
        const int seen = m_emptyLooks;
        return WaitUntil([&] { return m_emptyLooks > seen + 1; });
    }

    // Waits until pred holds for the writes so far.
    bool WaitFor(const std::function<bool(const std::vector<Write>&)>& pred)
    {
        return WaitUntil([&] { return pred(Writes()); });
    }

private:
    void Run()
    {
        Bytes message;
        while (!m_stop) {
            CanMessage msg;
            std::size_t n = 0;
            if (!ProcessCanSendQueue().Pop(msg, n)) {
                ++m_emptyLooks;
                std::this_thread::sleep_for(1ms);
                continue;
            }
            const std::uint32_t number = msg.id & 0xFFFF;
            if (number == 633)
                message.clear();
            else if (number != 634)
                continue;
            message.insert(message.end(), msg.data.begin() + 1, msg.data.begin() + msg.length);
            if (msg.data[0] == msg.length - 1)
                Answer(message);
        }
    }

    void Answer(const Bytes& request)
    {
        ++m_requests;
        if (!request.empty() && m_next >= 0 && request[0] == m_next)
            m_address = static_cast<std::uint8_t>(m_next);
        if (request.size() < 6 || request[0] != m_address)
            return;
        const std::uint16_t start = static_cast<std::uint16_t>(request[2] << 8 | request[3]);
        const std::uint16_t count = static_cast<std::uint16_t>(request[4] << 8 | request[5]);
        Bytes reply{request[0], request[1]};
        std::lock_guard lock(m_lock);
        if (request[1] == 3) {
            reply.push_back(static_cast<std::uint8_t>(2 * count));
            for (std::uint16_t k = 0; k < count; ++k) {
                const std::uint16_t w = m_registers[static_cast<std::uint16_t>(start + k)];
                reply.push_back(static_cast<std::uint8_t>(w >> 8));
                reply.push_back(static_cast<std::uint8_t>(w));
            }
        } else if (request[1] == 16) {
            Write w{start, {}};
            for (std::uint16_t k = 0; k < count; ++k) {
                const std::uint16_t v =
                    static_cast<std::uint16_t>(request[7 + 2 * k] << 8 | request[8 + 2 * k]);
                w.words.push_back(v);
                m_registers[static_cast<std::uint16_t>(start + k)] = v;
            }
            m_writes.push_back(w);
            reply.insert(reply.end(), request.begin() + 2, request.begin() + 6);
        } else {
            return;
        }
        const int times = (request[1] == 3 && start == m_repeat) ? 2 : 1;
        for (int t = 0; t < times; ++t)
            for (const CanMessage& frame : CanChannelFramedFrames(reply, 631, 632))
                CanChannelOnFrame(frame);
    }

    std::mutex m_lock;
    std::map<std::uint16_t, std::uint16_t> m_registers;
    std::vector<Write> m_writes;
    std::atomic<std::uint8_t> m_address{1};
    std::atomic<int> m_next{-1};
    std::atomic<int> m_repeat{-1};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_emptyLooks{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

bool HasWriteAt(const std::vector<FakeCoupler::Write>& writes, std::uint16_t start, int times = 1)
{
    return std::count_if(writes.begin(), writes.end(),
                         [&](const auto& w) { return w.start == start; }) >= times;
}

bool WaitForValue(VarU16Id id, std::uint16_t value)
{
    return WaitUntil([&] { return GetU16(id) == value; });
}

TEST_F(WagoTest, CycleReadsInputsAndWritesTheOutputImage)
{
    FakeCoupler coupler;
    coupler.SetAddress(7);
    SetU16(Var::ModbusID_1, 0x0307); // the low byte is the address
    SetU16(VarFamily::WagoAIMode[0], 1);
    SetU16(VarFamily::WagoAIMode[1], 1);
    SetU16(VarFamily::WagoDO[0], 0x00A5);
    // Every request is answered: a reply time-out no machine comes near keeps a reply that a busy
    // machine delays from failing a cycle, or from being taken for the next request's.
    CWagoPort port(0, 10, 600000);
    port.Init(1, "Wago test");
    EXPECT_FALSE(port.Running());

    SetU16(VarFamily::ComMode[1], 1);
    port.Update();
    ASSERT_TRUE(port.Running());
    ASSERT_TRUE(coupler.WaitFor([](const auto& w) { return HasWriteAt(w, 0x200); }));
    std::vector<FakeCoupler::Write> writes = coupler.Writes();
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0].start, 0x1000);
    EXPECT_EQ(writes[0].words, Words{100});
    EXPECT_EQ(writes[1].start, 0x1001);
    EXPECT_EQ(writes[1].words, Words{0x8004});
    EXPECT_EQ(writes[2].start, 0x200);
    EXPECT_EQ(writes[2].words, (Words{0, 0, 0, 0, 0x00A5}));
    EXPECT_EQ(GetU16(Var::WagoVersion), 0x0123);
    EXPECT_EQ(GetU16(Var::WagoNumberAO), 4);
    EXPECT_EQ(GetU16(Var::WagoNumberAI), 2);
    EXPECT_EQ(GetU16(Var::WagoNumberDO), 8);
    EXPECT_EQ(GetU16(Var::WagoNumberDI), 16);
    EXPECT_FLOAT_EQ(GetF32(VarFamily::WagoAIvalue[0]), 20.0f);
    EXPECT_EQ(GetU16(VarFamily::WagoAIStatus[0]), 1);
    EXPECT_EQ(GetU16(VarFamily::WagoAI[1]), 0x0100);
    EXPECT_EQ(GetU16(VarFamily::WagoAIStatus[1]), 0);
    EXPECT_EQ(GetU16(VarFamily::WagoAIStatus[2]), 2);
    EXPECT_EQ(GetU16(VarFamily::WagoDI[0]), 0x5A5A);
    EXPECT_EQ(GetText(VarFamily::ComStatus[1]).substr(0, 6), "Wago: ");

    // A new address reaches the next requests: once the coupler has seen it, only requests to it
    // are answered, and they bring the new input value.
    coupler.MoveToAddressOnItsFirstRequest(9);
    SetU16(Var::ModbusID_1, 9);
    port.SetAddress();
    ASSERT_TRUE(WaitUntil([&] { return coupler.Address() == 9; }));
    coupler.Set(0, 0);
    ASSERT_TRUE(WaitForValue(VarFamily::WagoAI[0], 0));
    // The set-up is not repeated while the watchdog runs.
    EXPECT_FALSE(HasWriteAt(coupler.Writes(), 0x1000, 2));

    SetU16(VarFamily::ComMode[1], 0);
    port.Update();
    EXPECT_FALSE(port.Running());
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(GetU16(VarFamily::WagoAIStatus[i]), 2) << i;
        EXPECT_EQ(GetU16(VarFamily::WagoAOStatus[i]), 2) << i;
    }
    // Requests the port queued before it stopped may still be on their way to the coupler; once
    // it has taken them all, no further request comes.
    ASSERT_TRUE(coupler.WaitUntilIdle());
    const int requests = coupler.Requests();
    EXPECT_TRUE(StaysTrue([&] { return coupler.Requests() == requests; }, 100ms));
}

TEST_F(WagoTest, RunOutWatchdogIsLoggedAndSetUpAgain)
{
    FakeCoupler coupler;
    coupler.Set(0x1004, 0);
    ClearLogQueue();
    SetU16(VarFamily::ComMode[1], 1);
    CWagoPort port(0, 10, 200);
    port.Init(1, "Wago test");
    ASSERT_TRUE(port.Running());
    EXPECT_TRUE(coupler.WaitFor([](const auto& w) { return HasWriteAt(w, 0x1000, 2); }));
    port.Shutdown();
    bool logged = false;
    for (const LogEntry& e : LogSnapshot())
        logged = logged || e.text == "Watchdog occured";
    EXPECT_TRUE(logged);
}

TEST_F(WagoTest, RepeatedReplyIsNotTakenForTheNextRequest)
{
    // The configuration read and the input read have the same shape (4 words) here, so a
    // repeated configuration reply would pass for the inputs.
    FakeCoupler coupler;
    coupler.Set(0x1022, 0);
    coupler.Set(0x1023, 4 * 16);
    coupler.Set(0x1024, 0);
    coupler.Set(0x1025, 0);
    for (std::uint16_t k = 0; k < 4; ++k)
        coupler.Set(k, static_cast<std::uint16_t>(0x1000 + 4 * k));
    coupler.RepeatRepliesTo(0x1022);
    for (int i = 0; i < 4; ++i)
        SetU16(VarFamily::WagoAIMode[i], 1);
    SetU16(VarFamily::ComMode[1], 1);
    // Every request is answered: with a reply time-out no machine comes near, no reply a busy
    // machine delays arrives late and passes for the next request's.
    CWagoPort port(0, 20, 600000);
    port.Init(1, "Wago test");
    ASSERT_TRUE(port.Running());
    ASSERT_TRUE(WaitForValue(VarFamily::WagoAI[3], 0x100C));
    // A few more cycles (five requests each): the inputs never show the configuration words.
    const int seen = coupler.Requests();
    bool shown = false;
    ASSERT_TRUE(WaitUntil([&] {
        shown = shown || GetU16(VarFamily::WagoAI[1]) == 4 * 16;
        return coupler.Requests() >= seen + 20;
    }));
    EXPECT_FALSE(shown);
    EXPECT_EQ(GetU16(VarFamily::WagoAI[0]), 0x1000);
    EXPECT_EQ(GetU16(VarFamily::WagoAI[1]), 0x1004);
}

} // namespace
