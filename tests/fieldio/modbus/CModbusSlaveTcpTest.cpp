#include "fieldio/modbus/CModbusSlaveTcp.h"

#include "core/log/DiagnosticLog.h"
#include "core/vars/VarAccessCallbacks.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/UniqueFd.h"
#include "tests/fieldio/modbus/ModbusRandomFrames.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace modbus_test;

// A read of two registers from 10994 (a float that exists), as a whole TCP frame.
Bytes ReadRequest(std::uint16_t tid, std::uint8_t unit)
{
    return {static_cast<std::uint8_t>(tid >> 8),
            static_cast<std::uint8_t>(tid),
            0,
            0,
            0,
            6,
            unit,
            3,
            0x2A,
            0xF2,
            0,
            2};
}

// A read of 125 registers from 21184: a reply of 259 bytes.
Bytes LongReadRequest(std::uint16_t tid)
{
    return {static_cast<std::uint8_t>(tid >> 8),
            static_cast<std::uint8_t>(tid),
            0,
            0,
            0,
            6,
            7,
            3,
            0x52,
            0xC0,
            0,
            125};
}
constexpr std::size_t LONG_REPLY_SIZE = 6 + 3 + 250;

class Client : public LoopbackClient {
public:
    using LoopbackClient::LoopbackClient;

    // One reply frame, its length taken from its header; empty after timeoutMs or on close. Only
    // for replies that come one at a time (what arrives behind a frame is not kept).
    Bytes ReceiveFrame(int timeoutMs)
    {
        Bytes frame = Receive(6, timeoutMs);
        if (frame.size() < 6)
            return {};
        const std::size_t whole = 6 + (frame[4] << 8 | frame[5]);
        if (frame.size() < whole) {
            const Bytes rest = Receive(whole - frame.size(), timeoutMs);
            frame.insert(frame.end(), rest.begin(), rest.end());
        }
        return frame.size() == whole ? frame : Bytes{};
    }
};

constexpr std::size_t REPLY_SIZE = 6 + 3 + 4;
constexpr std::uint8_t OWN_UNIT = 7; // ModbusTcpID of the fixture
constexpr int RANDOM_FRAMES = 10000;
// A wait for what comes at once on an idle machine, long enough for any loaded one.
constexpr int LONG_WAIT_MS = 60000;

