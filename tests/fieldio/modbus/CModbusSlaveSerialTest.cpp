#include "fieldio/modbus/CModbusSlaveSerial.h"

#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanSend.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/ServiceExecutor.h"
#include "platform/serial/Pty.h"
#include "tests/fieldio/modbus/ModbusRandomFrames.h"
#include "tests/fieldio/modbus/ModbusTestFrames.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace modbus_test;

using SteadyClock = std::chrono::steady_clock;

// How long a test waits for a reply or for the slave's reader: far beyond what a loaded machine
// takes, it only ends a test whose slave never answers.
constexpr std::chrono::seconds REPLY_DEADLINE{60};

// A clock held still, lent to the slave's reader, that counts how often another thread reads its
// steady time. The reader reads it after bytes come and before each wait for more, so a count
// that moved on shows that the reader has looked at the time since.
class WatchedClock : public FakeClock {
public:
    std::int64_t SteadyMillis() const override
    {
        if (std::this_thread::get_id() != m_owner)
            ++m_readings;
        return FakeClock::SteadyMillis();
    }
    // Waits until another thread has read the steady time once more.
    [[nodiscard]] bool WaitForReading() const
    {
        const int seen = m_readings;
        return WaitUntil([&] { return m_readings > seen; }, REPLY_DEADLINE);
    }

private:
    std::thread::id m_owner = std::this_thread::get_id();
    mutable std::atomic<int> m_readings{0};
};

// Port 5 ("COM3:") on the line side of a pseudo-terminal; the test is the master on its master
// side, so that what the test writes reaches the slave with nothing in between.
class CModbusSlaveSerialTest : public ::testing::Test {
protected:
    CModbusSlaveSerialTest()
    {
        ResetAllVarsToDefault();
        ConnectLine("COM3");
        PortDrivers drivers;
        drivers.modbusSerial[1] = &m_slave;
        InstallPortDrivers(drivers);
    }
    ~CModbusSlaveSerialTest() override
    {
        m_slave.Shutdown();
        InstallPortDrivers({});
        if (m_lineSide >= 0)
            ::close(m_lineSide);
        DeviceProfile::Instance().Clear();
        CanMessage msg;
        std::size_t queued;
        while (ProcessCanSendQueue().Pop(msg, queued)) {
        }
    }

    // The profile's line name (COM1, COM2 or COM3) becomes the line side of a new
    // pseudo-terminal, the only serial line of the profile; the test is the master on its master
    // side.
    void ConnectLine(const std::string& name)
    {
        if (m_lineSide >= 0)
            ::close(m_lineSide);
        m_lineSide = -1;
        auto ini = m_device.Root() / "device.ini";
        std::ofstream(ini) << "[serial]\n"
                           << name << " = " << (m_device.Root() / name).string() << "\n";
        EXPECT_TRUE(DeviceProfile::Instance().Load(ini));
        EXPECT_TRUE(m_pty.Open(m_device.Root() / name)) << m_pty.LastError();
        m_master = m_pty.Fd();
        m_lineSide =
            ::open((m_device.Root() / name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(m_lineSide, 0);
    }

    // Writes all bytes, waiting while the line is full.
    void Send(const Bytes& bytes)
    {
        std::size_t done = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
                done += n > 0 ? static_cast<std::size_t>(n) : 0;
                return done == bytes.size();
            },
            REPLY_DEADLINE));
    }
    // True once the slave's reader has taken every byte written so far: a poll of the line side
    // first hands on what the terminal still holds back.
    bool LineTaken() const
    {
        pollfd p{m_lineSide, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    // Waits until the slave's reader has taken every byte written so far and read the time since:
    // it then knows when the last bytes came, so that time the test moves from here on counts
    // as a pause after them.
    void WaitUntilTakenAndTimed(const WatchedClock& clock)
    {
        ASSERT_TRUE(WaitUntil([&] { return LineTaken(); }, REPLY_DEADLINE));
        ASSERT_TRUE(clock.WaitForReading());
    }
    // The frame in pieces with pauses between them on the reader's clock. Each pause starts once
    // the reader has taken the piece before it and read the time since, and ends once it has read
    // the time again (so that a gap shorter than the pause would end the frame there).
    void SendWithPauses(const Bytes& frame, std::size_t piece, int pauseMs, WatchedClock& clock)
    {
        for (std::size_t from = 0; from < frame.size(); from += piece) {
            std::size_t n = std::min(piece, frame.size() - from);
            Send(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(from),
                       frame.begin() + static_cast<std::ptrdiff_t>(from + n)));
            if (from + n == frame.size() || pauseMs == 0)
                continue;
            WaitUntilTakenAndTimed(clock);
            clock.Advance(pauseMs);
            ASSERT_TRUE(clock.WaitForReading());
        }
    }
    // What comes back. With expected above 0 it waits until that many bytes came (a reply of that
    // size), with 0 up to 3 s for anything (for a check that nothing comes); then it takes what
    // follows until the line has been quiet for 300 ms.
    Bytes Receive(std::size_t expected = 0)
    {
        Bytes out;
        const auto deadline =
            SteadyClock::now() + (expected > 0 ? REPLY_DEADLINE : std::chrono::seconds(3));
        for (;;) {
            const bool enough = !out.empty() && out.size() >= expected;
            if (!enough && SteadyClock::now() > deadline)
                break;
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 300) <= 0) {
                if (enough)
                    break;
                continue;
            }
            std::uint8_t buf[512];
            ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0)
                out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    // 10,000 random frames for the slave on ComMode_5 mode (1 RTU, 2 ASCII), unit own.
    void RandomFramesInMode(int mode, std::uint8_t own);

    TempDevice m_device;
    Pty m_pty;
    int m_master = -1;   // the pseudo-terminal's master side, the test's end of the line
    int m_lineSide = -1; // the slave's end, only to see whether the slave has taken the bytes
    CModbusSlaveSerial m_slave;
};

} // namespace

