#include "net/rc/CRCServer.h"

#include "core/log/CountedLog.h"
#include "core/log/DiagnosticLog.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "net/rc/RcProtocol.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "tests/net/rc/FakeScreenAccess.h"
#include "tests/support/CountedLines.h"
#include "tests/support/FreePort.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A remote-display client on a plain socket.
class Client : public LoopbackClient {
public:
    using LoopbackClient::LoopbackClient;

    // Exactly n bytes within the deadline; fewer when the server closed or nothing came.
    Bytes Receive(std::size_t n, std::chrono::milliseconds deadline = WAIT_DEADLINE)
    {
        return LoopbackClient::Receive(n, static_cast<int>(deadline.count()));
    }
    // True when the server closed the connection (end of stream) within the deadline.
    bool ClosedByServer() { return ClosedWithin(static_cast<int>(WAIT_DEADLINE.count())); }
    // The opening with password; the response in two pieces when split. The sync byte, or -1.
    int Open(const std::string& password, bool split = false)
    {
        const Bytes challenge = Receive(16);
        if (challenge.size() != 16)
            return -1;
        std::array<std::uint8_t, 16> c{};
        std::copy(challenge.begin(), challenge.end(), c.begin());
        const auto response = RcEncryptChallenge(c, password);
        if (split) {
            Send(Bytes(response.begin(), response.begin() + 8));
            // Lets the first part leave as a segment of its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Send(Bytes(response.begin() + 8, response.end()));
        } else {
            Send(Bytes(response.begin(), response.end()));
        }
        const Bytes sync = Receive(1);
        if (sync.size() != 1)
            return -1;
        Send({0});
        return sync[0];
    }
    // One cycle of the screen sender up to its 0x01: the rectangles (x, y, w, h, encoding).
    struct Rect {
        int x, y, w, h, encoding;
    };
    std::vector<Rect> ReadCycle()
    {
        std::vector<Rect> rects;
        for (;;) {
            const Bytes type = Receive(1);
            if (type.size() != 1)
                return {};
            if (type[0] == 0x01)
                return rects;
            const Bytes head = Receive(15);
            if (head.size() != 15)
                return {};
            auto u16 = [&](std::size_t at) { return head[at] << 8 | head[at + 1]; };
            Rect r{u16(3), u16(5), u16(7), u16(9), head[14]};
            if (r.encoding == 0) {
                if (Receive(std::size_t(r.w) * r.h * 2).size() != std::size_t(r.w) * r.h * 2)
                    return {};
            } else {
                const Bytes count = Receive(6);
                if (count.size() != 6)
                    return {};
                const std::size_t n =
                    std::size_t(count[0]) << 24 | count[1] << 16 | count[2] << 8 | count[3];
                if (Receive(10 * n).size() != 10 * n)
                    return {};
            }
            rects.push_back(r);
        }
    }
};

int OpenDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

int Threads()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

class CRCServerTest : public ::testing::Test {
protected:
    CRCServerTest()
    {
        ResetAllVarsToDefault();
        auto ini = m_device.Root() / "device.ini";
        std::ofstream(ini) << "[net]\nlan1_address = 127.0.0.1\n";
        EXPECT_TRUE(DeviceProfile::Instance().Load(ini));
        SetU16(Var::RemoteControl, 1);
        SetU16(Var::RemoteControlInterface, 1);
        SetText(Var::RemoteControlPassword, "password");
        m_screen.Fill(0, 0, 640, 240, 0x001F);
        m_server.SetPort(FreeLoopbackPort());
    }
    ~CRCServerTest() override
    {
        m_server.Stop();
        DeviceProfile::Instance().Clear();
    }
    int StartServer()
    {
        EXPECT_TRUE(m_server.Start());
        EXPECT_TRUE(WaitUntil([&] { return m_server.ListeningPort() != 0; }));
        return m_server.ListeningPort();
    }
    static int LogLines(const std::string& text)
    {
        const int channel = LogChannel("RCServer");
        int count = 0;
        for (const LogEntry& e : LogSnapshot())
            count += e.channel == channel && e.text == text;
        return count;
    }
    // A minute on the program clock, so that the next client's lines go to the log at once.
    void NextMinute() { m_clock.Advance(CountedLog::INTERVAL_MS); }

