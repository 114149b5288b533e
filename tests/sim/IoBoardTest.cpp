/*
 * Drives a simulated I/O board over an in-process CAN bus as a controller would, and checks its
 * frames, log, parameter file and serial channels. StartBoard sets up fresh ports and a board and
 * normally waits for the board's introduction, so a test begins with that behind it. Command sends
 * to the board; Collect and Next take frames off the bus and record them in m_frames, so a frame
 * that was skipped while waiting is found only there. ReadParameter also serves as a fence: the
 * board handles frames in order, so once the reply is in, earlier commands have taken effect.
 */
#include "sim/ioboard/IoBoard.h"

#include "platform/can/InProcessCanBus.h"
#include "sim/ioboard/LineFraming.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <set>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The data array has a fixed size, so only the first length bytes belong to the frame.
Bytes Payload(const CanMessage& msg)
{
    return Bytes(msg.data.begin(), msg.data.begin() + msg.length);
}

// Reads four bytes, lowest first: 34 12 00 00 gives 0x1234. The cast before the shift keeps a top
// byte of 0x80 or more out of the sign bit.
std::uint32_t U32(const CanMessage& msg, int at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(msg.data[static_cast<std::size_t>(at + i)]) << (8 * i);
    return v;
}

// The board on an in-process bus, seen from a controller port on the same bus.
class IoBoardTest : public ::testing::Test {
protected:
    void StartBoard(bool withPtys = false, bool awaitVersions = true,
                    const std::filesystem::path& memoryFile = {})
    {
        // The old board holds a reference to its port, so it must be gone before m_boardPort is
        // replaced further down.
        m_board.reset();
        // The controller joins and opens before the board starts; otherwise it could miss the
        // introduction frames.
        m_controller = m_bus.Join();
        ASSERT_TRUE(m_controller->Open());
        m_boardPort = m_bus.Join();
        IoBoard::Options options;
        options.logFile = m_device.Root() / "ioboard.log";
        if (withPtys)
            options.ptyDir = m_device.Root();
        options.periodMs = 100;
        options.memoryFile = memoryFile;
        m_board = std::make_unique<IoBoard>(*m_boardPort, options);
        // The sink is set before Start so that early notes are caught, and it locks because the
        // board may call it while the test reads m_notes.
        m_board->SetNoteSink([this](const std::string& text) {
            std::scoped_lock lock(m_notesLock);
            m_notes.push_back(text);
        });
        std::string error;
        // Loaded before Start, so the first parameter read already sees the stored values.
        ASSERT_TRUE(m_board->LoadMemory(error)) << error;
        ASSERT_TRUE(m_board->Start(error)) << error;
        CanMessage versions;
        if (awaitVersions) {
            ASSERT_TRUE(Next(8, versions));
        }
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, m_notes and its lock before m_board. Stopping
        // here ends the board's work while the note sink can still use them.
        if (m_board)
            m_board->Stop();
    }

    // Returns void because the ASSERT macros need that. A CAN frame carries at most 8 data bytes,
    // so data must not be longer.
    void Command(std::uint32_t number, const Bytes& data)
    {
        CanMessage msg;
        msg.id = IoBoard::COMMAND_ID_BASE + number;
        msg.extended = true;
        msg.length = static_cast<std::uint8_t>(data.size());
        std::copy(data.begin(), data.end(), msg.data.begin());
        ASSERT_TRUE(m_controller->Send(msg));
    }

