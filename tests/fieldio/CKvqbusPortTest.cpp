/*
 * Checks CKvqbusPort, which builds a 341-character telegram from the result variables and sends it
 * repeatedly, either through the process-wide CAN send queue or over a serial line of its own. The
 * first tests call BuildTelegram or BuildCurrentTelegram and pick the text apart with Field,
 * FieldHex and ExpectWellFormed. The later ones let the transmitter run and catch its output in
 * the queue, in a FakeLine or on a pseudo terminal. The port's ComMode variable decides whether it
 * runs, and Update applies a changed mode. Variables, status tables and queue are shared by the
 * process, so the KvqbusTest fixture resets them around its tests.
 */
#include "fieldio/CKvqbusPort.h"

#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanSend.h"
#include "platform/DeviceProfile.h"
#include "platform/serial/Pty.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Base of the extended CAN ids; the message number is added to it, so number 913 goes out as
// 0x15080391.
constexpr std::uint32_t COMMAND = 0x15080000;

// Field n (1..39) of a telegram as the float it encodes.
float Field(std::string_view telegram, int n)
{
    // The fields follow a head of 15 characters, eight hex digits each, highest digit first. Field
    // 39 starts at 15 + 8 * 38 = 319 and ends just before the status byte at 327. As an example,
    // "447A0000" gives 1000.0.
    const std::string hex(telegram.substr(15 + 8 * (n - 1), 8));
    return std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
}

std::string FieldHex(std::string_view telegram, int n)
{
    // Compares bits instead of values. A float comparison would take 80000000, which is minus
    // zero, for 00000000.
    return std::string(telegram.substr(15 + 8 * (n - 1), 8));
}

// Checks the frame of a telegram: head, hex digits only, CRC over everything after the ':' up to
// the end of the status field, CR LF.
void ExpectWellFormed(std::string_view t)
{
    // The layout adds up to 341: head 15, fields 39 * 8 = 312, status byte 2, zeros 6, CRC 4, line
    // end 2. A wrong length returns here, which keeps the substr calls below in range; the calling
    // test goes on.
    ASSERT_EQ(t.size(), CKvqbusPort::TELEGRAM_LENGTH);
    EXPECT_EQ(t.substr(0, 15), ":00101B590028A0");
    for (std::size_t k = 15; k < 339; ++k)
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(t[k])) && !std::islower(t[k]))
            << "offset " << k;
    EXPECT_EQ(t.substr(329, 6), "000000");
    // Four digits and the terminating zero.
    char crc[5];
    // Starts after the ':' and covers offsets 1 to 334, so it ends right before the CRC itself at
    // 335.
    std::snprintf(crc, sizeof crc, "%04X", KvqbusCrc(t.substr(1, 334)));
    EXPECT_EQ(t.substr(335, 4), crc);
    EXPECT_EQ(t.substr(339), "\r\n");
}

class KvqbusTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
        CanSendQueue& queue = ProcessCanSendQueue();
        CanMessage msg;
        std::size_t n = 0;
        // Pop returns false once the queue is empty. Frames left by an earlier test would
        // otherwise be taken for the next port's telegram.
        while (queue.Pop(msg, n)) {
        }
    }
};

TEST(KvqbusCrc, MatchesKnownValues)
{
    EXPECT_EQ(KvqbusCrc(""), 0);
    EXPECT_EQ(KvqbusCrc("abc"), 0x035A);
    // Every bit of every character counts.
    EXPECT_NE(KvqbusCrc("abd"), KvqbusCrc("abc"));
    // The same characters in another order; a plain sum would not notice the swap.
    EXPECT_NE(KvqbusCrc("bac"), KvqbusCrc("abc"));
}

