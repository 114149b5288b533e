#include "dsfg/dfue/C_DSfGDfue.h"

#include "core/log/DiagnosticLog.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/DsfgTrace.h"
#include "dsfg/stack/C_QueueSet.h"
#include "dsfg/stack/DsfgApiMsg.h"
#include "platform/DeviceProfile.h"
#include "platform/UniqueFd.h"
#include "tests/support/EndsWithin.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& condition, int seconds = 20)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

int Threads()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// A station; receiveBuffer > 0 keeps its socket's receive queue that small; source, when given,
// is the loopback address it calls from.
UniqueFd Connect(int port, int receiveBuffer = 0, const char* source = nullptr)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receiveBuffer > 0)
        (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (source != nullptr) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
            ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            return UniqueFd();
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return UniqueFd();
    return fd;
}

// The link on loopback with a port of the system's choice, and the manager's side of the
// ReadDfue queue taken message by message.
class C_DSfGDfueTest : public ::testing::Test {
protected:
    struct Message {
        std::uint32_t id = 0;
        std::vector<std::uint8_t> bytes;
    };

    void Make(DsfgDfueTimeouts timeouts = {})
    {
        link = std::make_unique<C_DSfGDfue>(
            queues,
            [] {
                return DsfgDfueEndpoint{false, "127.0.0.1", 0};
            },
            timeouts);
        link->start();
        ASSERT_TRUE(WaitFor([this] { return link->listeningPort() != 0; }));
    }
    // The link's stops, each bounded: one that hangs fails the test within a minute.
    void TearDown() override
    {
        EndsWithin([this] { link.reset(); }, "the link's end");
    }
    void Stop()
    {
        EndsWithin([this] { link->stop(); }, "the link's stop");
    }
    void Restart()
    {
        EndsWithin([this] { link->restart(); }, "the link's restart");
    }
    // Takes every message now in the ReadDfue queue, as the manager does: a closed link's notice
    // ends its session, which empties the WriteDfue queue.
    void Take()
    {
        C_Queue* queue = queues.GetReadQueue(DSFG_ROW_DFUE);
        while (!queue->IsEmpty()) {
            std::uint8_t idBytes[4];
            ASSERT_TRUE(queue->Read(idBytes, 4));
            Message m;
            m.id = idBytes[0] | idBytes[1] << 8 | idBytes[2] << 16 |
                   static_cast<std::uint32_t>(idBytes[3]) << 24;
            if (m.id == DSFG_MSG_DFUE_BYTES) {
                ASSERT_TRUE(ReadDsfgDfueBytes(*queue, m.bytes));
                received.insert(received.end(), m.bytes.begin(), m.bytes.end());
            }
            if (m.id == DSFG_MSG_DFUE_CLOSED) {
                queues.GetWriteQueue(DSFG_ROW_DFUE)->Flush();
                link->sessionEnded();
            }
            messages.push_back(m);
        }
    }
    int Count(std::uint32_t id) const
    {
        int n = 0;
        for (const Message& m : messages)
            n += m.id == id;
        return n;
    }
    void Send(const std::string& text)
    {
        C_Queue* queue = queues.GetWriteQueue(DSFG_ROW_DFUE);
        ASSERT_TRUE(queue->Write(reinterpret_cast<const std::uint8_t*>(text.data()),
                                 static_cast<std::uint32_t>(text.size())));
        queue->Signal();
    }