    // Board frames until done says enough or timeoutMs passed; false on time-out.
    bool Collect(const std::function<bool(const CanMessage&)>& done, int timeoutMs = 10000)
    {
        // Waits in slices of 50 ms, so the deadline is noticed even on a silent bus. The frame
        // that satisfies done is recorded as well; later ones stay queued for the next call.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            CanMessage msg;
            if (m_controller->Receive(msg, 50, m_never) != CanReceive::Frame)
                continue;
            // The upper 16 bits of the id mark the sender as the board, the lower 16 are the
            // message number.
            EXPECT_EQ(msg.id & 0xFFFF0000, IoBoard::BOARD_ID_BASE);
            m_frames.push_back(msg);
            if (done(msg))
                return true;
        }
        return false;
    }
    // The next board frame with this number.
    bool Next(std::uint32_t number, CanMessage& out, int timeoutMs = 10000)
    {
        return Collect(
            [&](const CanMessage& m) {
                if ((m.id & 0xFFFF) != number)
                    return false;
                out = m;
                return true;
            },
            timeoutMs);
    }
    std::uint32_t ReadParameter(std::uint32_t index)
    {
        // The index goes out low byte first, so 70 becomes 70, 0, 0, 0. The reply repeats the
        // index in its first four bytes and has the value in the last four.
        Command(81,
                {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), 0, 0});
        CanMessage reply;
        EXPECT_TRUE(Next(82, reply));
        EXPECT_EQ(reply.length, 8);
        EXPECT_EQ(U32(reply, 0), index);
        return U32(reply, 4);
    }

    TempDevice m_device;
    InProcessCanBus m_bus;
    // Receive wants a wake object; this one is not signalled here, so a wait ends with a frame or
    // its time-out.
    WakeFd m_never;
    std::unique_ptr<CanPort> m_controller;
    // Declared before m_board so that it outlives the board that refers to it.
    std::unique_ptr<CanPort> m_boardPort;
    std::unique_ptr<IoBoard> m_board;
    std::vector<CanMessage> m_frames;
    std::mutex m_notesLock;
    std::vector<std::string> m_notes;
};

TEST_F(IoBoardTest, EchoesKeepAlivesAndIntroducesItselfToAStartingController)
{
    StartBoard();
    // Its versions once at start.
    ASSERT_EQ(m_frames.size(), 2u);
    // Both frames were recorded while StartBoard waited for message 8, the last of the
    // introduction.
    EXPECT_EQ(m_frames[0].id, IoBoard::BOARD_ID_BASE + 5);
    EXPECT_EQ(Payload(m_frames[0]), (Bytes{0x42, 0x00, 2, 15}));
    EXPECT_EQ(m_frames[1].id, IoBoard::BOARD_ID_BASE + 8);
    EXPECT_EQ(m_frames[1].data[2], 1);
    EXPECT_EQ(m_frames[1].data[3], 3);
    CanMessage msg;

    Command(0, {7, 0, 0, 0, 0x52});
    ASSERT_TRUE(Next(0, msg));
    EXPECT_EQ(Payload(msg), (Bytes{7, 0, 0, 0, 0x52}));
    // The first keep-alive of a controller (mode 0x20) brings the versions again: a controller
    // started after the board still learns them.
    m_frames.clear();
    Command(0, {0, 0, 0, 0, 0x20});
    ASSERT_TRUE(Next(8, msg));
    // A multiset, since a plain set would hide a keep-alive that was echoed twice.
    std::multiset<std::uint32_t> seen;
    for (const auto& f : m_frames)
        seen.insert(f.id & 0xFFFF);
    EXPECT_EQ(seen.count(0), 1u);
    EXPECT_EQ(seen.count(5), 1u);
}

TEST_F(IoBoardTest, IsOnTheBusOnceStartReturns)
{
    // A controller started right after the board: its first frames reach the board.
    StartBoard(false, false);
    // Five writes to one parameter: the final value 4 shows that the last one arrived and the log
    // shows that the first did. StartBoard did not wait for the versions, as that wait could hide
    // a board that joins late.
    for (std::uint8_t i = 0; i < 5; ++i)
        Command(80, {70, 0, 0, 0, i, 0, 0, 0});
    EXPECT_EQ(ReadParameter(70), 4u);
    const auto lines = m_board->LogLines();
    // At least five, because the parameter read used as a fence is logged too.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "rx 80 4600000000000000");
    EXPECT_EQ(lines[4], "rx 80 4600000004000000");
}