TEST_F(CModbusSlaveSerialTest, AnswersEachFramingAfterItsDelayAndAPauseShorterThanTheGapKeepsAFrame)
{
    // The reader's time stands still but for the pauses the test makes: a frame ends only when
    // the test moves the time past the gap, however busy the machine. The slave stops before the
    // clock goes, also when a check ends the test early.
    WatchedClock clock;
    ScopedClock lent(clock);
    struct StopFirst {
        CModbusSlaveSerial& slave;
        ~StopFirst() { slave.Shutdown(); }
    } stopFirst{m_slave};

    SetU16(Var::ModbusID_5, 9);
    m_slave.Init(5, "COM3:", "Modbus (COM6 WinCE-3)");
    EXPECT_FALSE(m_slave.IsRunning()) << "ComMode_5 0 runs no slave";
    const Bytes read = Hex("09 03 2A F2 00 02");
    struct Case {
        const char* name;
        std::uint16_t mode, baudIndex;
        std::size_t piece; // the request goes out in pieces of this size
        int pauseMs;       // with this pause between them
        ModbusFramingMode framing;
        std::size_t replySize;
    };
    const Case cases[] = {
        {"RTU at 19200", 1, 6, 100, 0, ModbusFramingMode::Rtu, 9},
        // 3.5 characters at 300 baud are 117 ms; a 60 ms pause is within one frame there.
        {"RTU at 300 with 60 ms pauses", 1, 0, 3, 60, ModbusFramingMode::Rtu, 9},
        {"ASCII", 2, 6, 100, 0, ModbusFramingMode::Ascii, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetU16(VarFamily::ComMode[5], c.mode);
        SetU16(VarFamily::ComBaudrate[5], c.baudIndex);
        ApplyPortSettings(5);
        ASSERT_TRUE(m_slave.IsRunning());
        auto start = SteadyClock::now();
        SendWithPauses(Frame(c.framing, read), c.piece, c.pauseMs, clock);
        // The pause that ends the frame.
        WaitUntilTakenAndTimed(clock);
        clock.Advance(1000);
        Bytes reply = Receive(c.replySize);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
        ASSERT_EQ(reply.size(), c.replySize);
        Bytes pdu =
            c.framing == ModbusFramingMode::Rtu ? Bytes(reply.begin(), reply.end() - 2) : Bytes{};
        if (c.framing == ModbusFramingMode::Rtu) {
            EXPECT_EQ(reply, Rtu(pdu));
        } else {
            EXPECT_EQ(reply.front(), ':');
        }
        EXPECT_GE(ms.count(), CModbusSlaveSerial::REPLY_DELAY_MS);
    }
}

// The three own ports each serve their slave on their own line with their own unit address; a
// port of the board's channels or beyond the own ones never opens, whatever its ComMode says.
TEST_F(CModbusSlaveSerialTest, EachOwnPortServesItsLineAndNoOtherPortOpens)
{
    struct Case {
        const char* name;
        int port;
        const char* line; // the profile's name of the device below
        const char* device;
        bool served;
    };
    const Case cases[] = {
        {"port 4", 4, "COM2", "COM2:", true},
        {"port 5", 5, "COM3", "COM3:", true},
        {"port 6", 6, "COM1", "COM1:", true},
        {"port 3, a channel of the board", 3, "COM1", "COM1:", false},
        {"port 7, none", 7, "COM1", "COM1:", false},
    };
    const VarU16Id units[] = {Var::ModbusID_4, Var::ModbusID_5, Var::ModbusID_6};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAllVarsToDefault();
        ConnectLine(c.line);
        SetF32(Var::WagoAOPhysMin_14, 2.5f);
        CModbusSlaveSerial slave;
        PortDrivers drivers;
        if (c.served) {
            drivers.modbusSerial[c.port - 4] = &slave;
            SetU16(units[c.port - 4], 9);
        }
        InstallPortDrivers(drivers);
        if (c.port < static_cast<int>(std::size(VarFamily::ComMode)))
            SetU16(VarFamily::ComMode[c.port], 1);
        slave.Init(c.port, c.device, std::string("Modbus ") + c.name);
        slave.Update();
        EXPECT_EQ(slave.IsRunning(), c.served);
        if (c.served) {
            Send(Rtu(Hex("09 03 2A F2 00 02")));
            const Bytes reply = Rtu(Hex("09 03 04 00 00 40 20"));
            EXPECT_EQ(Receive(reply.size()), reply);
        }
        slave.Shutdown();
        InstallPortDrivers({});
    }
}

