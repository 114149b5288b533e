// Long runs of the three slave endpoints against frames no master should send: random frames by
// the ten thousand, idle and vanishing clients. Every endpoint must keep serving, answer exactly
// the valid requests meant for it, and change no variable that no valid write asked for.
#include "core/Checksums.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/CModbusSlaveCan.h"
#include "fieldio/CModbusSlaveSerial.h"
#include "fieldio/CModbusSlaveTcp.h"
#include "fieldio/CanChannels.h"
#include "fieldio/CanIoBoard.h"
#include "fieldio/CanSend.h"
#include "platform/DeviceProfile.h"
#include "tests/fieldio/ModbusTestFrames.h"
#include "tests/support/SocatPair.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace modbus_test;
using Clock = std::chrono::steady_clock;

constexpr int RANDOM_FRAMES = 10000;
constexpr std::uint8_t OWN_UNIT = 7;

// Every variable value: the blocks of all classes.
Bytes VariableImage()
{
    Bytes image;
    for (char c : {'A', 'B', 'E', 'N', 'P', 'Z'}) {
        auto block = VarBlock(c);
        image.insert(image.end(), block.begin(), block.end());
    }
    return image;
}

// A unit that is neither the slave's nor broadcast.
std::uint8_t ForeignUnit(std::mt19937& rng)
{
    std::uint8_t unit;
    do {
        unit = static_cast<std::uint8_t>(rng());
    } while (unit == 0 || unit == OWN_UNIT);
    return unit;
}

Bytes RandomBytes(std::mt19937& rng, std::size_t count)
{
    Bytes out(count);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// A PDU body (function onward) of a random function that writes nothing, with random fields.
Bytes RandomNonWritingPdu(std::mt19937& rng)
{
    std::uint8_t function;
    do {
        function = static_cast<std::uint8_t>(rng());
    } while ((function & ~0x40) == 5 || (function & ~0x40) == 6 || (function & ~0x40) == 15 ||
             (function & ~0x40) == 16);
    // The reads are the common case, and they should mostly hit the table.
    if (rng() % 2 == 0) {
        function = static_cast<std::uint8_t>((rng() % 4 + 1) | (rng() % 2 ? 0x40 : 0));
        const std::uint16_t start =
            static_cast<std::uint16_t>(rng() % 2 ? 20000 + rng() % 3000 : rng() % 65536);
        const std::uint16_t count = static_cast<std::uint16_t>(rng() % 140);
        return {function, static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start),
                static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    }
    Bytes pdu = RandomBytes(rng, rng() % 12);
    pdu.insert(pdu.begin(), function);
    return pdu;
}

// ---- TCP ----

class TcpClient {
public:
    explicit TcpClient(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        int one = 1;
        (void)::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~TcpClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool Connected() const { return m_connected; }
    bool Send(const Bytes& bytes)
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // One reply frame (its header tells its length), or empty after timeoutMs or on close.
    Bytes ReceiveFrame(int timeoutMs)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            if (m_in.size() >= 6) {
                const std::size_t whole = 6 + (m_in[4] << 8 | m_in[5]);
                if (m_in.size() >= whole) {
                    Bytes frame(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(whole));
                    m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(whole));
                    return frame;
                }
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            std::uint8_t buf[2048];
            ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return {};
            m_in.insert(m_in.end(), buf, buf + n);
        }
        return {};
    }
    std::size_t Unread() const { return m_in.size(); }

private:
    int m_fd = -1;
    bool m_connected = false;
    Bytes m_in;
};