    FakeClock m_clock{1700000000000};
    ScopedClock m_clockGuard{m_clock};
    TempDevice m_device;
    FakeScreenAccess m_screen{640, 240};
    CRCServer m_server{m_screen, 0};
};

} // namespace

TEST_F(CRCServerTest, ClientWithTheRightPasswordGetsTheScreenAndInjectsAsTheModeAllows)
{
    const int port = StartServer();
    Client client(port);
    ASSERT_TRUE(client.Connected());
    // The response in two TCP pieces is one response.
    const int sync = client.Open("password", true);
    ASSERT_GE(sync, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_server.IsServing(); }));

    const auto first = client.ReadCycle();
    ASSERT_EQ(first.size(), 100u);
    std::vector<int> covered(100, 0);
    for (const auto& r : first) {
        EXPECT_EQ(r.w, 64);
        EXPECT_EQ(r.h, 24);
        EXPECT_EQ(r.encoding, 2);
        ++covered[static_cast<std::size_t>(r.y / 24 * 10 + r.x / 64)];
    }
    EXPECT_EQ(covered, std::vector<int>(100, 1));

    // A change on the screen reaches the client as its band.
    m_screen.Fill(100, 30, 5, 2, 0xF800);
    const auto change = client.ReadCycle();
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0].x, 64);
    EXPECT_EQ(change[0].y, 30);
    EXPECT_EQ(change[0].h, 2);

    // Mode 1: the pointer (a repeated message once), no keys; 2: keys too.
    const Bytes click = {5, 1, 0x01, 0x3F, 0x00, 0x77}; // left at (319, 119)
    const Bytes key = {4, 0, 0x0D, 0};
    SetU16(Var::RemoteControlMode, 1);
    client.Send(Bytes{5, 0, 0x00, 0x0A, 0x00, 0x14}); // (10, 20), no button
    client.Send(Bytes{5, 0, 0x00, 0x0A, 0x00, 0x14});
    client.Send(key);
    client.Send(click);
    ASSERT_TRUE(WaitUntil([&] { return m_screen.Pointers().size() >= 2; }));
    SetU16(Var::RemoteControlMode, 2);
    client.Send(Bytes{4, 1, 0x41, 0});
    ASSERT_TRUE(WaitUntil([&] { return !m_screen.Keys().empty(); }));
    const auto pointers = m_screen.Pointers();
    ASSERT_EQ(pointers.size(), 2u);
    EXPECT_EQ(pointers[0].x, 10);
    EXPECT_EQ(pointers[0].y, 20);
    EXPECT_EQ(pointers[0].buttons, 0);
    EXPECT_EQ(pointers[1].x, 319);
    EXPECT_EQ(pointers[1].y, 119);
    EXPECT_EQ(pointers[1].buttons, POINTER_LEFT);
    const auto keys = m_screen.Keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].vk, 0x41);
    EXPECT_FALSE(keys[0].down);

    // Mode 0: a whole session of input, none of it injected (the session's end shows that
    // every message was read).
    client.Close();
    ASSERT_TRUE(WaitUntil([&] { return m_server.ListeningPort() == port; }));
    SetU16(Var::RemoteControlMode, 0);
    const int closed = LogLines("Connections closed");
    NextMinute();
    {
        Client viewer(port);
        ASSERT_GE(viewer.Open("password"), 0);
        viewer.Send({5, 4, 0x00, 0x01, 0x00, 0x01});
        viewer.Send(Bytes{4, 0, 0x0D, 0});
    }
    ASSERT_TRUE(WaitUntil([&] { return LogLines("Connections closed") > closed; }));
    EXPECT_EQ(m_screen.Pointers().size(), 2u);
    EXPECT_EQ(m_screen.Keys().size(), 1u);
}