TEST(KvqbusLine, SettingsAndWriteLimit)
{
    struct Case {
        int baud, frame;
        bool ok;
        int expectBaud, bits;
        char parity;
        int stop;
    };
    // Baud rate and frame are given as setting numbers, not as rates: 3 and 1 mean 2400 baud with
    // 8E1. Numbers outside the tables, such as baud 10 or -1 and frame 12, are refused.
    const Case cases[] = {
        {0, 0, true, 300, 8, 'N', 1},    {3, 1, true, 2400, 8, 'E', 1},
        {9, 5, true, 115200, 7, 'O', 1}, {6, 6, true, 19200, 8, 'N', 2},
        {6, 10, true, 19200, 7, 'E', 2}, {10, 0, false, 0, 0, 0, 0},
        {6, 12, false, 0, 0, 0, 0},      {-1, 0, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        KvqbusLineSettings s;
        ASSERT_EQ(KvqbusLineSettingsOf(c.baud, c.frame, s), c.ok) << c.baud << "/" << c.frame;
        // For a refused setting only the return value counts; the contents of s are not looked at.
        if (!c.ok)
            continue;
        EXPECT_EQ(s.baud, c.expectBaud);
        EXPECT_EQ(s.dataBits, c.bits);
        EXPECT_EQ(s.parity, c.parity);
        EXPECT_EQ(s.stopBits, c.stop);
    }

    // A whole telegram must fit in the limit at every rate: 341 characters of 10 bits take
    // 1.42 s at 2400 baud and 11.4 s at 300 baud.
    KvqbusLineSettings s;
    for (int baud = 0; baud <= 9; ++baud) {
        ASSERT_TRUE(KvqbusLineSettingsOf(baud, 7, s)); // 8E2: 12 bits a character
        const double lineMs = 341.0 * 12 * 1000 / s.baud;
        const int limit = KvqbusWriteLimitMs(341, s);
        // The limit must leave half as much time again as the line needs. At 300 baud a telegram
        // of 12-bit characters takes 13640 ms, so the limit has to be above 20460 ms.
        EXPECT_GT(limit, lineMs * 1.5) << s.baud;
        EXPECT_GE(limit, 1000);
    }
    ASSERT_TRUE(KvqbusLineSettingsOf(9, 0, s));
    // At 115200 baud the telegram takes about 30 ms, so the lower bound of one second applies.
    EXPECT_EQ(KvqbusWriteLimitMs(341, s), 1000);
}

TEST_F(KvqbusTest, StatusByteStateTextAndStreamField)
{
    struct Case {
        const char* name;
        int stream, firstAnalysis, stop, error;
        const char* status;
        const char* state;
        float field39;
    };
    // The state sets one bit, 01 for "Rev.", 02 for "Cal." and 04 for "Ana.", and an error adds
    // 08: 04 becomes 0C. A stopped device reports "Rev." whatever its stream. Field 39 is the
    // stream index plus one, so index 4 gives 5.0, but it is 50.0 until the first analysis is
    // done.
    const Case cases[] = {
        {"stream 2", 1, 1, 0, 0, "04", "Ana.", 2.0f},
        {"stream 2 with error", 1, 1, 0, 1, "0C", "Ana.+Err", 2.0f},
        {"reference gas", 4, 1, 0, 0, "01", "Rev.", 5.0f},
        {"calibration gas", 5, 1, 0, 0, "02", "Cal.", 6.0f},
        {"calibration with error", 5, 1, 0, 1, "0A", "Cal.+Err", 6.0f},
        {"off", 6, 1, 0, 0, "01", "Rev.", 7.0f},
        {"stopped", 0, 1, 1, 0, "01", "Rev.", 1.0f},
        {"stopped with error", 0, 1, 1, 1, "09", "Rev.+Err", 1.0f},
        {"before the first analysis", 2, 0, 0, 0, "04", "Ana.", 50.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetU16(Var::StreamNo_ALL, static_cast<std::uint16_t>(c.stream));
        SetU16(Var::FirstAnalysis, static_cast<std::uint16_t>(c.firstAnalysis));
        SetU16(Var::GCWorkingStatus, static_cast<std::uint16_t>(c.stop));
        SetU16(Var::ErrorStatus, static_cast<std::uint16_t>(c.error));
        // A fresh port for each case, because the status line ends in a counter that starts at 0
        // and moves on with each telegram.
        CKvqbusPort port;
        port.InitCanPort(2, "Kvqbus test");
        ASSERT_EQ(port.BuildTelegram(), 341u);
        const std::string_view t = port.Telegram();
        ExpectWellFormed(t);
        EXPECT_EQ(t.substr(327, 2), c.status);
        EXPECT_EQ(port.StateText(), c.state);
        EXPECT_EQ(Field(t, 39), c.field39);
        char line[40];
        std::snprintf(line, sizeof line, "KB: %s S:%02d 0", c.state, static_cast<int>(c.field39));
        EXPECT_EQ(GetText(VarFamily::ComStatus[2]), line);
    }
}

TEST_F(KvqbusTest, NormalFieldsComeFromTheLatestResults)
{
    // Each component gets its own value, 100 plus its index, so a field that takes the wrong
    // component shows up.
    for (int k = 0; k < 20; ++k)
        SetF32(VarFamily::Concentration_ALL[k], 100.0f + static_cast<float>(k));
    SetF32(Var::Mz_ALL, 70.5f);
    SetF32(Var::Ho_ALL, 11.25f);
    SetF32(Var::Hu_ALL, 10.25f);
    SetF32(Var::DV_ALL, 0.625f);
    SetF32(Var::Rhon_ALL, 0.8125f);
    SetF32(Var::Wo_ALL, 14.5f);
    SetF32(Var::Zn_ALL, 0.998f);
    CKvqbusPort port;
    port.InitCanPort(3, "Kvqbus test");
    ASSERT_EQ(port.BuildTelegram(), 341u);
    const std::string_view t = port.Telegram();
    ExpectWellFormed(t);
    // Field number -> component index of Concentration_ALL.
    const std::pair<int, int> components[] = {
        {1, 1},   {2, 3},   {3, 4},   {4, 5},  {5, 6},  {6, 7},   {7, 8},   {8, 9},   {11, 15},
        {12, 16}, {13, 17}, {14, 18}, {15, 0}, {16, 2}, {17, 11}, {18, 12}, {19, 13}, {20, 14}};
    for (auto [field, k] : components)
        EXPECT_EQ(Field(t, field), 100.0f + static_cast<float>(k)) << "field " << field;
    // Components 11 to 14 appear twice, one by one in fields 17 to 20 and here as their sum, 450.
    EXPECT_EQ(Field(t, 9), 111.0f + 112.0f + 113.0f + 114.0f);
    EXPECT_EQ(Field(t, 10), 70.5f);
    for (int field = 21; field <= 31; ++field)
        EXPECT_EQ(FieldHex(t, field), "00000000") << "field " << field;
    EXPECT_EQ(FieldHex(t, 32), "447A0000");
    const std::pair<int, float> results[] = {{33, 11.25f},  {34, 10.25f}, {35, 0.625f},
                                             {36, 0.8125f}, {37, 14.5f},  {38, 0.998f}};
    for (auto [field, value] : results)
        EXPECT_EQ(Field(t, field), value) << "field " << field;
}

TEST_F(KvqbusTest, C6PlusFieldTakesTheSingleHeavyComponentsWhenMeasured)
{
    struct Case {
        float hexane, heptane, octane, nonane, lumped, expected;
    };
    // The single components replace the lumped value once they reach 0.0001: with 0.00005 the
    // field still carries 0.07, with 0.0001 it carries 0.0001. The expected sum is added from
    // hexane to nonane because the floats are compared exactly, and another order could round
    // differently.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f, 0.07f, 0.07f},
        {0.2f, 0.1f, 0.125f, 0.075f, 0.07f, 0.2f + 0.1f + 0.125f + 0.075f},
        {0.00005f, 0.0f, 0.0f, 0.0f, 0.07f, 0.07f},
        {0.0001f, 0.0f, 0.0f, 0.0f, 0.07f, 0.0001f},
    };
    for (const Case& c : cases) {
        SetF32(VarFamily::Concentration_ALL[11], c.hexane);
        SetF32(VarFamily::Concentration_ALL[12], c.heptane);
        SetF32(VarFamily::Concentration_ALL[13], c.octane);
        SetF32(VarFamily::Concentration_ALL[14], c.nonane);
        SetF32(VarFamily::Concentration_ALL[10], c.lumped);
        CKvqbusPort port;
        port.InitCanPort(2, "Kvqbus test");
        ASSERT_EQ(port.BuildTelegram(), 341u);
        EXPECT_EQ(Field(port.Telegram(), 9), c.expected) << c.hexane;
    }
}

TEST_F(KvqbusTest, TestModeSendsTheTestSettingsAndRaisesItsCode)
{
    SetF32(VarFamily::Concentration_ALL[1], 0.9f);
    CKvqbusPort port;
    port.InitCanPort(3, "Kvqbus test");
    // BuildCurrentTelegram chooses between results and test settings at each call. The measured
    // 0.9 in field 1 shows that test mode is off here.
    ASSERT_EQ(port.BuildCurrentTelegram(), 341u);
    EXPECT_EQ(Field(port.Telegram(), 1), 0.9f);
    EXPECT_FALSE(IsStatusActive(Status::TestMode));

    SetU16(Var::KVQBusTestModus, 1);
    ASSERT_EQ(port.BuildCurrentTelegram(), 341u);
    std::string_view t = port.Telegram();
    ExpectWellFormed(t);
    EXPECT_TRUE(IsStatusActive(Status::TestMode));
    EXPECT_EQ(FieldHex(t, 1), "3DE147AE");  // 0.11
    EXPECT_EQ(FieldHex(t, 32), "447A0000"); // version 1.0 times 1000
    EXPECT_EQ(FieldHex(t, 33), "41300000"); // 11.0
    // Fields 27 and 31 belong to the range 21 to 31, which is zero in a normal telegram and filled
    // in test mode.
    EXPECT_EQ(Field(t, 27), 1.0f);
    EXPECT_EQ(Field(t, 31), 5.0f);
    EXPECT_EQ(Field(t, 38), 16.0f);
    EXPECT_EQ(Field(t, 39), 1.0f);
    EXPECT_EQ(t.substr(327, 2), "04");
    // The line ends in 1 because this is the second telegram this port has built.
    EXPECT_EQ(GetText(VarFamily::ComStatus[3]), "KB: Ana. S:01 1");

    // The test stream counts from 0 like the real one: 5 is calibration gas and gives 6.0 in field
    // 39. The test status 1 adds the error bit, 02 + 08 = 0A, and version 2.5 is sent as 2500.
    SetU16(Var::KVQBusTestStreamNr, 5);
    SetU16(Var::KVQBusTestStatus, 1);
    SetF32(Var::KVQBusTestVersion, 2.5f);
    ASSERT_EQ(port.BuildCurrentTelegram(), 341u);
    // The variable is only a view of the text, so it is fetched again after the new build.
    t = port.Telegram();
    EXPECT_EQ(t.substr(327, 2), "0A");
    EXPECT_EQ(port.StateText(), "Cal.+Err");
    EXPECT_EQ(Field(t, 32), 2500.0f);
    EXPECT_EQ(Field(t, 39), 6.0f);

    // Leaving test mode does not clear the code: other test modes share it.
    SetU16(Var::KVQBusTestModus, 0);
    ASSERT_EQ(port.BuildCurrentTelegram(), 341u);
    EXPECT_TRUE(IsStatusActive(Status::TestMode));
}

TEST_F(KvqbusTest, StatusLineCounterRunsModuloTen)
{
    CKvqbusPort port;
    port.InitCanPort(2, "Kvqbus test");
    // Twelve rounds carry the counter past 9: round 10 shows 0 again and round 11 shows 1.
    for (int k = 0; k < 12; ++k) {
        ASSERT_EQ(port.BuildTelegram(), 341u);
        const std::string line = GetText(VarFamily::ComStatus[2]);
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), std::to_string(k % 10));
    }
}

