#include "fieldio/modbus/CModbusMaster.h"

#include "core/log/CountedLog.h"
#include "fieldio/modbus/CModbusMasterClient.h"
#include "platform/Clock.h"
#include "platform/net/TcpServer.h"
#include "tests/fieldio/modbus/ModbusTestPeers.h"
#include "tests/support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace mbtest;
using namespace std::chrono_literals;

namespace {

// A write of words from start (function 5 for one register) and its wait.
struct Write {
    CModbusTransaction* t;
    Write(CModbusMaster& m, int start, std::vector<std::uint16_t> words, bool coil = false)
        : t(CModbusTransaction::Create())
    {
        std::copy(words.begin(), words.end(), t->data.begin());
        t->event = std::make_unique<Event>(Event::Reset::Auto);
        if (coil)
            m.QueueWriteCoil(start, static_cast<int>(words.size()), t);
        else
            m.QueueWriteRegisters(start, static_cast<int>(words.size()), t);
    }
    ~Write() { t->Release(); }
    Write(const Write&) = delete;
    Write& operator=(const Write&) = delete;
    // The result once complete, or -1 when the write is not complete within timeout.
    int Result(std::chrono::milliseconds timeout = 5s)
    {
        return t->event->Wait(static_cast<int>(timeout.count())) ? static_cast<int>(t->result) : -1;
    }
};

std::string Connected(const std::string& address, int port)
{
    return "connected to " + address + " port " + std::to_string(port);
}

// A listening socket on 127.0.0.1 at a free port; -1 on failure. address receives its address.
int ListenOnLoopback(int backlog, sockaddr_in& address, int& port)
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    port = ntohs(address.sin_port);
    return s;
}

// A listener on 127.0.0.1 whose accept queue is full: a connect to it hangs without answer.
class FullListener {
public:
    FullListener()
    {
        sockaddr_in a{};
        m_listen = ListenOnLoopback(0, a, m_port);
        if (m_listen < 0)
            return;
        // Fill the queue until a probe no longer gets through.
        for (int i = 0; i < 8; ++i) {
            int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            m_fillers.push_back(s);
            (void)::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{s, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0) {
                m_full = true;
                break;
            }
        }
    }
    ~FullListener()
    {
        for (int s : m_fillers)
            ::close(s);
        if (m_listen >= 0)
            ::close(m_listen);
    }
    bool Full() const { return m_full; }
    int Port() const { return m_port; }

private:
    int m_listen = -1;
    int m_port = 0;
    bool m_full = false;
    std::vector<int> m_fillers;
};

// An analyser on 127.0.0.1 that goes wrong on every connection: it answers the first goodReplies
// reads properly (all words 0), then reads the next request, answers with the bytes of its fault
// (none: it just closes) and closes. Once healed it answers every read properly. It counts the
// connections it accepted.
class FaultyPeer {
public:
    explicit FaultyPeer(std::string answer, int goodReplies = 0)
        : m_answer(std::move(answer))
        , m_goodReplies(goodReplies)
    {
        sockaddr_in a{};
        m_listen = ListenOnLoopback(16, a, m_port);
        if (m_listen < 0)
            return;
        m_thread = std::thread([this] { Run(); });
    }
    ~FaultyPeer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    FaultyPeer(const FaultyPeer&) = delete;
    FaultyPeer& operator=(const FaultyPeer&) = delete;