TEST_F(CRCServerTest, WrongOrEmptyPasswordClosesTheConnectionWithItsLogLine)
{
    const int port = StartServer();
    {
        Client client(port);
        ASSERT_TRUE(client.Connected());
        EXPECT_EQ(client.Open("wrong"), -1);
        EXPECT_TRUE(client.ClosedByServer());
    }
    EXPECT_TRUE(WaitUntil([] { return LogLines("wrong Password") == 1; }));
    // The server listens again after its pause.
    ASSERT_TRUE(WaitUntil([&] { return m_server.ListeningPort() == port; }));

    SetText(Var::RemoteControlPassword, "");
    Client client(port);
    ASSERT_TRUE(client.Connected());
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_TRUE(WaitUntil([] { return LogLines("Connection rejected, no Password set") == 1; }));
}

// Lines a client causes without the password reach the log at most once a minute per kind, with
// their count, also when no client follows (the tick flushes them).
TEST_F(CRCServerTest, AFloodOfConnectionsGivesOneLineAMinutePerKindWithItsCount)
{
    ClearLogQueue();
    const int port = StartServer();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(WaitUntil([&] { return m_server.ListeningPort() == port; }));
        Client client(port);
        EXPECT_EQ(client.Open("wrong"), -1);
        EXPECT_TRUE(client.ClosedByServer());
        // Listening again only after the client's lines.
        ASSERT_TRUE(WaitUntil([&] { return m_server.ListeningPort() == port; }));
    }
    const auto lines = [] {
        std::vector<std::string> out;
        for (const LogEntry& e : LogSnapshot())
            if (e.channel == LogChannel("RCServer") && !e.text.starts_with("listening"))
                out.push_back(e.text);
        return out;
    };
    std::vector<std::string> expected = {"Client 127.0.0.1 connected", "wrong Password",
                                         "Connections closed"};
    EXPECT_EQ(lines(), expected);
    m_clock.Advance(CountedLog::INTERVAL_MS - 1);
    FlushCountedLogs();
    EXPECT_EQ(lines(), expected);
    m_clock.Advance(1);
    FlushCountedLogs();
    for (const char* line : {"Client 127.0.0.1 connected", "Connections closed", "wrong Password"})
        expected.push_back(std::string(line) + " (2 times in the last minute)");
    EXPECT_EQ(WithoutEventTimes(lines()), expected);
}

// The key is the password in Windows-1252, where a character it cannot hold would become '?': such
// a password is refused when it is set, so that no response keyed with "???" is ever taken.
TEST_F(CRCServerTest, APasswordBeyondWindows1252IsRefusedSoNoQuestionMarksOpen)
{
    SetU16(Var::FrontkeyStatus, 1);
    std::string error;
    EXPECT_FALSE(
        VarDescriptor::SetFromText(Desc(Var::RemoteControlPassword), "\u03A9\u03A9\u03A9", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(GetText(Var::RemoteControlPassword), "password");
    const int port = StartServer();
    const int refusedBefore = LogLines("wrong Password");
    Client client(port);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Open("???"), -1);
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_TRUE(WaitUntil([&] { return LogLines("wrong Password") == refusedBefore + 1; }));
}

// A password an older version kept with such letters opens nothing either.
TEST_F(CRCServerTest, APasswordBeyondWindows1252KeptByAnOlderVersionOpensNothing)
{
    SetText(Var::RemoteControlPassword, "\u03A9\u03A9\u03A9");
    const int port = StartServer();
    Client client(port);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Open("???"), -1);
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_TRUE(WaitUntil([] {
        return LogLines("Connection rejected, the Password holds a character outside "
                        "Windows-1252; it opens nothing until it is set again") == 1;
    }));
}

// Without random bytes there is no challenge: the client is refused before it gets any byte, and
// the log names the source's error.
TEST_F(CRCServerTest, ARandomSourceThatFailsRefusesTheClientWithItsLogLine)
{
    m_server.SetRandomSource([](std::span<std::uint8_t>, std::string* error) {
        *error = "getrandom: Function not implemented";
        return false;
    });
    const int port = StartServer();
    Client client(port);
    ASSERT_TRUE(client.Connected());
    EXPECT_TRUE(client.Receive(16).empty());
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_TRUE(
        WaitUntil([] { return LogLines("challenge: getrandom: Function not implemented") == 1; }));
}