// Collects the plain frames of one port's command number until a whole telegram is there.
std::string CollectTelegram(std::uint16_t number, std::chrono::milliseconds limit)
{
    std::string out;
    const auto end = std::chrono::steady_clock::now() + limit;
    CanMessage msg;
    std::size_t n = 0;
    // Gives up at the time limit and returns what has arrived by then. A short result fails the
    // length check in ExpectWellFormed, so callers need no check of their own.
    while (out.size() < 341 && std::chrono::steady_clock::now() < end) {
        if (!ProcessCanSendQueue().Pop(msg, n)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The line settings for the board (message 90) go out on the same queue.
        if (msg.id == COMMAND + 90)
            continue;
        EXPECT_EQ(msg.id, COMMAND + number);
        EXPECT_TRUE(msg.extended);
        // Takes only the bytes the frame says it holds. A CAN frame carries up to eight, and 341
        // is 42 * 8 + 5, so at least one frame is not full.
        out.append(reinterpret_cast<const char*>(msg.data.data()), msg.length);
    }
    return out;
}

TEST_F(KvqbusTest, PortsOverCanSendWhileTheirModeSaysKvqbus)
{
    struct Case {
        int port;
        std::uint16_t mode, otherMode;
        std::uint16_t number;
    };
    // The mode number that means Kvqbus depends on the port: 4 on port 2, but 2 on port 3. Mode 2
    // therefore keeps port 2 stopped while it starts port 3. The message number differs as well.
    const Case cases[] = {{2, 4, 2, 913}, {3, 2, 0, 914}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        SetU16(VarFamily::ComMode[c.port], c.otherMode);
        CKvqbusPort port(10, 100);
        port.InitCanPort(c.port, "Kvqbus test");
        EXPECT_FALSE(port.Running());

        // Changing the variable alone is not enough; Update reads it and starts the port here, and
        // stops it the same way below.
        SetU16(VarFamily::ComMode[c.port], c.mode);
        port.Update();
        ASSERT_TRUE(port.Running());
        const std::string first = CollectTelegram(c.number, std::chrono::seconds(5));
        ExpectWellFormed(first);
        // The next one follows after the interval.
        ExpectWellFormed(CollectTelegram(c.number, std::chrono::seconds(5)));
        EXPECT_EQ(GetText(VarFamily::ComStatus[c.port]).substr(0, 4), "KB: ");

        SetU16(VarFamily::ComMode[c.port], c.otherMode);
        port.Update();
        EXPECT_FALSE(port.Running());
        // Removes frames still queued from before the stop. The pause then gives a transmitter
        // that was still running time to queue more.
        Reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(ProcessCanSendQueue().Size(), 0u);
    }
}

// The own port as the transmitter sees it.
class FakeLine : public KvqbusLine {
public:
    // Kept apart from FakeLine because the port owns the line, while the test reads the notes
    // after the port has shut down. Tests declare it before the port so that it outlives both. The
    // lock guards the plain members; the atomics are used without it.
    struct Record {
        std::mutex lock;
        std::string device;
        bool failOpen = false;
        bool open = false;
        std::vector<KvqbusLineSettings> configured;
        std::vector<std::string> written;
        std::vector<int> limits;
        std::atomic<bool> writing{false};
        std::atomic<int> writeMs{0};
        std::atomic<bool> overlap{false}; // the line was reset under a running write
    };
    explicit FakeLine(Record& record)
        : m_r(record)
    {
    }
    bool Open(const std::string& device) override
    {
        std::lock_guard lock(m_r.lock);
        m_r.device = device;
        m_r.open = !m_r.failOpen;
        return m_r.open;
    }
    void Close() override
    {
        std::lock_guard lock(m_r.lock);
        m_r.open = false;
    }
    bool IsOpen() const override
    {
        std::lock_guard lock(m_r.lock);
        return m_r.open;
    }
    bool Configure(const KvqbusLineSettings& settings) override
    {
        // Looked at before taking the lock, so that a call in the middle of a write is caught.
        if (m_r.writing)
            m_r.overlap = true;
        std::lock_guard lock(m_r.lock);
        m_r.configured.push_back(settings);
        return true;
    }
    bool Write(std::span<const std::uint8_t> bytes, int timeoutMs, const WakeFd&) override
    {
        // The sleep runs without the lock. If it were held, Configure would wait for it and an
        // overlap could never be seen.
        m_r.writing = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_r.writeMs));
        m_r.writing = false;
        std::lock_guard lock(m_r.lock);
        m_r.written.emplace_back(bytes.begin(), bytes.end());
        m_r.limits.push_back(timeoutMs);
        return true;
    }
    std::string LastError() const override { return "open \"COM3:\": refused by the test"; }