TEST_F(CModbusSlaveSerialTest, SwitchingOffReleasesThePortAndAMissingPortStaysStopped)
{
    SetU16(VarFamily::ComMode[5], 1);
    m_slave.Init(5, "COM3:", "Modbus (COM6 WinCE-3)");
    ASSERT_TRUE(m_slave.IsRunning());
    SerialPort other;
    EXPECT_FALSE(other.Open("COM3:")) << "the slave does not hold its port";
    SetU16(VarFamily::ComMode[5], 3);
    ApplyPortSettings(5);
    EXPECT_FALSE(m_slave.IsRunning());
    EXPECT_TRUE(other.Open("COM3:")) << other.LastError();
    other.Close();

    CModbusSlaveSerial missing;
    SetU16(VarFamily::ComMode[4], 1);
    missing.Init(4, "COM2:", "Modbus (COM5 WinCE-2)");
    missing.Update();
    EXPECT_FALSE(missing.IsRunning());
}

// A master switches the port off through the very slave that serves it: the write is answered
// (after the usual delay), then the slave lets go of the port. The change runs on the executor,
// which stops the slave while its reply is still waiting out the delay.
TEST_F(CModbusSlaveSerialTest, AWriteThatSwitchesItsOwnPortOffIsAnsweredBeforeTheSlaveStops)
{
    RegisterPortSettingsCallbacks();
    ServiceExecutor executor;
    ASSERT_TRUE(executor.Start());
    PortDrivers drivers;
    drivers.modbusSerial[1] = &m_slave;
    drivers.executor = &executor;
    InstallPortDrivers(drivers);
    SetU16(VarFamily::ComMode[5], 1);
    SetU16(VarFamily::ComBaudrate[5], 6);
    m_slave.Init(5, "COM3:", "Modbus (COM6 WinCE-3)");
    ASSERT_TRUE(m_slave.IsRunning());

    const Bytes write = Hex("01 10 05 18 00 01 02 00 00"); // ComMode_5 = 0
    Send(Rtu(write));
    const Bytes reply = Rtu(Hex("01 10 05 18 00 01"));
    EXPECT_EQ(Receive(reply.size()), reply);
    ASSERT_TRUE(executor.WaitIdle(10000));
    EXPECT_EQ(GetU16(VarFamily::ComMode[5]), 0);
    EXPECT_FALSE(m_slave.IsRunning());
    executor.Stop();
    InstallPortDrivers({});
}