TEST_F(CRCServerTest, SecondClientGetsNoConnectionUntilTheFirstLeaves)
{
    const int port = StartServer();
    auto first = std::make_unique<Client>(port);
    ASSERT_GE(first->Open("password"), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_server.IsServing(); }));
    EXPECT_EQ(m_server.ListeningPort(), 0);
    {
        Client second(port);
        EXPECT_FALSE(second.Connected());
    }
    first.reset();
    ASSERT_TRUE(WaitUntil([&] { return m_server.ListeningPort() == port; }));
    Client third(port);
    ASSERT_TRUE(third.Connected());
    EXPECT_GE(third.Open("password"), 0);
}

// A client without the password holds the one session only for the opening's time: one that
// sends nothing after the challenge, and one that trickles its response a byte every three
// seconds (it would take 48 s), are closed once the opening's time is over, and the next client
// opens. The trickle goes on past that time, so a time counted afresh for each piece would leave
// the slow one open.
TEST_F(CRCServerTest, AnOpeningThatSendsNothingOrTricklesIsClosedAndTheNextClientOpens)
{
    struct Case {
        const char* name;
        bool trickles;
    };
    for (const Case& c : {Case{"idle", false}, Case{"slow", true}}) {
        SCOPED_TRACE(c.name);
        const int port = StartServer();
        Client holder(port);
        ASSERT_TRUE(holder.Connected());
        ASSERT_EQ(holder.Receive(16).size(), 16u);
        bool closed = false;
        if (c.trickles) {
            for (int i = 0; i < 15 && !closed; ++i) {
                (void)holder.TrySend({0x55});
                closed = holder.ClosedWithin(3000);
            }
        } else {
            closed = holder.ClosedWithin(CRCServer::WAIT_MS + 30000);
        }
        EXPECT_TRUE(closed);
        ASSERT_TRUE(WaitUntil([&] { return m_server.ListeningPort() == port; }));
        Client next(port);
        ASSERT_TRUE(next.Connected());
        EXPECT_GE(next.Open("password"), 0);
    }
}

TEST_F(CRCServerTest, NothingListensWithoutPermissionOrInterface)
{
    struct Case {
        int remoteControl, interface;
    };
    for (const Case c : {Case{0, 3}, Case{1, 0}, Case{0, 0}}) {
        SetU16(Var::RemoteControl, static_cast<std::uint16_t>(c.remoteControl));
        SetU16(Var::RemoteControlInterface, static_cast<std::uint16_t>(c.interface));
        EXPECT_FALSE(m_server.Start()) << c.remoteControl << " " << c.interface;
        EXPECT_EQ(m_server.ListeningPort(), 0);
    }
    // A running server stops when started again without permission.
    SetU16(Var::RemoteControl, 1);
    SetU16(Var::RemoteControlInterface, 1);
    (void)StartServer();
    SetU16(Var::RemoteControl, 0);
    EXPECT_FALSE(m_server.Start());
    EXPECT_EQ(m_server.ListeningPort(), 0);
}