private:
    Record& m_r;
};

TEST_F(KvqbusTest, OwnPortWritesWholeTelegramsWithALimitForTheBaudRate)
{
    FakeLine::Record record;
    SetU16(VarFamily::ComMode[5], 3);
    SetU16(VarFamily::ComBaudrate[5], 3); // 2400
    SetU16(VarFamily::ComBits[5], 1);     // 8E1
    CKvqbusPort port(0, 50);
    port.InitComPort(5, "COM3:", "Kvqbus test", std::make_unique<FakeLine>(record));
    ASSERT_TRUE(port.Running());
    (void)WaitUntil([&] {
        // The transmitter adds to the list from its own thread, hence the lock. The result of the
        // wait is dropped because the size is asserted after the shutdown.
        std::lock_guard lock(record.lock);
        return record.written.size() >= 2;
    });
    port.Shutdown();
    EXPECT_FALSE(port.Running());
    // Taken only after Shutdown, because that closes the line and Close needs the same lock. The
    // guard is also released before the port's destructor runs.
    std::lock_guard lock(record.lock);
    EXPECT_EQ(record.device, "COM3:");
    EXPECT_FALSE(record.open);
    // The line is configured once when it opens, not again for each telegram.
    ASSERT_EQ(record.configured.size(), 1u);
    EXPECT_EQ(record.configured[0].baud, 2400);
    EXPECT_EQ(record.configured[0].parity, 'E');
    ASSERT_GE(record.written.size(), 2u);
    ExpectWellFormed(record.written[0]);
    // 341 characters of 11 bits take 1563 ms at 2400 baud.
    EXPECT_GT(record.limits[0], 1563);
}