// 10,000 random frames in bursts, none of them valid for the slave: a foreign unit, a broken CRC
// or LRC, a cut frame. Not one byte comes back, nothing changes, and a valid read after them is
// answered; in RTU and in ASCII.
TEST_F(CModbusSlaveSerialTest, RandomFramesGetNoReplyAndLeaveTheSlaveServing)
{
    constexpr std::uint8_t own = 7;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode == 1 ? "RTU" : "ASCII");
        RandomFramesInMode(mode, own);
    }
}

void CModbusSlaveSerialTest::RandomFramesInMode(int mode, std::uint8_t own)
{
    SetU16(VarFamily::ComMode[5], static_cast<std::uint16_t>(mode));
    SetU16(VarFamily::ComBaudrate[5], 6); // 115200 baud: the 20 ms pause ends a burst
    SetU16(Var::ModbusID_5, own);
    if (mode == 1)
        m_slave.Init(5, "COM3:", "Modbus (COM6 WinCE-3)");
    else
        ApplyPortSettings(5);
    ASSERT_TRUE(m_slave.IsRunning());
    const Bytes before = VariableImage();
    std::mt19937 rng(static_cast<std::uint32_t>(mode));

    // kind 0: a foreign unit (even writing); 1: the slave's unit with a broken check; 2: the
    // slave's unit, cut short.
    auto makeFrame = [&](int kind) {
        Bytes pdu = kind == 0 ? RandomBytes(rng, rng() % 16) : RandomNonWritingPdu(rng);
        pdu.insert(pdu.begin(), kind == 0 ? ForeignUnit(rng, own) : own);
        if (mode == 1) {
            Bytes frame = Rtu(pdu);
            if (kind == 1)
                frame.back() ^= static_cast<std::uint8_t>(1 + rng() % 255);
            else if (kind == 2)
                frame.resize(rng() % frame.size());
            // A cut frame may end in a checksum that fits by chance: then it is broken too.
            if (kind != 0 && frame.size() >= 4 &&
                ModbusCrc16Check(frame.data(), frame.data() + frame.size() - 2) == 0)
                frame.back() ^= 1;
            return frame;
        }
        Bytes frame = Ascii(pdu);
        if (kind == 1) // the LRC's last digit, changed to another hex digit
            frame[frame.size() - 3] = frame[frame.size() - 3] == '0' ? '1' : '0';
        else if (kind == 2) // no CR LF: the next ':' starts over
            frame.resize(frame.size() - 2);
        return frame;
    };
    auto send = [&](const Bytes& bytes) {
        Send(bytes);
        // The pause ends the frame: an RTU burst arrives as one frame of garbage.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    };

    // Bursts stay below the receive buffer's size. An RTU burst starts with a foreign unit, so
    // that as one frame it is not the slave's; every 40th broken frame of the slave's unit goes
    // on its own instead.
    Bytes burst;
    for (int i = 0; i < 10000; ++i) {
        const int kind = static_cast<int>(rng() % 3);
        Bytes frame = makeFrame(kind);
        if (mode == 1 && kind != 0 && i % 40 == 0) {
            send(frame);
            continue;
        }
        if (burst.size() + frame.size() > 900) {
            send(burst);
            burst.clear();
        }
        if (mode == 1 && burst.empty() && kind != 0)
            burst = makeFrame(0);
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    send(burst);
    EXPECT_TRUE(Receive().empty()) << "the slave wrote what no valid request asked for";
    EXPECT_TRUE(VariableImage() == before) << "a variable was written without a valid request";

    const Bytes read = {own, 0x03, 0x2A, 0xF2, 0x00, 0x02};
    const Bytes request = mode == 1 ? Rtu(read) : Ascii(read);
    Send(request);
    // The reply: 2 registers, in RTU 9 bytes, in ASCII 19 characters.
    EXPECT_EQ(Receive(mode == 1 ? 9 : 19).size(), mode == 1 ? 9u : 19u)
        << "the slave stopped serving";
}