// While the port is taken the server tries again every second, logs the failure once, listens
// once the port is free, and a stop ends the waiting at once.
TEST_F(CRCServerTest, TakenPortIsTriedAgainUntilFreeAndStopEndsTheWait)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(m_server.Port()));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    auto failures = [] {
        int n = 0;
        for (const LogEntry& e : LogSnapshot())
            n += e.channel == LogChannel("RCServer") && e.text.find("in use") != std::string::npos;
        return n;
    };
    // Each start logs its failure once; the stops that follow do not wait for the pause (five of
    // them, so that a wait left to chance would show: five stops that waited the rest of their
    // pause would take nearly five pauses, twice the bound).
    const int before = failures();
    auto stopping = std::chrono::steady_clock::duration::zero();
    for (int k = 1; k <= 5; ++k) {
        ASSERT_TRUE(m_server.Start());
        ASSERT_TRUE(WaitUntil([&] { return failures() == before + k; }));
        const auto start = std::chrono::steady_clock::now();
        m_server.Stop();
        stopping += std::chrono::steady_clock::now() - start;
    }
    EXPECT_LT(stopping, std::chrono::milliseconds(5 * CRCServer::LISTEN_RETRY_MS / 2));

    // Then no more lines for three tries at least.
    ASSERT_TRUE(m_server.Start());
    ASSERT_TRUE(WaitUntil([&] { return failures() == before + 6; }));
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start <
           std::chrono::milliseconds(3 * CRCServer::LISTEN_RETRY_MS))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(failures(), before + 6);
    ::close(holder);
    EXPECT_TRUE(WaitUntil([&] { return m_server.ListeningPort() == m_server.Port(); }));
    EXPECT_EQ(LogLines("listening on 127.0.0.1:" + std::to_string(m_server.Port())), 1);
}

// A client that stays connected but takes nothing holds the one slot only until a send has
// waited SEND_TIMEOUT_MS: then the session ends and the server listens again.
TEST_F(CRCServerTest, ClientThatTakesNothingLosesItsSessionAfterTheSendTimeOut)
{
    m_screen.SetNoise(true);
    const int port = StartServer();
    Client client(port, 4096);
    ASSERT_GE(client.Open("password"), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_server.IsServing(); }));
    EXPECT_TRUE(WaitUntil([&] { return m_server.ListeningPort() == port; },
                          std::chrono::milliseconds(CRCScreen::SEND_TIMEOUT_MS) + WAIT_DEADLINE));
    EXPECT_FALSE(m_server.IsServing());
}

// Clients that leave at every point of a session, again and again, leave the server listening,
// with no thread or descriptor of theirs left behind; a stop ends a served session at once.
TEST_F(CRCServerTest, ClientsLeavingAnywhereLeaveNothingBehind)
{
    const int port = StartServer();
    const int threads = Threads();
    const int fds = OpenDescriptors();
    for (int round = 0; round < 3; ++round) {
        for (int where = 0; where < 5; ++where) {
            ASSERT_TRUE(WaitUntil([&] { return m_server.ListeningPort() == port; }))
                << "round " << round << " where " << where;
            const int closed = LogLines("Connections closed");
            NextMinute();
            Client client(port);
            ASSERT_TRUE(client.Connected());
            switch (where) {
            case 0: // during the challenge
                break;
            case 1: // half a response
                (void)client.Receive(16);
                client.Send(Bytes(8, 0));
                break;
            case 2: // during the first frame
                ASSERT_GE(client.Open("password"), 0);
                (void)client.Receive(100);
                break;
            case 3: // mid-message
                ASSERT_GE(client.Open("password"), 0);
                (void)client.ReadCycle();
                client.Send({5, 1, 0});
                break;
            case 4: // vanished with a reset while frames flow
                ASSERT_GE(client.Open("password"), 0);
                (void)client.Receive(1000);
                client.Abort();
                break;
            }
            client.Close();
            // Until the server took this client, a next one would wait on the listening socket
            // that is about to close.
            ASSERT_TRUE(WaitUntil([&] { return LogLines("Connections closed") > closed; }))
                << "round " << round << " where " << where;
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return m_server.ListeningPort() == port; }));
    EXPECT_TRUE(WaitUntil([&] { return Threads() == threads && OpenDescriptors() == fds; }))
        << Threads() << " threads (" << threads << "), " << OpenDescriptors() << " descriptors ("
        << fds << ")";

    Client idle(port);
    ASSERT_GE(idle.Open("password"), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_server.IsServing(); }));
    const auto before = std::chrono::steady_clock::now();
    m_server.Stop();
    // An idle client may stay for good: a stop that waited for it would not end at all.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_TRUE(idle.ClosedByServer());
}