TEST_F(KvqbusTest, OwnPortThatCannotOpenStaysStoppedUntilTheNextUpdate)
{
    FakeLine::Record record;
    record.failOpen = true;
    SetU16(VarFamily::ComMode[5], 3);
    CKvqbusPort port(0, 50);
    port.InitComPort(5, "COM3:", "Kvqbus test", std::make_unique<FakeLine>(record));
    EXPECT_FALSE(port.Running());
    {
        std::lock_guard lock(record.lock);
        record.failOpen = false;
    }
    // Update tries to open the line again and this time succeeds.
    port.Update();
    EXPECT_TRUE(port.Running());
    // Another setting of the port reaches the open line.
    SetU16(VarFamily::ComBaudrate[5], 9);
    port.ConfigurePort();
    port.Shutdown();
    std::lock_guard lock(record.lock);
    // One entry from the opening and one from ConfigurePort; the failed opening configured
    // nothing. Baud setting 9 is 115200.
    ASSERT_EQ(record.configured.size(), 2u);
    EXPECT_EQ(record.configured[1].baud, 115200);
}

TEST_F(KvqbusTest, LineSettingsChangeWaitsForTheTelegramBeingWritten)
{
    FakeLine::Record record;
    record.writeMs = 30; // a slow line
    SetU16(VarFamily::ComMode[5], 3);
    CKvqbusPort port(0, 1);
    port.InitComPort(5, "COM3:", "Kvqbus test", std::make_unique<FakeLine>(record));
    ASSERT_TRUE(port.Running());
    // About 200 ms of changes, 2 ms apart, against writes of 30 ms: many of them fall into a
    // running write and have to wait for its end. k % 10 goes through the ten valid baud settings.
    for (int k = 0; k < 100; ++k) {
        SetU16(VarFamily::ComBaudrate[5], static_cast<std::uint16_t>(k % 10));
        port.ConfigurePort();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    port.Shutdown();
    EXPECT_FALSE(record.overlap);
    std::lock_guard lock(record.lock);
    // At least two writes must have happened, or the missing overlap would prove nothing.
    EXPECT_GE(record.written.size(), 2u);
    // The opening and the hundred changes; none is dropped, though they had to wait.
    EXPECT_EQ(record.configured.size(), 101u);
}

TEST_F(KvqbusTest, StopEndsATelegramWaitingOnAFullLineAtOnce)
{
    using Clock = std::chrono::steady_clock;
    TempDevice device;
    const auto link = device.Root() / "com3";
    Pty line;
    ASSERT_TRUE(line.Open(link)) << line.LastError();
    const auto ini = device.Root() / "device.ini";
    // The profile maps the port name COM3 to the pseudo terminal, so the real serial line opens it
    // like a device.
    std::ofstream(ini) << "[serial]\nCOM3 = " << link.string() << "\n";
    ASSERT_TRUE(DeviceProfile::Instance().Load(ini));
    SetU16(VarFamily::ComMode[5], 3);
    SetU16(VarFamily::ComBaudrate[5], 0); // 300 baud: a telegram may take 22.7 s to write
    // Emptied so that the wait below sees the first line the port writes itself.
    SetText(VarFamily::ComStatus[5], "");
    CKvqbusPort port(0, 0);
    port.InitComPort(5, "COM3:", "Kvqbus test", KvqbusSerialLine());
    ASSERT_TRUE(port.Running());
    // The status line is set just before a telegram is written.
    ASSERT_TRUE(WaitUntil([] { return !GetText(VarFamily::ComStatus[5]).empty(); },
                          std::chrono::seconds(20)));
    // Nobody reads the far end: the line fills until the transmitter's write waits for room.
    // Room can still appear a moment after a refused write (the terminal moves bytes between
    // its queues in the background), so the line counts as full once it stays full a while.
    const int fd = ::open(link.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    bool full = false;
    for (auto start = Clock::now(); !full && Clock::now() - start < std::chrono::seconds(20);) {
        const char byte = 0;
        if (::write(fd, &byte, 1) < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            // poll returns 0 when no room has appeared for 300 ms. With any other result the loop
            // goes on writing.
            full = ::poll(&p, 1, 300) == 0;
        }
    }
    ::close(fd);
    ASSERT_TRUE(full);

    // Only Stop is timed. If it waited for the write to reach its own time limit, it could take up
    // to 22.7 s.
    const auto start = Clock::now();
    port.Stop();
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_FALSE(port.Running());
    // Far within the 22.7 s the telegram's write may wait for room.
    EXPECT_LT(tookMs, 10000);
    // The profile is shared by the process and the fixture does not reset it, so later tests would
    // otherwise still find COM3 mapped to this test's terminal.
    DeviceProfile::Instance().Clear();
}

} // namespace