    int Port() const { return m_port; }
    int Connects() const { return m_connects; }
    void Heal() { m_healed = true; }

private:
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int s = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0)
                continue;
            ++m_connects;
            Serve(s);
            ::close(s);
        }
    }
    // One request frame (header and a 6-byte body: unit, function, start, count).
    bool ReadRequest(int s, std::uint8_t (&frame)[12])
    {
        std::size_t got = 0;
        while (got < sizeof frame && !m_stop) {
            pollfd p{s, POLLIN, 0};
            if (::poll(&p, 1, 20) < 0)
                return false;
            if (p.revents == 0)
                continue;
            ssize_t n = ::recv(s, frame + got, sizeof frame - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return got == sizeof frame;
    }
    void Serve(int s)
    {
        std::uint8_t frame[12];
        for (int served = 0; ReadRequest(s, frame); ++served) {
            if (!m_healed && served >= m_goodReplies) {
                (void)::send(s, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
                return;
            }
            const int count = frame[10] << 8 | frame[11];
            const int length = 3 + 2 * count;
            std::string reply = {0,
                                 0,
                                 0,
                                 0,
                                 static_cast<char>(length >> 8),
                                 static_cast<char>(length & 0xFF),
                                 static_cast<char>(frame[6]),
                                 static_cast<char>(frame[7]),
                                 static_cast<char>(2 * count)};
            reply.append(static_cast<std::size_t>(2 * count), '\0');
            if (::send(s, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
                return;
        }
    }

    std::string m_answer;
    int m_goodReplies;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_healed{false};
    std::atomic<int> m_connects{0};
    std::thread m_thread;
};

std::vector<LibModbusServer::Request> ReadsUntil(LibModbusServer& server, std::size_t n)
{
    EXPECT_TRUE(WaitUntil([&] { return server.Requests().size() >= n; }, 5s));
    auto r = server.Requests();
    r.resize(std::min(r.size(), n));
    return r;
}

} // namespace

TEST(CModbusMaster, PollReadsMergeNeighbouringBlocksAndChooseTheFunctionByTheRangeStart)
{
    using Reads = std::vector<std::vector<int>>; // function, start, count
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> blocks;
        Reads reads; // the first reads, cycles in a row
    } cases[] = {
        {"gap-free run and a gap",
         {{10, 2}, {12, 4}, {20, 2}},
         {{3, 10, 6}, {3, 20, 2}, {3, 10, 6}}},
        {"a merge would exceed 100", {{0, 60}, {60, 50}}, {{3, 0, 60}, {3, 60, 50}, {3, 0, 60}}},
        {"exactly 100 merge", {{0, 50}, {50, 50}}, {{3, 0, 100}, {3, 0, 100}}},
        {"holding and input registers stay apart",
         {{19998, 2}, {20000, 2}},
         {{3, 19998, 2}, {4, 20000, 2}, {3, 19998, 2}}},
        {"input registers alone", {{20000, 3}, {20003, 1}}, {{4, 20000, 4}, {4, 20000, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibModbusServer server;
        CModbusMaster master(FastTimings());
        CModbusMasterClient client;
        client.SetMaster(&master);
        for (auto [start, count] : c.blocks)
            ASSERT_TRUE(client.Subscribe(start, count));
        ASSERT_TRUE(StartAt(master, "127.0.0.1", static_cast<std::uint32_t>(server.Port())));
        Reads got;
        for (const auto& r : ReadsUntil(server, c.reads.size()))
            got.push_back({r.function, r.start, r.count});
        EXPECT_EQ(got, c.reads);
        EXPECT_TRUE(WaitUntil([&] { return client.AllValid() == 1; }, 5s));
        master.Stop();
        client.Clear();
    }
}

TEST(CModbusMaster, PollReadOfInputRegistersAndWriteOfHoldingRegistersReachTheirTables)
{
    LibModbusServer server;
    server.SetHolding(100, 0x1234);
    server.SetInput(20000, 0xBEEF);
    server.SetInput(20001, 7);
    CModbusMaster master(FastTimings());
    CModbusMasterClient client;
    client.SetMaster(&master);
    ASSERT_TRUE(client.Subscribe(100, 1));
    ASSERT_TRUE(client.Subscribe(20000, 2));
    ASSERT_TRUE(StartAt(master, "127.0.0.1", static_cast<std::uint32_t>(server.Port())));
    ASSERT_TRUE(WaitUntil([&] { return client.AllValid() == 1; }, 5s));
    std::uint16_t words[2] = {};
    EXPECT_EQ(client.CopyOut(20000, 2, words), 1u);
    EXPECT_EQ(words[0], 0xBEEF);
    EXPECT_EQ(words[1], 7);
    EXPECT_EQ(client.CopyOut(100, 1, words), 1u);
    EXPECT_EQ(words[0], 0x1234);

    Write w(master, 300, {1, 0xFFFF, 0x8000});
    EXPECT_EQ(w.Result(), 0);
    EXPECT_EQ(server.Holding(300), 1);
    EXPECT_EQ(server.Holding(301), 0xFFFF);
    EXPECT_EQ(server.Holding(302), 0x8000);
    auto requests = server.Requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) {
        return r.function == 16 && r.start == 300 && r.count == 3;
    }));
    master.Stop();
    client.Clear();
}

TEST(CModbusMaster, OneRegisterIsWrittenWithFunctionFiveLowByteFirst)
{
    AnalyserSim sim;
    ASSERT_TRUE(sim.Ready());
    CModbusMaster master(FastTimings());
    ASSERT_TRUE(StartAt(master, "127.0.0.1", static_cast<std::uint32_t>(sim.Port())));
    Write w(master, 0x04D2, {1}, true);
    ASSERT_EQ(w.Result(), 0);
    EXPECT_EQ(sim.RequestBodies(), std::vector<std::string>{"0:010504d20100"});
    EXPECT_EQ(sim.Command("get 1234 1"), "ok 1");
    // The echo's value bytes, the first taken as the high byte.
    EXPECT_EQ(w.t->data[0], 0x0100);
}

// Each fault of the analyser's reply to a write: what is logged, whether the link is rebuilt,
// and that the next write goes through on a clean stream.
TEST(CModbusMaster, FaultyRepliesFailTheWriteAndBrokenFramesRebuildTheLink)
{
    struct Case {
        const char* name;
        const char* fault;
        bool coil;
        int result;
        const char* logged; // nullptr: nothing
        bool reconnect;
    } cases[] = {
        {"header announcing 1001 bytes", "long-header", false, 1, "Receive Header: buffer overflow",
         true},
        {"body shorter than announced", "short", false, 1, "Receive Data: too few characters",
         true},
        {"closed in mid-frame", "close", false, 1, "Receive Data: too few characters", true},
        {"reply after the limit", "delay 2000", false, 1,
         "Receive Header error Operation timed out", true},
        {"reply in segments", "split", false, 0, nullptr, false},
        {"exception 2", "exception 2", false, 1, "Exception: invalid Address", false},
        {"exception 1 to function 5", "exception 1", true, 1, "Exception: illegal function", false},
        {"unknown exception", "exception 9", false, 1, "invalid exception code 9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyserSim sim;
        ASSERT_TRUE(sim.Ready());
        LogFollower log(CHANNEL);
        CModbusMaster master(FastTimings());
        ASSERT_TRUE(StartAt(master, "127.0.0.1", static_cast<std::uint32_t>(sim.Port())));
        ASSERT_TRUE(log.WaitFor(Connected("127.0.0.1", sim.Port()), 5s));
        ASSERT_EQ(sim.Command(std::string("fault ") + c.fault), "ok");
        {
            Write w(master, 40,
                    c.coil ? std::vector<std::uint16_t>{5}
                           : std::vector<std::uint16_t>{0x0102, 0x0304},
                    c.coil);
            EXPECT_EQ(w.Result(), c.result);
        }
        if (c.logged) {
            EXPECT_EQ(log.Count(c.logged), 1);
        }
        Write next(master, 50, {9, 8});
        EXPECT_EQ(next.Result(), 0);
        EXPECT_EQ(sim.Command("get 50 2"), "ok 9 8");
        EXPECT_EQ(sim.Stat("connections"), c.reconnect ? 2 : 1);
        master.Stop();
    }
}

// An analyser that accepts every connection and then fails the exchange makes the master rebuild
// the link over and over: it is dialled no faster than the pause of a pass without connection,
// and the log says once what went wrong and once that the link is back.
TEST(CModbusMaster, AFailingAnalyserIsDialledAtMostTenTimesASecondAndItsFaultLoggedOnce)
{
    struct Case {
        const char* name;
        std::string answer;
        const char* logged;
    } cases[] = {
        {"header announcing 65535 bytes", std::string(64, '\xFF'),
         "Receive Header: buffer overflow"},
        {"closed at once", "", "Receive Header: connection closed by server"},
        {"header cut short", std::string(3, '\0'), "Receive Header: too few characters"},
    };
    constexpr auto WINDOW = 3s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyPeer peer(c.answer);
        ASSERT_GT(peer.Port(), 0);
        LogFollower log(CHANNEL);
        ModbusMasterTimings t; // the program's own pace
        t.receiveTimeoutMs = 1000;
        CModbusMaster master(t);
        CModbusMasterClient client;
        client.SetMaster(&master);
        ASSERT_TRUE(client.Subscribe(100, 4));
        ASSERT_TRUE(StartAt(master, "127.0.0.1", static_cast<std::uint32_t>(peer.Port())));
        ASSERT_TRUE(WaitUntil([&] { return peer.Connects() >= 2; }, 10s));

        // A bound on the rate, however slow the machine: at most one connect per 100 ms.
        const auto from = std::chrono::steady_clock::now();
        const int before = peer.Connects();
        std::this_thread::sleep_for(WINDOW);
        const int connects = peer.Connects() - before;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - from)
                            .count();
        EXPECT_LE(connects, ms / 100 + 2) << connects << " connects in " << ms << " ms";
        EXPECT_GE(peer.Connects(), 3);

        EXPECT_EQ(log.Count(c.logged), 1);
        EXPECT_EQ(log.Count(Connected("127.0.0.1", peer.Port())), 1);
        EXPECT_LE(log.Lines().size(), 2u);
        EXPECT_EQ(master.CommError(), 1u);

        peer.Heal();
        EXPECT_TRUE(log.WaitFor("Modbus ok", 10s));
        EXPECT_TRUE(WaitUntil([&] { return master.CommError() == 0; }, 5s));
        EXPECT_EQ(client.AllValid(), 1u);
        master.Stop();
        client.Clear();
        EXPECT_EQ(log.Count(c.logged), 1);
        EXPECT_LE(log.Lines().size(), 3u);
    }
}

// An analyser that fails every link after one clean poll cycle makes the link fail and recover
// over and over: each kind of line it causes reaches the log at most once a minute, the next one
// with the count of that minute.
TEST(CModbusMaster, EachKindOfLineAFlappingAnalyserCausesReachesTheLogOnceAMinuteWithItsCount)
{
    constexpr int FLAPS = 100;
    const std::string exception2 = {0, 0, 0, 0, 0, 3, 1, '\x83', 2};
    struct Case {
        std::string answer;
        const char* fault;
    } cases[] = {
        {std::string(64, '\xFF'), "Receive Header: buffer overflow"},
        {"", "Receive Header: connection closed by server"},
        {std::string(3, '\0'), "Receive Header: too few characters"},
        {exception2, "Exception: invalid Address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // A clock that stands still: every line of the run comes within the same minute.
        FakeClock clock{0};
        ScopedClock useClock{clock};
        FaultyPeer peer(c.answer, 1);
        ASSERT_GT(peer.Port(), 0);
        LogFollower log(CHANNEL);
        CModbusMaster master(FastTimings());
        CModbusMasterClient client;
        client.SetMaster(&master);
        ASSERT_TRUE(client.Subscribe(100, 4));
        ASSERT_TRUE(StartAt(master, "127.0.0.1", static_cast<std::uint32_t>(peer.Port())));
        ASSERT_TRUE(WaitUntil([&] { return peer.Connects() > FLAPS; }, 60s));
        master.Stop();
        client.Clear();
        clock.Advance(CountedLog::INTERVAL_MS);
        FlushCountedLogs();
        for (const std::string& line : {std::string(c.fault), std::string("Modbus ok")}) {
            std::vector<std::string> kind;
            for (const std::string& l : log.Lines())
                if (l.starts_with(line))
                    kind.push_back(l);
            EXPECT_EQ(kind.size(), 2u) << line << ": " << kind.size() << " lines";
            if (kind.size() != 2)
                continue;
            EXPECT_EQ(kind[0], line);
            int times = 0;
            EXPECT_EQ(std::sscanf(kind[1].c_str() + line.size(), " (%d times in the last minute)",
                                  &times),
                      1)
                << kind[1];
            EXPECT_GE(times, FLAPS - 1) << kind[1];
        }
        EXPECT_EQ(log.Count(Connected("127.0.0.1", peer.Port())), 1);
    }
}

TEST(CModbusMaster, WriteWhileTheLinkIsDownCompletesWithFailureWithinOnePass)
{
    constexpr auto pass = 500ms;
    ModbusMasterTimings t = FastTimings();
    t.idleSleepMs = static_cast<int>(pass.count());
    LogFollower log(CHANNEL);
    CModbusMaster master(t);
    ASSERT_TRUE(master.Start(CHANNEL, "Varian"));
    // Port 1 on loopback: refused at once.
    master.SetTcpAddress("127.0.0.1", 1);
    ASSERT_TRUE(log.WaitFor("Connect error: Connection refused", 5s));
    auto before = std::chrono::steady_clock::now();
    Write w(master, 10, {1, 2});
    EXPECT_EQ(w.Result(), 1);
    // One pass it takes; five are more than a busy machine makes of one, and half the passes
    // after which the reminder below comes.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5 * pass);
    EXPECT_EQ(master.CommError(), 1u);
    // Every 11th pass without a connection says so.
    EXPECT_TRUE(log.WaitFor("no valid port", 30s));
}

// An analyser that refuses the link: the reminder that no link is there comes every eleventh pass
// without one, and reaches the log once a minute with its count. The clock stands still, so every
// pass is within one minute; a write that completes (with failure) marks a pass, and the stop's
// flush brings out what the minute holds as soon as a second reminder is counted.
TEST(CModbusMaster, ARefusedLinkIsRemindedOfOnceAMinuteWithItsCount)
{
    constexpr int MAX_WRITES = 2000;
    FakeClock clock{1797527880000}; // 17:18:00 UTC
    ScopedClock useClock{clock};
    const ScopedTimeZone utc{ScopedTimeZone::Fixed(0)};
    LogFollower log(CHANNEL);
    CModbusMaster master(FastTimings());
    ASSERT_TRUE(master.Start(CHANNEL, "Varian"));
    // Port 1 on loopback: refused at once.
    master.SetTcpAddress("127.0.0.1", 1);
    ASSERT_TRUE(log.WaitFor("no valid port", 5s));
    const auto reminders = [&log] {
        std::vector<std::string> lines;
        for (const std::string& line : log.Lines())
            if (line.starts_with("no valid port"))
                lines.push_back(line);
        return lines;
    };
    int writes = 0;
    while (reminders().size() < 2 && writes < MAX_WRITES) {
        Write w(master, 10, {1});
        ASSERT_EQ(w.Result(), 1);
        ++writes;
        FlushCountedLogsNow();
    }
    master.Stop();
    ASSERT_EQ(reminders().size(), 2u) << writes << " writes";
    EXPECT_EQ(reminders()[0], "no valid port");
    // The second is the count of the minute, with the time of its reminder.
    EXPECT_EQ(reminders()[1], "no valid port (at 17:18:00)");
    EXPECT_EQ(log.Count("Connect error: Connection refused"), 1);
}

TEST(CModbusMaster, WritesThatCannotRunCompleteAtOnceWithFailure)
{
    AnalyserSim sim;
    ASSERT_TRUE(sim.Ready());
    ModbusMasterTimings t = FastTimings();
    t.receiveTimeoutMs = 60000;
    LogFollower log(CHANNEL);
    CModbusMaster master(t);
    {
        Write beforeStart(master, 10, {1});
        EXPECT_EQ(beforeStart.Result(0ms), 1);
    }
    ASSERT_TRUE(StartAt(master, "127.0.0.1", static_cast<std::uint32_t>(sim.Port())));
    ASSERT_TRUE(log.WaitFor(Connected("127.0.0.1", sim.Port()), 5s));
    {
        std::vector<std::uint16_t> tooMany(101, 1);
        Write w(master, 10, tooMany);
        EXPECT_EQ(w.Result(0ms), 1);
    }
    // One write hangs on a reply held back for a minute, one waits behind it: Stop ends both,
    // in half that time however busy the machine.
    ASSERT_EQ(sim.Command("fault delay 60000"), "ok");
    Write inFlight(master, 10, {1, 2});
    ASSERT_TRUE(WaitUntil([&] { return sim.RequestBodies().size() >= 1; }, 5s));
    Write queued(master, 20, {3, 4});
    auto before = std::chrono::steady_clock::now();
    master.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    EXPECT_EQ(inFlight.Result(0ms), 1);
    EXPECT_EQ(queued.Result(0ms), 1);
    Write afterStop(master, 30, {5});
    EXPECT_EQ(afterStop.Result(0ms), 1);
}

TEST(CModbusMaster, ARepeatedReplyFaultIsLoggedOnceAndModbusOkOnceWhenACleanCycleFollows)
{
    FakeClock clock{0};
    ScopedClock useClock{clock};
    AnalyserSim sim;
    ASSERT_TRUE(sim.Ready());
    LogFollower log(CHANNEL);
    CModbusMaster master(FastTimings());
    CModbusMasterClient client;
    client.SetMaster(&master);
    ASSERT_TRUE(client.Subscribe(100, 4));
    EXPECT_EQ(master.CommError(), 1u);
    ASSERT_TRUE(StartAt(master, "127.0.0.1", static_cast<std::uint32_t>(sim.Port())));
    ASSERT_TRUE(log.WaitFor("Modbus ok", 5s));
    EXPECT_TRUE(WaitUntil([&] { return master.CommError() == 0; }, 5s));
    // A minute on, the next "Modbus ok" goes to the log at once.
    clock.Advance(CountedLog::INTERVAL_MS);
    // Three failed poll reads in a row, then clean ones. The three are queued at once: on a busy
    // machine a read between two commands would make a clean cycle between the faults.
    ASSERT_EQ(sim.Command("fault exception 4 3"), "ok");
    ASSERT_TRUE(log.WaitFor("Exception: device failure", 5s));
    ASSERT_TRUE(log.WaitFor("Modbus ok", 5s, 2));
    int replies = sim.Stat("replies");
    ASSERT_TRUE(WaitUntil([&] { return sim.Stat("replies") > replies + 10; }, 5s));
    EXPECT_EQ(log.Count("Exception: device failure"), 1);
    EXPECT_EQ(log.Count("Modbus ok"), 2);
    EXPECT_EQ(master.CommError(), 0u);
    master.Stop();
    client.Clear();
}

TEST(CModbusMaster, NewAddressDropsTheLinkAndConnectsToTheNewPeer)
{
    AnalyserSim first;
    ASSERT_TRUE(first.Ready());
    LibModbusServer second;
    second.SetHolding(7, 77);
    LogFollower log(CHANNEL);
    CModbusMaster master(FastTimings());
    CModbusMasterClient client;
    client.SetMaster(&master);
    ASSERT_TRUE(client.Subscribe(7, 1));
    ASSERT_TRUE(StartAt(master, "127.0.0.1", static_cast<std::uint32_t>(first.Port())));
    ASSERT_TRUE(log.WaitFor(Connected("127.0.0.1", first.Port()), 5s));
    master.SetTcpAddress("localhost", static_cast<std::uint32_t>(second.Port()));
    ASSERT_TRUE(log.WaitFor(Connected("localhost", second.Port()), 5s));
    std::uint16_t word = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            (void)client.CopyOut(7, 1, &word);
            return word == 77;
        },
        5s));
    int firstReplies = first.Stat("replies");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(first.Stat("replies"), firstReplies);
    master.Stop();
    client.Clear();
}