TEST_F(IoBoardTest, SendsEveryInputEachPeriodFromTheSetState)
{
    StartBoard();
    std::string error;
    for (const char* line :
         {"lock 1", "di 0x0123 0x45", "ai 130 -5", "ai 200 0x00800000", "ai 700 0xFF7FF000"})
        ASSERT_TRUE(m_board->Command(line, error)) << line << ": " << error;
    // Among these are a value beyond 16 bits (0x10000), an odd number of hex digits, nine data
    // bytes where a frame holds eight, and a surplus argument.
    for (const char* bad :
         {"lock 2", "di 1", "di 0x10000 0", "ai 135 1", "ai 100 x", "param 20 abc", "send 5 123",
          "send 5 001122334455667788", "unknown 1", "lock 1 1"})
        EXPECT_FALSE(m_board->Command(bad, error)) << bad;

    // A whole round after the change, from one message 51 (the first of a round) to the next;
    // the round under way may still show the state before.
    CanMessage msg;
    ASSERT_TRUE(Next(51, msg));
    ASSERT_TRUE(Next(51, msg));
    // Drops the 51 that opened this round. The one that ends the next wait takes its place in the
    // map, so the set is still complete.
    m_frames.clear();
    ASSERT_TRUE(Next(51, msg));
    std::map<std::uint32_t, CanMessage> round;
    for (const auto& f : m_frames)
        round[f.id & 0xFFFF] = f;
    std::set<std::uint32_t> numbers;
    for (const auto& [n, f] : round)
        numbers.insert(n);
    EXPECT_EQ(numbers, (std::set<std::uint32_t>{51, 100, 110, 120, 130, 140, 150, 160, 170, 200,
                                                210, 500, 700, 701, 702}));
    EXPECT_EQ(Payload(round[51]), Bytes{1});
    // The first value is 16 bits wide, low byte first: 0x0123 is sent as 23 01.
    EXPECT_EQ(Payload(round[500]), (Bytes{0x23, 0x01, 0x45, 0x00}));
    // -5 travels as 0xFFFFFFFB and needs the signed cast to compare.
    EXPECT_EQ(static_cast<std::int32_t>(U32(round[130], 0)), -5);
    EXPECT_EQ(U32(round[200], 0), 0x00800000u);
    EXPECT_EQ(U32(round[700], 0), 0xFF7FF000u);
    EXPECT_EQ(U32(round[100], 0), 1154273u); // 4 mA at rest
    EXPECT_EQ(round[701].length, 6);

    // A frame of any number on demand.
    ASSERT_TRUE(m_board->Command("send 48 0102", error)) << error;
    ASSERT_TRUE(Next(48, msg));
    EXPECT_EQ(Payload(msg), (Bytes{1, 2}));
}

TEST_F(IoBoardTest, KeepsParametersAndAnswersWithNoneByDefault)
{
    StartBoard();
    // Without a marker in 20 the board fills in no defaults: 22 reads 0 here, but 4.0 once 20 is
    // set to 1.0.
    EXPECT_EQ(ReadParameter(20), 0u);
    EXPECT_EQ(ReadParameter(21), 0u);
    EXPECT_EQ(ReadParameter(22), 0u);
    Command(80, {70, 0, 0, 0, 0x34, 0x12, 0, 0});
    EXPECT_EQ(ReadParameter(70), 0x1234u);
}

TEST_F(IoBoardTest, KeepsItsParametersInTheMemoryFileOverARestart)
{
    const std::filesystem::path memory = m_device.Root() / "ioboard-memory";
    StartBoard(false, true, memory);
    Command(80, {70, 0, 0, 0, 0x34, 0x12, 0, 0});
    EXPECT_EQ(ReadParameter(70), 0x1234u);
    // Kept while the board runs, so that a board that is killed loses at most the last moment.
    auto kept = [&memory] {
        // Opened anew on each try, because the board writes the file while the test polls it.
        std::ifstream in(memory);
        std::string line;
        while (std::getline(in, line))
            if (line == "70 0x00001234")
                return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil(kept, std::chrono::seconds(10)));
    // Nothing waits for 71 to reach the file. It must be there once StartBoard has destroyed the
    // old board, which covers the save at shutdown.
    Command(80, {71, 0, 0, 0, 0x78, 0x56, 0, 0});
    EXPECT_EQ(ReadParameter(71), 0x5678u);

    StartBoard(false, true, memory);
    EXPECT_EQ(ReadParameter(70), 0x1234u);
    EXPECT_EQ(ReadParameter(71), 0x5678u);
    EXPECT_EQ(ReadParameter(20), 0u);
}

