#include "platform/serial/SerialPort.h"

#include "platform/DeviceProfile.h"
#include "platform/WakeFd.h"
#include "platform/serial/SerialTermios.h"
#include "tests/support/SocatPair.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long MillisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pair = std::make_unique<SocatPair>(A(), B());
        ASSERT_TRUE(m_pair->Ready()) << "socat could not make a pseudo-terminal pair";
        m_far = ::open(B().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(m_far, 0);
    }
    void TearDown() override
    {
        if (m_far >= 0)
            ::close(m_far);
    }

    std::filesystem::path A() const { return m_device.Root() / "ttyA"; }
    std::filesystem::path B() const { return m_device.Root() / "ttyB"; }

    void WriteFar(const std::vector<std::uint8_t>& bytes)
    {
        ASSERT_EQ(::write(m_far, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::vector<std::uint8_t> ReadFar(std::size_t wanted, int timeoutMs)
    {
        std::vector<std::uint8_t> out;
        auto start = Clock::now();
        while (out.size() < wanted && MillisSince(start) < timeoutMs) {
            pollfd p{m_far, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            std::uint8_t buf[4096];
            ssize_t n = ::read(m_far, buf, sizeof buf);
            if (n > 0)
                out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    TempDevice m_device;
    std::unique_ptr<SocatPair> m_pair;
    int m_far = -1;
};

} // namespace

TEST_F(SerialPortTest, ConfigureSetsSpeedAndFramingAsReadBackFromTheLine)
{
    SerialPort port;
    ASSERT_TRUE(port.OpenPath(A())) << port.LastError();
    ASSERT_TRUE(port.Configure({9600, 8, SerialParity::None, 1})) << port.LastError();
    struct Case {
        const char* name;
        SerialLineSettings settings;
        bool accepted;
        speed_t speed; // as read back (the previous row's when refused)
        tcflag_t size;
        tcflag_t parity;
        tcflag_t stop;
    };
    const Case cases[] = {
        {"300 8N1", {300, 8, SerialParity::None, 1}, true, B300, CS8, 0, 0},
        {"19200 7E1", {19200, 7, SerialParity::Even, 1}, true, B19200, CS7, PARENB, 0},
        {"115200 8O2",
         {115200, 8, SerialParity::Odd, 2},
         true,
         B115200,
         CS8,
         PARENB | PARODD,
         CSTOPB},
        {"unlisted rate",
         {14400, 8, SerialParity::None, 1},
         false,
         B115200,
         CS8,
         PARENB | PARODD,
         CSTOPB},
        {"six data bits",
         {9600, 6, SerialParity::None, 1},
         false,
         B115200,
         CS8,
         PARENB | PARODD,
         CSTOPB},
        {"three stop bits",
         {9600, 8, SerialParity::None, 3},
         false,
         B115200,
         CS8,
         PARENB | PARODD,
         CSTOPB},
        {"600 7N2", {600, 7, SerialParity::None, 2}, true, B600, CS7, 0, CSTOPB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(port.Configure(c.settings), c.accepted);
        // The line keeps speed and stop bits; the framing is checked on what was asked of it.
        termios line{};
        ASSERT_EQ(::tcgetattr(port.Fd(), &line), 0);
        EXPECT_EQ(::cfgetispeed(&line), c.speed);
        EXPECT_EQ(::cfgetospeed(&line), c.speed);
        EXPECT_EQ(line.c_cflag & CSTOPB, c.stop);
        termios tio = line;
        if (!c.accepted) {
            EXPECT_FALSE(FillSerialTermios(c.settings, tio));
            continue;
        }
        ASSERT_TRUE(FillSerialTermios(c.settings, tio));
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD), c.parity);
        EXPECT_EQ(tio.c_cflag & CSTOPB, c.stop);
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    }
}

TEST_F(SerialPortTest, DeviceIsNotSharedWithinOrAcrossProcessesUntilClosed)
{
    SerialPort first;
    ASSERT_TRUE(first.OpenPath(A())) << first.LastError();

    // The same device under its own name (the link's target) counts as the same device.
    SerialPort second;
    EXPECT_FALSE(second.OpenPath(std::filesystem::read_symlink(A())));
    EXPECT_NE(second.LastError().find("busy"), std::string::npos) << second.LastError();

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SerialPort other;
        ::_exit(other.OpenPath(A()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process opened it";

    first.Close();
    EXPECT_TRUE(second.OpenPath(A())) << second.LastError();
}

// A character's time and the gap of 3.5 characters that ends a frame are rounded up to the whole
// microsecond and millisecond, so that a frame is never cut short: at a high rate the gap is
// 1 ms, never 0. A rate of 0 has no character time.
TEST_F(SerialPortTest, TheGapIsThreeAndAHalfCharactersRoundedUp)
{
    SerialPort port;
    ASSERT_TRUE(port.OpenPath(A())) << port.LastError();
    port.SetMinimumGap(0);
    struct Case {
        const char* name;
        SerialLineSettings settings;
        int characterMicros;
        int gapMs; // 0: not a rate the line takes
    } cases[] = {
        {"300 8N1", {300, 8, SerialParity::None, 1}, 33334, 117},
        {"600 8E2, a whole millisecond", {600, 8, SerialParity::Even, 2}, 20000, 70},
        {"1200 8N1", {1200, 8, SerialParity::None, 1}, 8334, 30},
        {"9600 8N1", {9600, 8, SerialParity::None, 1}, 1042, 4},
        {"19200 7E1", {19200, 7, SerialParity::Even, 1}, 521, 2},
        {"38400 8N1", {38400, 8, SerialParity::None, 1}, 261, 1},
        {"57600 8O2", {57600, 8, SerialParity::Odd, 2}, 209, 1},
        {"115200 7N1", {115200, 7, SerialParity::None, 1}, 79, 1},
        {"rate 0", {0, 8, SerialParity::None, 1}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SerialCharacterMicros(c.settings), c.characterMicros);
        if (c.gapMs == 0)
            continue;
        ASSERT_TRUE(port.Configure(c.settings)) << port.LastError();
        EXPECT_EQ(port.Gap(), c.gapMs);
    }
}

TEST_F(SerialPortTest, ReadEndsAtAPauseLongerThanTheGapOnly)
{
    SerialPort port;
    ASSERT_TRUE(port.OpenPath(A())) << port.LastError();
    struct Case {
        const char* name;
        int pauseMs; // between two bursts of 3 bytes
        int gapMs;
        std::size_t firstChunk;
    };
    // The gap that joins is long: on a busy machine the writer's short pause may take far longer.
    const Case cases[] = {
        {"pause within the gap joins the bursts", 20, 1500, 6},
        {"pause beyond the gap splits them", 150, 30, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread writer([&] {
            WriteFar({1, 2, 3});
            std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
            WriteFar({4, 5, 6});
        });
        std::uint8_t buf[100];
        port.SetMinimumGap(c.gapMs);
        long n = port.Read(buf, 2000, nullptr);
        writer.join();
        EXPECT_EQ(n, static_cast<long>(c.firstChunk));
        if (n == 3) {
            EXPECT_EQ(port.Read(buf, 2000, nullptr), 3);
        }
    }
}

TEST_F(SerialPortTest, ReadGivesNothingAfterTheFirstWaitOrAtOnceWhenStopped)
{
    SerialPort port;
    ASSERT_TRUE(port.OpenPath(A())) << port.LastError();
    std::uint8_t buf[16];
    auto start = Clock::now();
    EXPECT_EQ(port.Read(buf, 200, nullptr), 0);
    EXPECT_GE(MillisSince(start), 190);

    WakeFd stop;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.Set();
    });
    start = Clock::now();
    EXPECT_EQ(port.Read(buf, 10000, &stop), 0);
    setter.join();
    EXPECT_LT(MillisSince(start), 5000);
}

TEST_F(SerialPortTest, WriteDeliversEveryByteOfALongReply)
{
    SerialPort port;
    ASSERT_TRUE(port.OpenPath(A())) << port.LastError();
    std::vector<std::uint8_t> bytes(20000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> received;
    std::thread reader([&] { received = ReadFar(bytes.size(), 10000); });
    EXPECT_TRUE(port.Write(bytes, 10000)) << port.LastError();
    reader.join();
    EXPECT_EQ(received, bytes);
}

TEST(SerialPortNames, PortNamesMapToTheProfilesSerialKeysOnly)
{
    TempDevice device;
    auto ini = device.Root() / "device.ini";
    std::ofstream(ini) << "[serial]\nCOM1 = /dev/ttyS0\nCOM3 = "
                       << (device.Root() / "tty3").string() << "\nCOM4 = /dev/ttyS3\n";
    ASSERT_TRUE(DeviceProfile::Instance().Load(ini));
    struct Case {
        const char* name;
        std::string expected; // empty: no such port
    };
    const Case cases[] = {
        {"COM1:", "/dev/ttyS0"}, {"COM2:", ""}, {"COM3:", (device.Root() / "tty3").string()},
        {"COM4:", ""},           {"COM1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = SerialPort::DevicePathOf(c.name);
        EXPECT_EQ(path ? path->string() : std::string(), c.expected);
    }
    SerialPort port;
    EXPECT_FALSE(port.Open("COM2:"));
    EXPECT_NE(port.LastError().find("COM2:"), std::string::npos);
    DeviceProfile::Instance().Clear();
}

TEST_F(SerialPortTest, PseudoTerminalReportsAReadyPeerAndKeepsCtsFlowAndSpeed)
{
    SerialPort port;
    SerialModemLines lines;
    SerialLineSettings read;
    EXPECT_FALSE(port.ReadModemLines(lines));
    EXPECT_FALSE(port.ReadSettings(read));
    ASSERT_TRUE(port.OpenPath(A())) << port.LastError();
    // A pseudo-terminal has no modem lines: it reads as a peer that is ready, with ring and
    // carrier off, every time.
    for (int i = 0; i < 2; ++i) {
        lines = {false, false, true, true};
        ASSERT_TRUE(port.ReadModemLines(lines)) << port.LastError();
        EXPECT_TRUE(lines.cts && lines.dsr);
        EXPECT_FALSE(lines.ring || lines.carrier);
    }
    // Flow control is kept in the settings; with no CTS or DSR to pause on, writes go out.
    const SerialLineSettings asked[] = {{300, 8, SerialParity::None, 1, true, true},
                                        {2400, 8, SerialParity::None, 2, true, false},
                                        {115200, 8, SerialParity::None, 1, false, false}};
    const std::vector<std::uint8_t> bytes(600, 'p');
    for (const auto& s : asked) {
        SCOPED_TRACE(s.baud);
        ASSERT_TRUE(port.Configure(s)) << port.LastError();
        ASSERT_TRUE(port.ReadSettings(read)) << port.LastError();
        EXPECT_EQ(read, s);
        std::vector<std::uint8_t> received;
        std::thread reader([&] { received = ReadFar(bytes.size(), 10000); });
        EXPECT_TRUE(port.Write(bytes, 5000)) << port.LastError();
        reader.join();
        EXPECT_EQ(received, bytes);
    }
}

TEST_F(SerialPortTest, WriteCountsTheBytesTheLineTookWhenItTimesOut)
{
    SerialPort port;
    ASSERT_TRUE(port.OpenPath(A())) << port.LastError();
    // Nobody reads the far end: the line's queues fill and the write gives up at its time-out,
    // telling how much went out before.
    std::vector<std::uint8_t> bytes(1 << 20, 'x');
    std::size_t written = bytes.size() + 1;
    EXPECT_FALSE(port.Write(bytes, 200, written));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, bytes.size());
    std::vector<std::uint8_t> received = ReadFar(written, 5000);
    EXPECT_EQ(received.size(), written);
}

TEST_F(SerialPortTest, StopEndsAWriteThatWaitsForTheLine)
{
    SerialPort port;
    ASSERT_TRUE(port.OpenPath(A())) << port.LastError();
    ASSERT_TRUE(port.Configure({300, 8, SerialParity::None, 1, true, true})) << port.LastError();
    // Nobody reads the far end: the write waits for room that never comes, far within its
    // time-out, until the stop (set before the write starts, or from another thread).
    std::vector<std::uint8_t> bytes(1 << 20, 'x');
    for (bool setFirst : {true, false}) {
        SCOPED_TRACE(setFirst ? "stop set before" : "stop set by another thread");
        WakeFd stop;
        ASSERT_TRUE(stop.Valid());
        if (setFirst)
            stop.Set();
        std::thread setter([&] {
            if (!setFirst)
                stop.Set();
        });
        const auto start = Clock::now();
        std::size_t written = 0;
        EXPECT_FALSE(port.Write(bytes, 60000, written, &stop));
        const long long tookMs = MillisSince(start);
        setter.join();
        // Half the write's time-out.
        EXPECT_LT(tookMs, 30000);
        EXPECT_NE(port.LastError().find("stopped"), std::string::npos) << port.LastError();
        EXPECT_LT(written, bytes.size());
        // What the line took is what arrives, and nothing else.
        EXPECT_EQ(ReadFar(written, 5000).size(), written);
    }
}