Bytes TcpFrame(std::uint16_t tid, std::uint16_t protocol, std::uint8_t unit, const Bytes& pdu)
{
    const std::size_t length = pdu.size() + 1;
    Bytes frame = {static_cast<std::uint8_t>(tid >> 8),
                   static_cast<std::uint8_t>(tid),
                   static_cast<std::uint8_t>(protocol >> 8),
                   static_cast<std::uint8_t>(protocol),
                   static_cast<std::uint8_t>(length >> 8),
                   static_cast<std::uint8_t>(length),
                   unit};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

bool ReadAnswered(TcpClient& client, std::uint16_t tid)
{
    if (!client.Send(TcpFrame(tid, 0, OWN_UNIT, Hex("03 2A F2 00 02"))))
        return false;
    Bytes reply = client.ReceiveFrame(3000);
    return reply.size() == 13 && (reply[0] << 8 | reply[1]) == tid && reply[7] == 3;
}

class TcpEndurance : public ::testing::Test {
protected:
    TcpEndurance()
    {
        ResetAllVarsToDefault();
        auto ini = m_device.Root() / "device.ini";
        std::ofstream(ini) << "[ports]\nmodbus_tcp = 0\n";
        EXPECT_TRUE(DeviceProfile::Instance().Load(ini));
        SetU16(Var::InterfaceModbusTcpIp, 1);
        SetU16(Var::ModbusTcpID, OWN_UNIT);
        EXPECT_TRUE(m_slave.Start());
        for (int i = 0; i < 500 && !m_slave.IsListening(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m_port = m_slave.ListeningPort();
    }
    ~TcpEndurance() override
    {
        m_slave.Stop();
        DeviceProfile::Instance().Clear();
    }

    TempDevice m_device;
    CModbusSlaveTcp m_slave{502, "Modbus (TCP/IP)"};
    int m_port = 0;
};

} // namespace

// 60 idle clients (some halfway through a frame), one busy client sending 10,000 random frames,
// and clients that connect, send part of a frame and vanish, all at once. The busy client gets
// exactly one well-formed reply per frame meant for the slave, in order, and nothing else.
TEST_F(TcpEndurance, BusyClientAmongIdleAndVanishingOnesGetsExactlyItsRepliesAndNothingIsWritten)
{
    ASSERT_NE(m_port, 0);
    const Bytes before = VariableImage();
    std::mt19937 rng(14);
    std::vector<std::unique_ptr<TcpClient>> idle;
    for (int i = 0; i < 60; ++i) {
        idle.push_back(std::make_unique<TcpClient>(m_port));
        ASSERT_TRUE(idle.back()->Connected());
        if (i % 3 == 0) { // a header without its body, left hanging
            ASSERT_TRUE(idle.back()->Send(Hex("00 01 00 00 00 06 07")));
        }
    }

    // Clients that connect, send part of a write request and vanish, until the end of the test
    // (also when an assertion ends it early).
    struct Vanishing {
        std::atomic<bool> done{false};
        std::thread thread;
        ~Vanishing()
        {
            done = true;
            if (thread.joinable())
                thread.join();
        }
    } vanishing;
    vanishing.thread = std::thread([&done = vanishing.done, port = m_port] {
        std::mt19937 local(15);
        const Bytes frame = TcpFrame(1, 0, OWN_UNIT, Hex("10 05 18 00 01 02 00 01"));
        while (!done) {
            TcpClient c(port);
            (void)c.Send(Bytes(frame.begin(), frame.begin() + 1 + local() % (frame.size() - 1)));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    TcpClient busy(m_port);
    ASSERT_TRUE(busy.Connected());
    int answered = 0;
    for (int i = 0; i < RANDOM_FRAMES; ++i) {
        const auto tid = static_cast<std::uint16_t>(i);
        const int kind = static_cast<int>(rng() % 8);
        if (kind == 0) {
            // Announces more than the slave takes: read and dropped, body and all.
            const Bytes body = RandomBytes(rng, 1001 + rng() % 300);
            Bytes frame = {static_cast<std::uint8_t>(tid >> 8),
                           static_cast<std::uint8_t>(tid),
                           0,
                           0,
                           static_cast<std::uint8_t>(body.size() >> 8),
                           static_cast<std::uint8_t>(body.size())};
            frame.insert(frame.end(), body.begin(), body.end());
            ASSERT_TRUE(busy.Send(frame));
        } else if (kind == 1) {
            // Any function, even a write, to a unit that is not the slave's.
            ASSERT_TRUE(
                busy.Send(TcpFrame(tid, 0, ForeignUnit(rng), RandomBytes(rng, rng() % 20))));
        } else if (kind == 2) {
            ASSERT_TRUE(busy.Send(TcpFrame(tid, 0, OWN_UNIT, {}))); // length 1: no function
        } else {
            const std::uint8_t unit = kind == 3 ? 0 : OWN_UNIT;
            ASSERT_TRUE(busy.Send(TcpFrame(tid, 0, unit, RandomNonWritingPdu(rng))));
            const Bytes reply = busy.ReceiveFrame(3000);
            ASSERT_GE(reply.size(), 9u) << "frame " << i << " not answered";
            ASSERT_EQ(reply[0] << 8 | reply[1], tid) << "a reply to a frame that asked for none";
            ASSERT_EQ(reply[6], unit);
            ++answered;
        }
    }
    vanishing.done = true;
    EXPECT_GT(answered, RANDOM_FRAMES / 2);
    // After the last unanswered frames nothing more arrives.
    EXPECT_TRUE(busy.ReceiveFrame(300).empty());
    EXPECT_EQ(busy.Unread(), 0u);
    EXPECT_TRUE(VariableImage() == before) << "a variable was written without a valid request";

    // The idle ones were never starved: each is served now (the hanging header's body first).
    for (std::size_t i = 0; i < idle.size(); ++i) {
        if (i % 3 == 0) {
            ASSERT_TRUE(idle[i]->Send(Hex("03 2A F2 00 02")));
            EXPECT_EQ(idle[i]->ReceiveFrame(3000).size(), 13u) << "idle client " << i;
        }
        EXPECT_TRUE(ReadAnswered(*idle[i], 0x4242)) << "idle client " << i;
    }
}

// ---- serial, over a socat pty pair ----

namespace {

class SerialEndurance : public ::testing::TestWithParam<int> {
protected:
    SerialEndurance()
    {
        ResetAllVarsToDefault();
        auto ini = m_device.Root() / "device.ini";
        std::ofstream(ini) << "[serial]\nCOM3 = " << (m_device.Root() / "com3").string() << "\n";
        EXPECT_TRUE(DeviceProfile::Instance().Load(ini));
        m_pair = std::make_unique<SocatPair>(m_device.Root() / "com3", m_device.Root() / "master");
        EXPECT_TRUE(m_pair->Ready());
        m_master = ::open((m_device.Root() / "master").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(m_master, 0);
        PortDrivers drivers;
        drivers.modbusSerial[1] = &m_slave;
        InstallPortDrivers(drivers);
    }
    ~SerialEndurance() override
    {
        m_slave.Shutdown();
        InstallPortDrivers({});
        if (m_master >= 0)
            ::close(m_master);
        DeviceProfile::Instance().Clear();
        CanMessage msg;
        std::size_t queued;
        while (ProcessCanSendQueue().Pop(msg, queued)) {
        }
    }
    // What the slave wrote within ms.
    Bytes Written(int ms)
    {
        Bytes out;
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            std::uint8_t buf[512];
            ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0)
                out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    TempDevice m_device;
    std::unique_ptr<SocatPair> m_pair;
    int m_master = -1;
    CModbusSlaveSerial m_slave;
};

} // namespace

// 10,000 random frames in bursts, none of them valid for the slave: a foreign unit, a broken CRC
// or LRC, a cut frame. Not one byte comes back, nothing changes, and a valid read after them is
// answered. Parameter: ComMode_5 (1 RTU, 2 ASCII).
TEST_P(SerialEndurance, RandomFramesGetNoReplyAndLeaveTheSlaveServing)
{
    const int mode = GetParam();
    SetU16(VarFamily::ComMode[5], static_cast<std::uint16_t>(mode));
    SetU16(VarFamily::ComBaudrate[5], 6); // 115200 baud: the 20 ms pause ends a burst
    SetU16(Var::ModbusID_5, OWN_UNIT);
    m_slave.Init(5, "COM3:", "Modbus (COM6 WinCE-3)");
    ASSERT_TRUE(m_slave.IsRunning());
    const Bytes before = VariableImage();
    std::mt19937 rng(static_cast<std::uint32_t>(mode));

    // kind 0: a foreign unit (even writing); 1: the slave's unit with a broken check; 2: the
    // slave's unit, cut short.
    auto makeFrame = [&](int kind) {
        Bytes pdu = kind == 0 ? RandomBytes(rng, rng() % 16) : RandomNonWritingPdu(rng);
        pdu.insert(pdu.begin(), kind == 0 ? ForeignUnit(rng) : OWN_UNIT);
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
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        // The pause ends the frame: an RTU burst arrives as one frame of garbage.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    };

    // Bursts stay below the receive buffer's size. An RTU burst starts with a foreign unit, so
    // that as one frame it is not the slave's; every 40th broken frame of the slave's unit goes
    // on its own instead.
    Bytes burst;
    for (int i = 0; i < RANDOM_FRAMES; ++i) {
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
    EXPECT_TRUE(Written(400).empty()) << "the slave wrote what no valid request asked for";
    EXPECT_TRUE(VariableImage() == before) << "a variable was written without a valid request";

    const Bytes read = Hex("07 03 2A F2 00 02");
    const Bytes request = mode == 1 ? Rtu(read) : Ascii(read);
    ASSERT_EQ(::write(m_master, request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    EXPECT_FALSE(Written(1000).empty()) << "the slave stopped serving";
}

INSTANTIATE_TEST_SUITE_P(RtuAndAscii, SerialEndurance, ::testing::Values(1, 2));

// ---- CAN channel ----

namespace {

void BoardSends(const Bytes& message)
{
    for (CanMessage msg : CanChannelFramedFrames(message, 611, 612)) {
        msg.id = 0x15090000u + (msg.id - CAN_IO_ID_BASE);
        CanChannelOnFrame(msg);
    }
}

// The count of messages the controller sent on port 0's channel within timeoutMs.
std::size_t ControllerMessages(int timeoutMs)
{
    std::size_t count = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        CanMessage msg;
        std::size_t queued;
        if (!ProcessCanSendQueue().Pop(msg, queued)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const std::uint32_t number = msg.id - CAN_IO_ID_BASE;
        if ((number == 613 || number == 614) && msg.data[0] == msg.length - 1)
            ++count;
    }
    return count;
}

} // namespace

// The board passes 10,000 random messages, none for the slave's unit; it sends nothing, changes
// nothing and still answers a read after them.
TEST(CanEndurance, RandomChannelMessagesGetNoReplyAndLeaveTheSlaveServing)
{
    TempDevice device;
    ResetAllVarsToDefault();
    SetU16(VarFamily::ComMode[0], 1);
    SetU16(Var::ModbusID_0, OWN_UNIT);
    (void)ControllerMessages(0);
    CModbusSlaveCan slave;
    slave.Init(0, "Modbus (COM1)");
    ASSERT_TRUE(slave.IsRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(CModbusSlaveCan::SETTLE_MS + 200));
    const Bytes before = VariableImage();

    std::mt19937 rng(3);
    for (int i = 0; i < RANDOM_FRAMES; ++i) {
        Bytes message = RandomBytes(rng, rng() % 64);
        if (!message.empty())
            message[0] = ForeignUnit(rng);
        else if (rng() % 2)
            message = {OWN_UNIT}; // a unit without a function
        BoardSends(message);
    }
    EXPECT_EQ(ControllerMessages(500), 0u) << "the slave sent what no valid request asked for";
    EXPECT_TRUE(VariableImage() == before) << "a variable was written without a valid request";

    BoardSends(Hex("07 03 2A F2 00 02"));
    EXPECT_EQ(ControllerMessages(1500), 1u) << "the slave stopped serving";
    SetU16(VarFamily::ComMode[0], 0);
    slave.Update();
}