TEST_F(IoBoardTest, AMarkedBlockIsCompletedWithDefaultsAndCarriesItsChecksum)
{
    std::string error;
    struct Case {
        std::vector<const char*> lines;
        float in0Low;
    };
    // The second case sets 22 itself, and that value must survive while the rest of the block gets
    // defaults.
    const Case cases[] = {{{"param 20 1.0"}, 4.0f}, {{"param 20 1.0", "param 22 3.9"}, 3.9f}};
    for (const auto& c : cases) {
        // Does nothing on the first pass. Later it stops the previous board; the new one has no
        // memory file, so no parameter carries over.
        TearDown();
        m_frames.clear();
        StartBoard();
        for (const char* line : c.lines)
            ASSERT_TRUE(m_board->Command(line, error)) << error;
        // Read as the controller does: 20, then 22..53, then 21.
        Bytes block;
        auto put = [&block](std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                block.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        std::uint32_t marker = ReadParameter(20);
        EXPECT_EQ(std::bit_cast<float>(marker), 1.0f);
        put(marker);
        // Parameter 21 holds the checksum itself, so its place in the block counts as zero when
        // the checksum is computed.
        put(0);
        std::vector<float> values;
        for (std::uint32_t i = 22; i <= 53; ++i) {
            std::uint32_t v = ReadParameter(i);
            values.push_back(std::bit_cast<float>(v));
            put(v);
        }
        // 34 parameters of 4 bytes: the marker, the zeroed checksum and 32 values.
        ASSERT_EQ(block.size(), 136u);
        EXPECT_EQ(ReadParameter(21), BoardCrc16(block, 1));
        // values[i] is parameter 22 + i, so values[8] is parameter 30 and values[31] is parameter
        // 53.
        EXPECT_EQ(values[0], c.in0Low);
        EXPECT_EQ(values[1], 4.0f);   // IInCalLow_1
        EXPECT_EQ(values[8], 20.0f);  // IInCalHigh_0
        EXPECT_EQ(values[16], 4.0f);  // IOutCalLow_0
        EXPECT_EQ(values[20], 20.0f); // IOutCalHigh_0
        EXPECT_EQ(values[24], -10.0f);
        EXPECT_EQ(values[25], -10.0f);
        EXPECT_EQ(values[26], 60.0f);
        EXPECT_EQ(values[27], 60.0f);
        EXPECT_EQ(values[28], -10.0f);
        EXPECT_EQ(values[31], 60.0f);
    }
    // A checksum set on its own is kept, so a wrong one can be offered.
    ASSERT_TRUE(m_board->Command("param 21 7", error)) << error;
    // A number without a decimal point is stored as an integer, whereas 1.0 above was stored as
    // the bits of a float.
    EXPECT_EQ(ReadParameter(21), 7u);
}

TEST_F(IoBoardTest, LogsTheControllersFramesAsNumberAndHex)
{
    StartBoard();
    Command(80, {0x14, 0, 0, 0, 0, 0, 0x80, 0x3f});
    Command(56, {1});
    // A frame without data still gets a log line, with the space after its number.
    Command(50, {});
    CanMessage msg;
    // The reply to this read shows that the frames before it have been handled, so the log can be
    // compared at once.
    Command(81, {10, 0, 0, 0});
    ASSERT_TRUE(Next(82, msg));
    std::vector<std::string> want = {"rx 80 140000000000803f", "rx 56 01", "rx 50 ",
                                     "rx 81 0a000000"};
    // An exact match: the board's own periodic frames must not appear in the log.
    EXPECT_EQ(m_board->LogLines(), want);
    m_board->Stop();
    std::ifstream file(m_device.Root() / "ioboard.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    EXPECT_EQ(lines, want);
}

// The line side of a channel, opened as a serial tool would.
class Line {
public:
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process, and
    // O_NONBLOCK keeps a read from hanging.
    explicit Line(const std::filesystem::path& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
    }
    ~Line()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    void Write(const Bytes& bytes)
    {
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Bytes until count arrived or timeoutMs of silence.
    Bytes Read(std::size_t count, int timeoutMs = 2000)
    {
        Bytes out;
        // The time-out starts again after each chunk. A chunk is kept whole, so the result can be
        // longer than count, and surplus bytes then fail the caller's comparison.
        while (out.size() < count) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            std::uint8_t buf[256];
            ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    int m_fd;
};

TEST_F(IoBoardTest, BridgesAnRtuChannelWithItsCrcBothWays)
{
    StartBoard(true);
    Command(90, {0, 5, 0, 1}); // channel 0: Modbus RTU, 9600 8N1
    CanMessage msg;
    // The settings take effect in the order frames arrive: a parameter read behind them is a fence.
    (void)ReadParameter(10);
    EXPECT_EQ(m_board->ChannelMode(0), IoBoard::LineMode::Rtu);
    Line line(m_device.Root() / "ch0");
    ASSERT_TRUE(line.Ok());

    // A good frame arrives bare on 611; a damaged one nowhere.
    line.Write({0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC5, 0x0B});
    // Half a second of silence on 611 is the expected result. The final wait below can then only
    // be met by the good frame.
    ASSERT_FALSE(Next(611, msg, 500));
    line.Write({0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B});
    ASSERT_TRUE(Next(611, msg));
    // The first byte counts the data bytes that follow; the two CRC bytes are not passed on.
    EXPECT_EQ(Payload(msg), (Bytes{6, 0x01, 0x03, 0x00, 0x00, 0x00, 0x02}));
    {
        std::scoped_lock lock(m_notesLock);
        ASSERT_FALSE(m_notes.empty());
        EXPECT_NE(m_notes[0].find("CRC mismatch"), std::string::npos) << m_notes[0];
    }

    // A 10-byte reply in two frames comes out on the line with its CRC.
    const Bytes reply = {0x01, 0x03, 0x08, 1, 2, 3, 4, 5, 6, 7};
    // The first frame gives the total length, 10, and has room for 7 bytes; the continuation
    // counts its own 3. With the 2 CRC bytes the line carries 12.
    Command(613, {10, 0x01, 0x03, 0x08, 1, 2, 3, 4});
    Command(614, {3, 5, 6, 7});
    EXPECT_EQ(line.Read(12), RtuEncode(reply));
    // A continuation without a first frame is nobody's.
    Command(614, {3, 5, 6, 7});
    // 300 ms without a byte shows that the previous message was closed and the stray part was
    // dropped.
    EXPECT_TRUE(line.Read(1, 300).empty());
}

TEST_F(IoBoardTest, BridgesAsciiAndPlainChannels)
{
    StartBoard(true);
    Command(90, {3, 5, 0, 2}); // channel 2: Modbus ASCII
    Command(90, {4, 5, 0, 2}); // channel 3: plain bytes
    (void)ReadParameter(10);
    EXPECT_EQ(m_board->ChannelMode(2), IoBoard::LineMode::Ascii);
    EXPECT_EQ(m_board->ChannelMode(3), IoBoard::LineMode::Plain);
    Line ch2(m_device.Root() / "ch2");
    Line ch3(m_device.Root() / "ch3");
    ASSERT_TRUE(ch2.Ok() && ch3.Ok());

    // FA is the LRC: 01 + 03 + 02 = 06, and its two's complement is FA.
    std::string text = ":010300000002FA\r\n";
    ch2.Write(Bytes(text.begin(), text.end()));
    CanMessage msg;
    ASSERT_TRUE(Next(621, msg));
    EXPECT_EQ(Payload(msg), (Bytes{6, 0x01, 0x03, 0x00, 0x00, 0x00, 0x02}));
    // Sending the same six bytes back must rebuild the identical text, with colon, LRC and line
    // end added by the board.
    Command(623, {6, 0x01, 0x03, 0x00, 0x00, 0x00, 0x02});
    EXPECT_EQ(ch2.Read(text.size()), Bytes(text.begin(), text.end()));

    // A plain channel has no count byte, so all 8 bytes of a frame are data and the ninth
    // character needs a second frame.
    Command(914, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    Command(914, {'i'});
    EXPECT_EQ(ch3.Read(9), (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}));
}

} // namespace