// A libmodbus master of the slave on 127.0.0.1 whose connection comes from the loopback address
// source, so that the slave sees another peer than 127.0.0.1. Null when it cannot connect.
modbus_t* MasterFrom(const char* source, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to = from;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == nullptr || modbus_set_socket(ctx, fd) != 0 || modbus_set_slave(ctx, OWN_UNIT) != 0 ||
        modbus_set_response_timeout(ctx, 10, 0) != 0) {
        close(fd);
        modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

void CloseMaster(modbus_t* ctx)
{
    if (ctx == nullptr)
        return;
    modbus_close(ctx);
    modbus_free(ctx);
}

// Writes a code word to Codewort (register 5680, ten registers of two Windows-1252 characters):
// 0 when taken, else errno (EMBXILVAL: refused with exception 3).
int WriteCodeWord(modbus_t* ctx, const std::string& word)
{
    std::uint16_t regs[10] = {};
    for (std::size_t i = 0; i < word.size() && i < 20; ++i)
        regs[i / 2] |=
            static_cast<std::uint16_t>(static_cast<std::uint8_t>(word[i]) << (i % 2 ? 8 : 0));
    return modbus_write_registers(ctx, 5680, 10, regs) == 10 ? 0 : errno;
}

class CModbusSlaveTcpTest : public ::testing::Test {
protected:
    CModbusSlaveTcpTest()
    {
        ResetAllVarsToDefault();
        auto ini = m_device.Root() / "device.ini";
        std::ofstream(ini) << "[ports]\nmodbus_tcp = 0\n";
        EXPECT_TRUE(DeviceProfile::Instance().Load(ini));
        SetU16(Var::InterfaceModbusTcpIp, 1); // LAN-1 stands for 127.0.0.1 here
        SetU16(Var::ModbusTcpID, 7);
    }
    ~CModbusSlaveTcpTest() override
    {
        m_slave.Stop();
        DeviceProfile::Instance().Clear();
    }
    int StartSlave()
    {
        EXPECT_TRUE(m_slave.Start());
        for (int i = 0; i < 500 && !m_slave.IsListening(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(m_slave.IsListening());
        return m_slave.ListeningPort();
    }

    // Every line of the slave's log channel that contains part.
    static int LogLines(const std::string& part)
    {
        const int channel = LogChannel("Modbus (TCP/IP)");
        int count = 0;
        for (const LogEntry& e : LogSnapshot())
            count += e.channel == channel && e.text.find(part) != std::string::npos;
        return count;
    }

    TempDevice m_device;
    CModbusSlaveTcp m_slave{502, "Modbus (TCP/IP)"};
};

// A libmodbus master on its own connection; each read waits at most two seconds for its reply.
class Poller {
public:
    explicit Poller(int port)
        : m_ctx(modbus_new_tcp("127.0.0.1", port))
    {
        if (m_ctx == nullptr)
            return;
        (void)modbus_set_slave(m_ctx, OWN_UNIT);
        (void)modbus_set_response_timeout(m_ctx, 2, 0);
        m_connected = modbus_connect(m_ctx) == 0;
    }
    ~Poller()
    {
        if (m_ctx == nullptr)
            return;
        modbus_close(m_ctx);
        modbus_free(m_ctx);
    }
    bool Connected() const { return m_connected; }
    bool Poll()
    {
        std::uint16_t regs[2];
        return modbus_read_registers(m_ctx, 10994, 2, regs) == 2;
    }

private:
    modbus_t* m_ctx;
    bool m_connected = false;
};

} // namespace

// Every step is sent on one connection, in order: what is answered carries its own transaction
// identifier, what is not answered leaves the connection serving the next request.
TEST_F(CModbusSlaveTcpTest, RequestsAreGatheredFromPiecesAndBadOnesDroppedWithoutLosingTheStream)
{
    Client client(StartSlave());
    ASSERT_TRUE(client.Connected());
    Bytes oversized = {0, 9, 0, 0, 0x03, 0xE9}; // announces 1001 bytes
    Bytes body(1001, 0);
    // A body that would read as a write request if it were taken for the next frame.
    for (std::size_t i = 0; i + 15 <= body.size(); i += 15) {
        Bytes write = {0, 0, 0, 0, 0, 9, 7, 16, 0x05, 0x18, 0, 1, 2, 0, 1}; // ComMode_5 = 1
        std::copy(write.begin(), write.end(), body.begin() + static_cast<std::ptrdiff_t>(i));
    }
    oversized.insert(oversized.end(), body.begin(), body.end());
    struct Step {
        const char* name;
        Bytes bytes;
        std::vector<std::size_t> cuts; // sent in pieces at these offsets, with pauses
        bool answered;
        std::uint16_t tid;
    };
    const Step steps[] = {
        {"own unit", ReadRequest(0x0102, 7), {}, true, 0x0102},
        {"unit 0", ReadRequest(0x0203, 0), {}, true, 0x0203},
        {"unit 255", ReadRequest(0x0304, 255), {}, false, 0},
        {"other unit", ReadRequest(0x0405, 8), {}, false, 0},
        {"header and body in pieces", ReadRequest(0x0506, 7), {2, 5, 7, 11}, true, 0x0506},
        {"length above 1000 with its body", oversized, {6, 400}, false, 0},
        {"length 1", {0, 1, 0, 0, 0, 1, 7}, {}, false, 0},
        {"after the dropped ones", ReadRequest(0x0607, 7), {}, true, 0x0607},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        std::size_t from = 0;
        for (std::size_t cut : s.cuts) {
            client.Send(Bytes(s.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                              s.bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            from = cut;
        }
        client.Send(Bytes(s.bytes.begin() + static_cast<std::ptrdiff_t>(from), s.bytes.end()));
        Bytes reply = client.Receive(REPLY_SIZE, s.answered ? 2000 : 200);
        if (!s.answered) {
            EXPECT_TRUE(reply.empty());
            continue;
        }
        ASSERT_EQ(reply.size(), REPLY_SIZE);
        EXPECT_EQ(reply[0] << 8 | reply[1], s.tid);
        EXPECT_EQ(reply[5], 7);
        EXPECT_EQ(reply[7], 3);
        EXPECT_EQ(reply[8], 4);
    }
    EXPECT_EQ(GetU16(VarFamily::ComMode[5]), 0) << "a dropped body was executed";
}

// 62 clients that each took a reply: a 63rd takes the place of the one served first and is
// served; a client that vanishes halfway through a frame takes only itself away.
TEST_F(CModbusSlaveTcpTest, The63rdClientTakesThePlaceOfTheOneServedFirstAndTheOthersAreServed)
{
    const int port = StartSlave();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < CModbusSlaveTcp::MAX_CLIENTS; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(clients.back()->Connected());
    }
    // Each of the 62 is served before the next one connects, so all are in the slave's list.
    for (auto& c : clients) {
        c->Send(ReadRequest(1, 7));
        ASSERT_EQ(c->Receive(REPLY_SIZE, 2000).size(), REPLY_SIZE);
    }
    Client extra(port);
    ASSERT_TRUE(extra.Connected());
    extra.Send(ReadRequest(2, 7));
    EXPECT_EQ(extra.Receive(REPLY_SIZE, 2000).size(), REPLY_SIZE);
    EXPECT_TRUE(clients[0]->ClosedWithin(2000));

    clients[5]->Send({0, 1, 0, 0});
    clients[5]->Close();
    for (std::size_t i = 1; i < clients.size(); i += 7) {
        if (i == 5)
            continue;
        clients[i]->Send(ReadRequest(static_cast<std::uint16_t>(i), 7));
        EXPECT_EQ(clients[i]->Receive(REPLY_SIZE, 2000).size(), REPLY_SIZE) << "client " << i;
    }
}

// The slave's 62 places held by clients that send no whole request: idle ones send nothing, slow
// ones trickle a frame a byte at a time. A plant client (libmodbus) that connects then is served at
// once, in the place of the client that went longest without a request (not the first one that
// connected, which talked since), and that client is named in a line; a second plant client
// takes the next place, its line counted into the first. On the program clock, moved by hand.
TEST_F(CModbusSlaveTcpTest, PlantClientIsServedInThePlaceOfTheClientIdleLongest)
{
    FakeClock clock{1700000000000};
    ScopedClock scopedClock{clock};
    const Bytes request = ReadRequest(0x0101, OWN_UNIT);
    struct Case {
        const char* name;
        bool trickles;
    };
    for (const Case& c : {Case{"idle", false}, Case{"slow", true}}) {
        SCOPED_TRACE(c.name);
        ClearLogQueue();
        const int port = StartSlave();
        // Client 0 talks; 1 to 60 hold their places; 61 shows by its reply that the slave took
        // all of them (it accepts in the order they connected).
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < CModbusSlaveTcp::MAX_CLIENTS; ++i) {
            const std::string source = "127.0.1." + std::to_string(i + 1);
            clients.push_back(std::make_unique<Client>(port, 0, source.c_str()));
            ASSERT_TRUE(clients.back()->Connected()) << source;
            if (c.trickles && i > 0 && i < CModbusSlaveTcp::MAX_CLIENTS - 1)
                clients.back()->Send({request[0]});
        }
        clients.back()->Send(request);
        ASSERT_EQ(clients.back()->Receive(REPLY_SIZE, 5000).size(), REPLY_SIZE);
        clock.Advance(30000);
        clients[0]->Send(request);
        ASSERT_EQ(clients[0]->Receive(REPLY_SIZE, 5000).size(), REPLY_SIZE);
        for (std::size_t i = 1; c.trickles && i + 1 < clients.size(); ++i)
            clients[i]->Send({request[1], request[2]});

        // Both stay connected, so the second finds every place taken as well.
        std::unique_ptr<modbus_t, void (*)(modbus_t*)> plants[2] = {{nullptr, &CloseMaster},
                                                                    {nullptr, &CloseMaster}};
        for (int plant = 1; plant <= 2; ++plant) {
            const std::string source = "127.0.2." + std::to_string(plant);
            SCOPED_TRACE(source);
            plants[plant - 1].reset(MasterFrom(source.c_str(), port));
            modbus_t* ctx = plants[plant - 1].get();
            ASSERT_NE(ctx, nullptr);
            std::uint16_t regs[2];
            EXPECT_EQ(modbus_read_registers(ctx, 10994, 2, regs), 2) << modbus_strerror(errno);
            EXPECT_TRUE(clients[static_cast<std::size_t>(plant)]->ClosedWithin(5000));
        }
        // The plant clients took the places of clients 1 and 2, and of no other.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            bool closed = false;
            (void)clients[i]->Receive(SIZE_MAX, 0, &closed);
            EXPECT_EQ(closed, i == 1 || i == 2) << "client " << i;
        }
        EXPECT_EQ(LogLines("client 127.0.1.2 closed after 30 s without a request: its place (62 "
                           "clients) taken by 127.0.2.1"),
                  1);
        EXPECT_EQ(LogLines("without a request"), 1);
        m_slave.Stop();
        clock.Advance(CountedLog::INTERVAL_MS); // the next case's line is a first one again
    }
}

TEST_F(CModbusSlaveTcpTest, StartListensOnlyWhileTheInterfaceIsOnAndStopClosesIt)
{
    SetU16(Var::InterfaceModbusTcpIp, 0);
    EXPECT_FALSE(m_slave.Start());
    EXPECT_FALSE(m_slave.IsListening());
    SetU16(Var::InterfaceModbusTcpIp, 3);
    const int port = StartSlave();
    Client first(port);
    ASSERT_TRUE(first.Connected());
    // A restart drops the old clients and listens again.
    ASSERT_TRUE(m_slave.Start());
    bool closed = false;
    (void)first.Receive(1, 2000, &closed);
    EXPECT_TRUE(closed);
    m_slave.Stop();
    EXPECT_FALSE(m_slave.IsListening());
}

// 60 idle clients (some halfway through a frame), one busy client sending 10,000 random frames,
// and clients that connect, send part of a frame and vanish, all at once. The busy client gets
// exactly one well-formed reply per frame meant for the slave, in order, and nothing else; every
// idle client is still served afterwards.
TEST_F(CModbusSlaveTcpTest,
       BusyClientAmongIdleAndVanishingOnesGetsExactlyItsRepliesAndNothingIsWritten)
{
    const int port = StartSlave();
    const Bytes before = VariableImage();
    std::mt19937 rng(14);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 60; ++i) {
        idle.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(idle.back()->Connected());
        if (i % 3 == 0) { // a header without its body, left hanging
            ASSERT_TRUE(idle.back()->TrySend(Hex("00 01 00 00 00 06 07")));
        }
    }
    Client busy(port);
    ASSERT_TRUE(busy.Connected());

    // Clients that connect, send part of a write request and vanish, one after the other until
    // the end of the test (also when an assertion ends it early). Each waits until the slave has
    // let it go: with 60 idle clients, the busy one and one vanishing, every place but none more
    // is taken, so no client loses its place, however late a loaded machine lets the slave see a
    // client leave (vanishing clients coming faster than it sees them go would take the places of
    // the idle clients, and once those are gone, the busy client's).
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
    vanishing.thread = std::thread([&done = vanishing.done, port = port] {
        std::mt19937 local(15);
        const Bytes frame = TcpFrame(1, 0, OWN_UNIT, Hex("10 05 18 00 01 02 00 01"));
        while (!done) {
            Client c(port);
            (void)c.TrySend(Bytes(frame.begin(), frame.begin() + 1 + local() % (frame.size() - 1)));
            c.EndSending();
            (void)c.ClosedWithin(LONG_WAIT_MS);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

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
            ASSERT_TRUE(busy.TrySend(frame));
        } else if (kind == 1) {
            // Any function, even a write, to a unit that is not the slave's.
            ASSERT_TRUE(busy.TrySend(
                TcpFrame(tid, 0, ForeignUnit(rng, OWN_UNIT), RandomBytes(rng, rng() % 20))));
        } else if (kind == 2) {
            ASSERT_TRUE(busy.TrySend(TcpFrame(tid, 0, OWN_UNIT, {}))); // length 1: no function
        } else {
            const std::uint8_t unit = kind == 3 ? 0 : OWN_UNIT;
            ASSERT_TRUE(busy.TrySend(TcpFrame(tid, 0, unit, RandomNonWritingPdu(rng))));
            const Bytes reply = busy.ReceiveFrame(LONG_WAIT_MS);
            ASSERT_GE(reply.size(), 9u) << "frame " << i << " not answered";
            ASSERT_EQ(reply[0] << 8 | reply[1], tid) << "a reply to a frame that asked for none";
            ASSERT_EQ(reply[6], unit);
            ++answered;
        }
    }
    vanishing.done = true;
    EXPECT_GT(answered, RANDOM_FRAMES / 2);
    // After the last unanswered frames nothing more arrives.
    EXPECT_TRUE(busy.Receive(1, 300).empty());
    EXPECT_TRUE(VariableImage() == before) << "a variable was written without a valid request";

    // The idle ones were never left hanging: each is served now (the hanging header's body
    // first).
    for (std::size_t i = 0; i < idle.size(); ++i) {
        SCOPED_TRACE("idle client " + std::to_string(i));
        if (i % 3 == 0) {
            ASSERT_TRUE(idle[i]->TrySend(Hex("03 2A F2 00 02")));
            EXPECT_EQ(idle[i]->Receive(REPLY_SIZE, LONG_WAIT_MS).size(), REPLY_SIZE);
        }
        ASSERT_TRUE(idle[i]->TrySend(ReadRequest(0x4242, OWN_UNIT)));
        EXPECT_EQ(idle[i]->Receive(REPLY_SIZE, LONG_WAIT_MS).size(), REPLY_SIZE);
    }
}

// A client that sends requests and never reads sits beside a libmodbus master that polls after
// each burst of the other's requests: every poll is answered, however many replies the other
// leaves, and the other is reset once more than the bound of its replies waits.
TEST_F(CModbusSlaveTcpTest, ClientThatDoesNotReadHoldsUpNoOtherAndIsClosedAlone)
{
    ClearLogQueue();
    const int port = StartSlave();
    Client stalled(port, 2048);
    ASSERT_TRUE(stalled.Connected());
    Poller poller(port);
    ASSERT_TRUE(poller.Connected()) << modbus_strerror(errno);
    // 15 bursts of 500 kB of replies each: more than the kernel would hold for it, were its send
    // queue left to grow to its largest.
    constexpr int ROUNDS = 15;
    constexpr int BURST = 2000;
    std::uint16_t tid = 0;
    int closedIn = -1;
    for (int round = 0; round < ROUNDS; ++round) {
        Bytes burst;
        for (int i = 0; i < BURST; ++i) {
            const Bytes request = LongReadRequest(tid++);
            burst.insert(burst.end(), request.begin(), request.end());
        }
        if (closedIn < 0 && !stalled.SendWithin(burst, 2000) && stalled.SendError() != 0)
            closedIn = round;
        EXPECT_TRUE(poller.Poll()) << "round " << round << ": " << modbus_strerror(errno);
    }
    EXPECT_GE(closedIn, 0) << "the client that does not read was not closed";
    EXPECT_TRUE(stalled.SendError() == ECONNRESET || stalled.SendError() == EPIPE)
        << std::strerror(stalled.SendError());
    EXPECT_EQ(LogLines("client takes no replies"), 1);
    Client next(port);
    next.Send(ReadRequest(0x0101, OWN_UNIT));
    EXPECT_EQ(next.Receive(REPLY_SIZE, 2000).size(), REPLY_SIZE);
}

// Replies that wait for a client that reads late, below the bound, are all kept, in the order of
// the requests.
TEST_F(CModbusSlaveTcpTest, ClientThatReadsLateGetsEveryReplyInOrder)
{
    Client late(StartSlave(), 2048);
    ASSERT_TRUE(late.Connected());
    constexpr std::uint16_t COUNT = 225; // 58 kB of replies, more than the sockets hold
    static_assert(COUNT * LONG_REPLY_SIZE < CModbusSlaveTcp::MAX_QUEUED);
    for (std::uint16_t tid = 0; tid < COUNT; ++tid)
        ASSERT_TRUE(late.SendWithin(LongReadRequest(tid), 2000));
    const Bytes replies = late.Receive(COUNT * LONG_REPLY_SIZE, 10000);
    ASSERT_EQ(replies.size(), COUNT * LONG_REPLY_SIZE);
    for (std::uint16_t tid = 0; tid < COUNT; ++tid) {
        const std::uint8_t* reply = replies.data() + tid * LONG_REPLY_SIZE;
        ASSERT_EQ(reply[0] << 8 | reply[1], tid);
        ASSERT_EQ(reply[7], 3);
        ASSERT_EQ(reply[8], 250);
    }
}

// The port is taken when the slave starts: it tries again on its own, logging the failure once
// however often it fails and however often it is restarted meanwhile (a link coming up restarts
// it), and listens once the port is free.
TEST_F(CModbusSlaveTcpTest, SlaveWhosePortIsTakenListensOnceItIsFreeAndLogsTheFailureOnce)
{
    ClearLogQueue();
    UniqueFd occupier(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    ASSERT_EQ(::bind(occupier.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(occupier.Get(), 1), 0);
    ASSERT_EQ(::getsockname(occupier.Get(), reinterpret_cast<sockaddr*>(&sa), &length), 0);
    const int port = ntohs(sa.sin_port);
    auto ini = m_device.Root() / "device.ini";
    std::ofstream(ini) << "[ports]\nmodbus_tcp = " << port << "\n";
    ASSERT_TRUE(DeviceProfile::Instance().Load(ini));

    ASSERT_TRUE(m_slave.Start());
    for (int i = 0; i < 1000 && LogLines("in use") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(LogLines("in use"), 1);
    EXPECT_FALSE(m_slave.IsListening());
    ASSERT_TRUE(m_slave.Start());
    // Held for more than one interval, so that the slave fails again at least once meanwhile.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(CModbusSlaveTcp::LISTEN_RETRY_MS * 3 / 2));
    EXPECT_FALSE(m_slave.IsListening());
    occupier.Reset();

    for (int i = 0; i < 1500 && !m_slave.IsListening(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(m_slave.IsListening());
    EXPECT_EQ(m_slave.ListeningPort(), port);
    Client client(port);
    client.Send(ReadRequest(0x0101, OWN_UNIT));
    EXPECT_EQ(client.Receive(REPLY_SIZE, 2000).size(), REPLY_SIZE);
    EXPECT_EQ(LogLines("in use"), 1);
    EXPECT_EQ(LogLines("listening on"), 1);
}

// A code word guessed over the network: libmodbus writes code words to Codewort (register 5680,
// ten registers of two Windows-1252 characters) as fast as the slave answers. After a wrong one,
// every write of a code word is refused with an exception for two seconds of the program clock;
// the wrong ones reach the diagnostic log without their text, one line a minute at most.
TEST_F(CModbusSlaveTcpTest, AfterAWrongCodeWordEveryWriteOfOneIsRefusedForTwoSeconds)
{
    FakeClock clock{1700000000000};
    ScopedClock scopedClock{clock};
    ResetCodeWordTries();
    RegisterAccessCallbacks();
    SetText(Var::CodewortSetValue, "4711");
    auto wrongLines = [] {
        int count = 0;
        for (const LogEntry& e : LogSnapshot())
            count +=
                e.channel == LogChannel("Modbus (TCP/IP)") && e.text.starts_with("wrong code word");
        return count;
    };
    const int linesBefore = wrongLines();
    const int port = StartSlave();
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_set_slave(ctx, OWN_UNIT), 0);
    // A taken write answers after the save, which a busy machine may make slow.
    ASSERT_EQ(modbus_set_response_timeout(ctx, 10, 0), 0);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    auto write = [ctx](const std::string& word) {
        std::uint16_t regs[10] = {};
        for (std::size_t i = 0; i < word.size() && i < 20; ++i)
            regs[i / 2] |=
                static_cast<std::uint16_t>(static_cast<std::uint8_t>(word[i]) << (i % 2 ? 8 : 0));
        const int written = modbus_write_registers(ctx, 5680, 10, regs);
        return written == 10 ? 0 : errno;
    };

    struct Step {
        const char* name;
        std::int64_t afterMs;
        const char* word;
        int error; // 0: taken
        int open;
    } steps[] = {
        {"the right code word opens at once", 0, "4711", 0, 1},
        {"a wrong one is taken and closes", 0, "0000", 0, 0},
        {"the right one at once is refused", 0, "4711", EMBXILVAL, 0},
        {"a wrong one too", CODE_WORD_PAUSE_MS - 1, "0001", EMBXILVAL, 0},
        {"two seconds after the wrong one, the right one opens", 1, "4711", 0, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clock.Advance(s.afterMs);
        EXPECT_EQ(write(s.word), s.error);
        EXPECT_EQ(GetU16(Var::CodewortStatus), s.open);
    }
    // A burst of guesses: the first is taken, the other 199 refused, one log line for them all.
    clock.Advance(CODE_WORD_PAUSE_MS);
    int refused = 0;
    for (int i = 0; i < 200; ++i)
        refused += write(std::to_string(1000 + i)) == EMBXILVAL;
    EXPECT_EQ(refused, 199);
    EXPECT_EQ(GetU16(Var::CodewortStatus), 0);
    EXPECT_EQ(wrongLines() - linesBefore, 1);
    for (const LogEntry& e : LogSnapshot())
        EXPECT_EQ(e.text.find("0000"), std::string::npos) << e.text;

    modbus_close(ctx);
    modbus_free(ctx);
    RegisterVarCallbacks(Var::Codewort, nullptr, nullptr);
    RegisterVarCallbacks(Var::DeleteParaLog, nullptr, nullptr);
}

// The code word "4711" set, the slave listening on 127.0.0.1, and two libmodbus masters: the
// attacker's from 127.0.0.1 and the operator's from 127.0.0.2.
class CodeWordPeersTest : public CModbusSlaveTcpTest {
protected:
    void SetUp() override
    {
        ResetCodeWordTries();
        RegisterAccessCallbacks();
        SetText(Var::CodewortSetValue, "4711");
        const int port = StartSlave();
        attacker = MasterFrom("127.0.0.1", port);
        operatorMaster = MasterFrom("127.0.0.2", port);
        ASSERT_NE(attacker, nullptr);
        ASSERT_NE(operatorMaster, nullptr);
    }
    void TearDown() override
    {
        for (modbus_t* ctx : {attacker, operatorMaster})
            if (ctx != nullptr) {
                modbus_close(ctx);
                modbus_free(ctx);
            }
        RegisterVarCallbacks(Var::Codewort, nullptr, nullptr);
        RegisterVarCallbacks(Var::DeleteParaLog, nullptr, nullptr);
    }
    modbus_t* attacker = nullptr;
    modbus_t* operatorMaster = nullptr;
};

// The pause follows the peer: a burst of wrong code words from 127.0.0.1 is refused after its
// first, while an operator on 127.0.0.2 writing the right one is served at once, and a network
// peer never holds up the local screen. On the program clock standing still, so the burst's pause
// never ends.
TEST_F(CodeWordPeersTest, ABurstOfWrongCodeWordsFromOneAddressKeepsNoOtherAddressOut)
{
    FakeClock clock{1700000000000};
    ScopedClock scopedClock{clock};
    int refused = 0;
    int operatorTaken = 0;
    for (int i = 0; i < 200; ++i) {
        refused += WriteCodeWord(attacker, std::to_string(1000 + i)) == EMBXILVAL;
        if (i % 20 == 19) {
            operatorTaken += WriteCodeWord(operatorMaster, "4711") == 0;
            EXPECT_EQ(GetU16(Var::CodewortStatus), 1) << i;
        }
    }
    EXPECT_EQ(refused, 199);
    EXPECT_EQ(operatorTaken, 10);
    EXPECT_EQ(WriteCodeWord(attacker, "4711"), EMBXILVAL);
    // The local screen writes through the same setter, on no interface's behalf.
    EXPECT_TRUE(VarDescriptor::SetFromText(Desc(Var::Codewort), "4711", nullptr));
    EXPECT_EQ(GetU16(Var::CodewortStatus), 1);
}

// The rate on the program's own clock: wrong code words sent as fast as the slave answers from
// one address are taken at most once every two seconds of the time they took, however fast that
// was; the rest are refused. The operator on another address is never refused meanwhile.
TEST_F(CodeWordPeersTest, WrongCodeWordsFromOneAddressAreTakenOnceEveryTwoSeconds)
{
    const std::int64_t start = GetClock().SteadyMillis();
    int taken = 0;
    int refused = 0;
    int operatorRefused = 0;
    int operatorTries = 0;
    for (int i = 0; GetClock().SteadyMillis() - start < 3 * CODE_WORD_PAUSE_MS / 2; ++i) {
        const int error = WriteCodeWord(attacker, std::to_string(100000 + i));
        taken += error == 0;
        refused += error == EMBXILVAL;
        if (i % 50 == 49) {
            ++operatorTries;
            operatorRefused += WriteCodeWord(operatorMaster, "4711") != 0;
        }
    }
    const std::int64_t elapsed = GetClock().SteadyMillis() - start;
    std::printf("%d wrong code words from one address in %lld ms: %d taken, %d refused; the "
                "operator's %d right ones from another address: %d refused\n",
                taken + refused, static_cast<long long>(elapsed), taken, refused, operatorTries,
                operatorRefused);
    EXPECT_GE(taken, 1);
    EXPECT_LE(taken, 1 + elapsed / CODE_WORD_PAUSE_MS);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(operatorRefused, 0);
}