TEST(CModbusMaster, AddressesThatCannotBeUsedAreLogged)
{
    struct Case {
        const char* address;
        std::uint32_t port;
        const char* logged;
    } cases[] = {
        {"", 502, "invalid IP address "},
        {"caf\xC3\xA9", 502, "can't convert IP address caf\xC3\xA9 to ASCII"},
        {"127.0.0.1", 70000, "Connect error: Invalid argument"},
        {"127.0.0.1", 1, "Connect error: Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        LogFollower log(CHANNEL);
        CModbusMaster master(FastTimings());
        ASSERT_TRUE(master.Start(CHANNEL, "Varian"));
        master.SetTcpAddress(c.address, c.port);
        EXPECT_TRUE(log.WaitFor(c.logged, 5s));
        // Every attempt fails alike: the cause once, then only the periodic reminder (counted
        // once a minute, below).
        EXPECT_TRUE(log.WaitFor("no valid port", 5s));
        EXPECT_EQ(log.Count(c.logged), 1);
        master.Stop();
    }
}

TEST(CModbusMaster, AnAddressIsDialledAsTheFourDecimalNumbersItWasAcceptedAs)
{
    // Only 127.0.0.10 listens: a leading zero read as octal would dial 127.0.0.8.
    std::string error;
    UniqueFd listener = TcpListen("127.0.0.10", 0, 5, error);
    ASSERT_TRUE(listener) << error;
    const int port = TcpLocalPort(listener.Get());
    for (const char* text : {"127.0.0.010", "127.000.000.010", " +127.0.0.10 ", "127.0.0.10"}) {
        SCOPED_TRACE(text);
        CModbusMaster master(FastTimings());
        ASSERT_TRUE(StartAt(master, text, static_cast<std::uint32_t>(port)));
        UniqueFd peer;
        EXPECT_TRUE(WaitUntil(
            [&] {
                peer = TcpAccept(listener.Get());
                return peer.Valid();
            },
            5s));
        master.Stop();
    }
}

TEST(CModbusMaster, HangingConnectEndsAfterItsLimitAndAtOnceOnStop)
{
    FullListener hang;
    ASSERT_TRUE(hang.Full()) << "the accept queue could not be filled";
    {
        ModbusMasterTimings t = FastTimings();
        t.connectTimeoutMs = 300;
        LogFollower log(CHANNEL);
        CModbusMaster master(t);
        ASSERT_TRUE(StartAt(master, "127.0.0.1", static_cast<std::uint32_t>(hang.Port())));
        EXPECT_TRUE(log.WaitFor("Connect: timeout", 30s));
        master.Stop();
    }
    ModbusMasterTimings t = FastTimings();
    t.connectTimeoutMs = 60000;
    LogFollower log(CHANNEL);
    CModbusMaster master(t);
    ASSERT_TRUE(StartAt(master, "127.0.0.1", static_cast<std::uint32_t>(hang.Port())));
    std::this_thread::sleep_for(300ms); // let the attempt begin
    auto before = std::chrono::steady_clock::now();
    master.Stop();
    // Half the connect limit.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.find("connected"), std::string::npos) << line;
}

// The analyser closes, stalls, cuts and splits replies at random for a few hundred exchanges:
// the master reconnects each time, every writer's wait ends, and no block ever holds a word that
// was not sent for it.
TEST(CModbusMaster, SurvivesRandomLinkFaultsWithoutStoringForeignWords)
{
    AnalyserSim sim;
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(sim.Command("pattern on"), "ok");
    ASSERT_EQ(sim.Command("chaos 20 400 12"), "ok");
    ModbusMasterTimings t = FastTimings();
    t.receiveTimeoutMs = 200;
    CModbusMaster master(t);
    CModbusMasterClient client;
    client.SetMaster(&master);
    const std::pair<int, int> blocks[] = {{0, 10}, {10, 5}, {30, 20}, {120, 90}, {20000, 8}};
    for (auto [start, count] : blocks)
        ASSERT_TRUE(client.Subscribe(start, count));
    ASSERT_TRUE(StartAt(master, "127.0.0.1", static_cast<std::uint32_t>(sim.Port())));

    std::atomic<bool> done{false};
    std::atomic<int> hung{0}, writes{0};
    auto writer = [&](int base) {
        while (!done) {
            Write w(master, base, {static_cast<std::uint16_t>(base), 1}, false);
            if (w.Result(10s) < 0)
                ++hung;
            Write coil(master, base + 2, {3}, true);
            if (coil.Result(10s) < 0)
                ++hung;
            writes += 2;
        }
    };
    std::thread w1(writer, 500), w2(writer, 600);
    int checks = 0;
    std::vector<std::string> foreign;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    int replies = 0;
    // Also until the writers and the checks had a turn, which a busy machine may delay.
    while (((replies = sim.Stat("replies")) < 300 || writes == 0 || checks == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        for (auto [start, count] : blocks) {
            std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
            if (!client.CopyOut(start, count, words.data()))
                continue;
            ++checks;
            for (int i = 0; i < count; ++i) {
                // High byte: the register; low byte: the reply, the same for the whole block.
                bool ok = (words[i] >> 8) == ((start + i) & 0xFF) &&
                          (words[i] & 0xFF) == (words[0] & 0xFF);
                if (!ok)
                    foreign.push_back(std::to_string(start + i) + "=" + std::to_string(words[i]));
            }
        }
        std::this_thread::sleep_for(2ms);
    }
    done = true;
    w1.join();
    w2.join();
    EXPECT_GE(replies, 300);
    EXPECT_TRUE(foreign.empty()) << foreign.front();
    EXPECT_EQ(hung, 0);
    EXPECT_GT(checks, 0);
    EXPECT_GT(writes, 0);
    EXPECT_GT(sim.Stat("connections"), 5);
    EXPECT_EQ(client.AllValid(), 1u);
    master.Stop();
    client.Clear();
}

TEST(CModbusMaster, ThreadCarriesTheDeviceNameCutToFifteenCharacters)
{
    auto names = [] {
        std::vector<std::string> out;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            out.push_back(name);
        }
        return out;
    };
    CModbusMaster master(FastTimings());
    ASSERT_TRUE(master.Start(CHANNEL, "Varian"));
    EXPECT_TRUE(WaitUntil(
        [&] {
            auto running = names();
            return std::find(running.begin(), running.end(), "ModbusMasterVar") != running.end();
        },
        2s));
    master.Stop();
    auto stopped = names();
    EXPECT_EQ(std::find(stopped.begin(), stopped.end(), "ModbusMasterVar"), stopped.end());
}