    // What arrives at a station within ms: everything until it has count bytes, or nothing
    // more arrives for ms.
    static std::string Arrived(UniqueFd& station, std::size_t count, int ms)
    {
        std::string got;
        while (got.size() < count) {
            pollfd p{station.Get(), POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                break;
            char buffer[256];
            ssize_t n = ::recv(station.Get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, std::size_t(n));
        }
        return got;
    }

    C_QueueSet queues;
    std::unique_ptr<C_DSfGDfue> link;
    std::vector<Message> messages;
    std::vector<std::uint8_t> received;
};

TEST_F(C_DSfGDfueTest, ABurstArrivesWholeInRecordsThatFitTheQueue)
{
    Make();
    UniqueFd station = Connect(link->listeningPort());
    ASSERT_TRUE(station);
    std::vector<std::uint8_t> burst(8192);
    for (std::size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(::send(station.Get(), burst.data(), burst.size(), 0), ssize_t(burst.size()));
    // The manager empties the queue while the link writes into it.
    ASSERT_TRUE(WaitFor([&] {
        Take();
        return received.size() >= burst.size();
    }));
    EXPECT_EQ(received, burst);
    for (const Message& m : messages)
        EXPECT_LE(m.bytes.size(), DSFG_DFUE_RECORD_BYTES);
}

TEST_F(C_DSfGDfueTest, StopReturnsAtOnceWhileAStationIsConnected)
{
    Make();
    UniqueFd station = Connect(link->listeningPort());
    ASSERT_TRUE(station);
    ASSERT_TRUE(WaitFor([this] { return link->connected(); }));
    const auto before = Clock::now();
    Stop();
    // Far within the two minutes the link would wait for the station's next bytes.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(30));
    EXPECT_EQ(link->isRunning(), 0);
    Take();
    EXPECT_EQ(Count(DSFG_MSG_DFUE_CLOSED), 1);
    // Restarted, it listens again.
    link->start();
    EXPECT_EQ(link->isRunning(), 1);
    ASSERT_TRUE(WaitFor([this] { return link->listeningPort() != 0; }));
}

TEST_F(C_DSfGDfueTest, BytesWaitForAConnectionAndASentBatchIsReported)
{
    Make();
    Send("early");
    // Without a connection nothing is taken from the queue and the writer sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(queues.GetWriteQueue(DSFG_ROW_DFUE)->GetUsed(), 5u);
    UniqueFd station = Connect(link->listeningPort());
    ASSERT_TRUE(station);
    std::string got;
    ASSERT_TRUE(WaitFor([&] {
        char buffer[64];
        ssize_t n = ::recv(station.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            got.append(buffer, std::size_t(n));
        return got == "early";
    }));
    ASSERT_TRUE(WaitFor([&] {
        Take();
        return Count(DSFG_MSG_DFUE_SENT) == 1;
    }));
}

TEST_F(C_DSfGDfueTest, SilenceDisconnectAndPeerCloseEachEndTheConnectionWithANotice)
{
    Make(DsfgDfueTimeouts{200, 120000});
    struct Case {
        const char* name;
        std::function<void(UniqueFd&)> end;
    };
    const Case cases[] = {
        {"silent station", [](UniqueFd&) {}},
        {"manager disconnects", [this](UniqueFd&) { link->Disconnect(); }},
        {"station closes", [](UniqueFd& fd) { fd.Reset(); }},
    };
    for (const Case& c : cases) {
        messages.clear();
        UniqueFd station = Connect(link->listeningPort());
        ASSERT_TRUE(station) << c.name;
        ASSERT_TRUE(WaitFor([this] { return link->connected(); })) << c.name;
        c.end(station);
        ASSERT_TRUE(WaitFor([&] {
            Take();
            return Count(DSFG_MSG_DFUE_CLOSED) == 1 && !link->connected();
        })) << c.name;
    }
}

// The manager lags behind the link: when a station has closed, the manager may still be answering
// what it sent. The next caller is taken only once the manager has ended that session, so it
// never receives the answers meant for the one before.
TEST_F(C_DSfGDfueTest, TheNextCallerWaitsUntilTheManagerHasEndedTheLastSession)
{
    Make();
    UniqueFd first = Connect(link->listeningPort());
    ASSERT_TRUE(first);
    ASSERT_TRUE(WaitFor([this] { return link->connected(); }));
    first.Reset();
    ASSERT_TRUE(WaitFor([this] { return !link->connected(); }));
    Send("answers of the first session");
    UniqueFd second = Connect(link->listeningPort());
    ASSERT_TRUE(second);
    // Nothing reaches the second station while the manager still ends the first session.
    EXPECT_EQ(Arrived(second, 1, 300), "");
    EXPECT_FALSE(link->connected());
    ASSERT_TRUE(WaitFor([this] {
        Take();
        return Count(DSFG_MSG_DFUE_CLOSED) == 1;
    }));
    ASSERT_TRUE(WaitFor([this] { return link->connected(); }));
    Send("K");
    EXPECT_EQ(Arrived(second, 1, 20000), "K");
    EXPECT_EQ(Arrived(second, 1, 100), "");
}

// A wrong password pauses the logins of the station's address, so the framing asks the link who
// calls: the connected station, and after it closed the same one until the next is taken (the
// manager handles its last bytes after the close).
TEST_F(C_DSfGDfueTest, TheCallerIsTheStationsAddressUntilTheNextStationIsTaken)
{
    Make();
    EXPECT_EQ(link->callerAddress(), "");
    UniqueFd first = Connect(link->listeningPort(), 0, "127.0.0.2");
    ASSERT_TRUE(first);
    ASSERT_TRUE(WaitFor([this] { return link->connected(); }));
    EXPECT_EQ(link->callerAddress(), "127.0.0.2");
    first.Reset();
    ASSERT_TRUE(WaitFor([this] { return !link->connected(); }));
    EXPECT_EQ(link->callerAddress(), "127.0.0.2");
    UniqueFd second = Connect(link->listeningPort(), 0, "127.0.0.3");
    ASSERT_TRUE(second);
    ASSERT_TRUE(WaitFor([this] {
        Take();
        return Count(DSFG_MSG_DFUE_CLOSED) == 1;
    }));
    ASSERT_TRUE(WaitFor([this] { return link->connected(); }));
    EXPECT_EQ(link->callerAddress(), "127.0.0.3");
}

// A station that keeps sending but never reads: while the manager lags, what it sent waits
// unread in the socket. The send towards it waits for room, not for that, and so ends after the
// send time-out and closes the connection (it used to spin and never time out).
TEST_F(C_DSfGDfueTest, AStationThatSendsButNeverReadsIsCutOffAfterTheSendTimeOut)
{
    ScopedDsfgTraceCapture trace;
    Make(DsfgDfueTimeouts{120000, 300});
    UniqueFd station = Connect(link->listeningPort(), 4096);
    ASSERT_TRUE(station);
    ASSERT_TRUE(WaitFor([this] { return link->connected(); }));
    C_Queue* writeQueue = queues.GetWriteQueue(DSFG_ROW_DFUE);
    const std::string chunk(1000, 'a');
    const std::vector<char> flood(4096, '?');
    const auto timedOut = [&] {
        for (const std::string& line : trace.Lines())
            if (line.find("Zentral read timeout( = 300 ms )  shutdown socket") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor([&] {
        if (writeQueue->GetFree() >= chunk.size())
            Send(chunk);
        (void)::send(station.Get(), flood.data(), flood.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return timedOut();
    })) << "the send never timed out";
    // Once the manager takes the queue again the connection ends with its notice.
    ASSERT_TRUE(WaitFor([&] {
        Take();
        return Count(DSFG_MSG_DFUE_CLOSED) == 1 && !link->connected();
    }));
}

TEST_F(C_DSfGDfueTest, RepeatedConnectsAndRestartsLeaveNoThreadOrDescriptor)
{
    Make();
    Restart();
    ASSERT_TRUE(WaitFor([this] {
        Take();
        return Count(DSFG_MSG_DFUE_CLOSED) == 1 && link->listeningPort() != 0;
    }));
    const int descriptors = OpenDescriptors();
    const int threads = Threads();
    for (int i = 0; i < 20; ++i) {
        UniqueFd station = Connect(link->listeningPort());
        ASSERT_TRUE(station);
        ASSERT_TRUE(WaitFor([this] { return link->connected(); }));
        if (i % 2)
            Restart();
        const int closed = Count(DSFG_MSG_DFUE_CLOSED);
        station.Reset();
        // The link takes the next station once the notice of this one's close is taken.
        ASSERT_TRUE(WaitFor([&] {
            Take();
            return Count(DSFG_MSG_DFUE_CLOSED) > closed && !link->connected() &&
                   link->listeningPort() != 0;
        }));
    }
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() == descriptors; }));
    EXPECT_EQ(Threads(), threads);
}

// A port another program holds when the link starts: the link tries again on its own, logs the
// cause once (a restart, as a link coming up makes one, logs it no second time) and serves as
// soon as the port is free.
TEST_F(C_DSfGDfueTest, APortHeldAtStartIsServedOnceItIsFree)
{
    UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000002); // 127.0.0.2
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder.Get(), 1), 0);
    ASSERT_EQ(::getsockname(holder.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    ClearLogQueue();
    auto lines = [](const std::string& part) {
        const int channel = LogChannel("DsfgDfue");
        int count = 0;
        for (const LogEntry& e : LogSnapshot())
            count += e.channel == channel && e.text.find(part) != std::string::npos;
        return count;
    };
    // The trace shows each try.
    ScopedDsfgTraceCapture trace;
    auto tries = [&trace] {
        int count = 0;
        for (const std::string& line : trace.Lines())
            count += line.find("Address already in use") != std::string::npos;
        return count;
    };
    link = std::make_unique<C_DSfGDfue>(queues, [port] {
        return DsfgDfueEndpoint{false, "127.0.0.2", port};
    });
    link->start();
    ASSERT_TRUE(WaitFor([&] { return lines("Address already in use") == 1; }));
    EXPECT_EQ(link->isRunning(), 1);
    EXPECT_EQ(link->listeningPort(), 0);
    // A restart, as a link coming up makes one, while the port is still held.
    const int before = tries();
    Restart();
    ASSERT_TRUE(WaitFor([&] { return link->isRunning() == 1 && tries() > before; }));

    holder.Reset();
    ASSERT_TRUE(WaitFor([&] { return link->listeningPort() == port; }));
    UniqueFd station(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(station.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The manager ends the session the restart closed; then the station is taken.
    EXPECT_TRUE(WaitFor([this] {
        Take();
        return link->connected();
    }));
    EXPECT_EQ(lines("Address already in use"), 1);
    EXPECT_EQ(lines("listening on 127.0.0.2:" + std::to_string(port)), 1);
}

TEST_F(C_DSfGDfueTest, OffListensNowhereButCountsAsRunning)
{
    link = std::make_unique<C_DSfGDfue>(queues, [] { return DsfgDfueEndpoint{true, "", 0}; });
    link->start();
    EXPECT_EQ(link->isRunning(), 1);
    Stop();
    EXPECT_EQ(link->isRunning(), 0);
}

TEST(DsfgDfueEndpoint, InterfaceChoosesTheAdapterAndTheProfileMovesThePort)
{
    ResetAllVarsToDefault();
    const std::filesystem::path ini =
        std::filesystem::temp_directory_path() / ("dfue-" + std::to_string(::getpid()) + ".ini");
    struct Case {
        std::uint16_t choice;
        const char* profile;
        bool off;
        const char* address;
        int port;
    };
    const Case cases[] = {
        {0, "", true, "", 8000},
        {1, "", false, "127.0.0.1", 8000},
        {2, "", false, "127.0.0.2", 8000},
        {3, "", false, "", 8000},
        {2, "[net]\nlan2_address = 127.0.0.9\n[ports]\ndfue = 8123\n", false, "127.0.0.9", 8123},
    };
    for (const Case& c : cases) {
        {
            std::ofstream out(ini);
            out << c.profile;
        }
        ASSERT_TRUE(DeviceProfile::Instance().Load(ini));
        SetU16(Var::InterfaceDSfGDfue, c.choice);
        const DsfgDfueEndpoint e = DsfgDfueProductEndpoint();
        EXPECT_EQ(e.off, c.off) << c.choice;
        if (!c.off) {
            EXPECT_EQ(e.address, c.address) << c.choice;
        }
        EXPECT_EQ(e.port, c.port) << c.choice;
    }
    DeviceProfile::Instance().Clear();
    std::filesystem::remove(ini);
}

// A station that sends its login while it waits for the line and then resets the connection is
// known by its address all the same: the socket has none to tell once it is reset, so the link
// takes it from the accept.
TEST_F(C_DSfGDfueTest, AStationThatResetsWhileWaitingIsKnownByItsAddress)
{
    Make();
    UniqueFd first = Connect(link->listeningPort(), 0, "127.0.0.2");
    ASSERT_TRUE(first);
    ASSERT_TRUE(WaitFor([this] { return link->connected(); }));
    UniqueFd waiting = Connect(link->listeningPort(), 0, "127.0.0.3");
    ASSERT_TRUE(waiting);
    const std::string login = "login";
    ASSERT_EQ(::send(waiting.Get(), login.data(), login.size(), 0), ssize_t(login.size()));
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(waiting.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    waiting.Reset();
    first.Reset();
    ASSERT_TRUE(WaitFor([this] {
        Take();
        return Count(DSFG_MSG_DFUE_CLOSED) == 2 && !link->connected();
    }));
    EXPECT_EQ(std::string(received.begin(), received.end()), login);
    EXPECT_EQ(link->callerAddress(), "127.0.0.3");
}

} // namespace
