#include "platform/DeviceProfile.h"
#include "platform/can/CanFrameCodec.h"
#include "platform/can/CanHub.h"
#include "platform/can/InProcessCanBus.h"
#include "platform/can/SocketCanPort.h"
#include "platform/can/VirtualCanPort.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <linux/can.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

CanMessage Frame(std::uint32_t id, std::initializer_list<std::uint8_t> bytes)
{
    CanMessage msg;
    msg.id = id;
    msg.length = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), msg.data.begin());
    return msg;
}

void ExpectSameFrame(const CanMessage& got, const CanMessage& want)
{
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.extended, want.id > 0x7FF || want.extended);
    ASSERT_EQ(got.length, want.length);
    for (int i = 0; i < got.length; ++i)
        EXPECT_EQ(got.data[i], want.data[i]) << "byte " << i;
}

// Receives until a frame arrives or timeoutMs passed; nothing when none came.
std::optional<CanMessage> ReceiveWithin(CanPort& port, int timeoutMs)
{
    WakeFd stop;
    CanMessage msg;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        CanReceive r = port.Receive(msg, 50, stop);
        if (r == CanReceive::Frame)
            return msg;
        if (r == CanReceive::Error)
            return std::nullopt;
    }
    return std::nullopt;
}

// A SocketCAN port whose socket is one end of a datagram pair of the test's own, the other end
// standing for the bus: the port's own opening, sending and receiving run over it as over a raw
// CAN socket, one frame record per datagram, on a machine without SocketCAN.
class PairedSocketCanPort : public SocketCanPort {
public:
    PairedSocketCanPort()
        : SocketCanPort("can0")
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) == 0) {
            m_socket.Reset(ends[0]);
            bus.Reset(ends[1]);
        }
    }
    UniqueFd bus;

protected:
    UniqueFd OpenSocket() override { return std::move(m_socket); }

private:
    UniqueFd m_socket;
};

} // namespace

TEST(CanFrameCodec, RecordsFollowTheSocketCanLayoutAndTheBackendRules)
{
    struct Case {
        const char* name;
        CanMessage msg;
        std::array<std::uint8_t, 8> head; // identifier (with flags), length, reserved
        std::uint32_t decodedId;
        bool extended;
        std::uint8_t decodedLength;
    };
    CanMessage board = Frame(0x1508005A, {3, 6, 0, 4});
    CanMessage shortId = Frame(0x123, {0xAA});
    CanMessage forced = Frame(0x10, {});
    forced.extended = true;
    CanMessage tooLong = Frame(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8});
    tooLong.length = 12;
    const Case cases[] = {
        {"29-bit command", board, {0x5A, 0x00, 0x08, 0x95, 4, 0, 0, 0}, 0x1508005A, true, 4},
        {"11-bit", shortId, {0x23, 0x01, 0, 0, 1, 0, 0, 0}, 0x123, false, 1},
        {"flagged 29-bit", forced, {0x10, 0, 0, 0x80, 0, 0, 0, 0}, 0x10, true, 0},
        {"length above 8", tooLong, {0xFF, 0x07, 0, 0, 8, 0, 0, 0}, 0x7FF, false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = EncodeCanFrame(c.msg);
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), record.begin()));
        auto back = DecodeCanFrame(record);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->id, c.decodedId);
        EXPECT_EQ(back->extended, c.extended);
        EXPECT_EQ(back->length, c.decodedLength);
        EXPECT_TRUE(
            std::equal(back->data.begin(), back->data.begin() + back->length, c.msg.data.begin()));
    }
}

TEST(CanFrameCodec, DecodeRefusesWrongSizesRemoteAndErrorFrames)
{
    std::array<std::uint8_t, 16> record{};
    record[4] = 9; // a length byte above 8 reads as 8
    ASSERT_TRUE(DecodeCanFrame(record));
    EXPECT_EQ(DecodeCanFrame(record)->length, 8);
    EXPECT_FALSE(DecodeCanFrame(std::span(record).first(15)));
    record[3] = 0x40; // remote request
    EXPECT_FALSE(DecodeCanFrame(record));
    record[3] = 0x20; // error frame
    EXPECT_FALSE(DecodeCanFrame(record));
}

TEST(InProcessCanBus, EveryOtherMemberGetsTheFrameAndTheSenderDoesNot)
{
    InProcessCanBus bus;
    auto a = bus.Join();
    auto b = bus.Join();
    auto c = bus.Join();
    ASSERT_TRUE(a->Open());
    ASSERT_TRUE(b->Open());
    ASSERT_TRUE(c->Open());
    CanMessage sent = Frame(0x15080000, {1, 2, 3, 4, 0x20});
    ASSERT_TRUE(a->Send(sent));
    for (CanPort* p : {b.get(), c.get()}) {
        auto got = ReceiveWithin(*p, 1000);
        ASSERT_TRUE(got);
        ExpectSameFrame(*got, sent);
    }
    EXPECT_FALSE(ReceiveWithin(*a, 50));
}

TEST(InProcessCanBus, StopEndsAWaitAndAClosedPortFails)
{
    InProcessCanBus bus;
    auto a = bus.Join();
    ASSERT_TRUE(a->Open());
    WakeFd stop;
    stop.Set();
    CanMessage msg;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(a->Receive(msg, 60000, stop), CanReceive::NoFrame);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    a->Close();
    stop.Reset();
    EXPECT_EQ(a->Receive(msg, 10000, stop), CanReceive::Error);
    EXPECT_FALSE(a->Send(msg));
    EXPECT_NE(a->LastError().find("in-process bus"), std::string::npos) << a->LastError();
}

class VirtualCanPortTest : public ::testing::Test {
protected:
    std::filesystem::path HubPath() const { return m_device.Root() / "run" / "canbus"; }
    TempDevice m_device;
};

// A hub path fits into a socket address only with its terminating NUL: 107 bytes of the 108.
TEST(HubSocketAddress, TakesAPathOnlyWithRoomForItsNul)
{
    constexpr std::size_t room = sizeof(sockaddr_un{}.sun_path);
    for (std::size_t length : {std::size_t{1}, room - 2, room - 1, room, room + 1, 4 * room}) {
        SCOPED_TRACE(length);
        const std::string path = "/" + std::string(length - 1, 'c');
        sockaddr_un addr{};
        addr.sun_family = AF_INET;
        const bool taken = HubSocketAddress(path, addr);
        EXPECT_EQ(taken, length < room);
        if (taken) {
            EXPECT_EQ(addr.sun_family, AF_UNIX);
            EXPECT_EQ(std::string(addr.sun_path), path);
        } else {
            EXPECT_EQ(addr.sun_family, AF_INET);
        }
    }
}

TEST_F(VirtualCanPortTest, TwoMembersInOneProcessExchangeFramesButNeverGetTheirOwn)
{
    VirtualCanPort a(HubPath());
    VirtualCanPort b(HubPath());
    ASSERT_TRUE(a.Open()) << a.LastError();
    ASSERT_TRUE(b.Open()) << b.LastError();
    EXPECT_TRUE(a.Hosting());
    EXPECT_FALSE(b.Hosting());
    EXPECT_TRUE(std::filesystem::exists(HubPath()));

    // A member that never reads must not hold up the others.
    VirtualCanPort idle(HubPath());
    ASSERT_TRUE(idle.Open());
    // A burst longer than a Unix datagram queue: the hub holds what a member cannot take yet.
    constexpr int BURST = 100;
    for (int i = 0; i < BURST; ++i)
        ASSERT_TRUE(a.Send(Frame(0x15080050, {static_cast<std::uint8_t>(i)}))) << a.LastError();
    for (int i = 0; i < BURST; ++i) {
        auto got = ReceiveWithin(b, 2000);
        ASSERT_TRUE(got) << "frame " << i;
        EXPECT_EQ(got->data[0], i);
        EXPECT_TRUE(got->extended);
    }
    ASSERT_TRUE(b.Send(Frame(0x00, {5})));
    auto back = ReceiveWithin(a, 2000);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, 0u);
    EXPECT_FALSE(ReceiveWithin(b, 100)); // its own frame does not return
}

TEST_F(VirtualCanPortTest, RecordsThatAreNoFrameAreSkippedAndLengthsAbove8ReadAs8)
{
    VirtualCanPort host(HubPath());
    ASSERT_TRUE(host.Open());
    // A foreign member speaking the record format directly, as a simulator in Python would.
    int raw = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(raw, 0);
    sockaddr_un self{};
    self.sun_family = AF_UNIX;
    ASSERT_EQ(::bind(raw, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)), 0);
    sockaddr_un hub{};
    hub.sun_family = AF_UNIX;
    std::strncpy(hub.sun_path, HubPath().c_str(), sizeof hub.sun_path - 1);
    auto send = [&](std::vector<std::uint8_t> bytes) {
        ASSERT_EQ(::sendto(raw, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&hub),
                           sizeof hub),
                  static_cast<ssize_t>(bytes.size()));
    };
    std::vector<std::uint8_t> first = {0xF5, 0x01, 0, 0, 2, 0, 0, 0, 7, 8, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint8_t> remote = {0x01, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<std::uint8_t> longer = {0x00, 0x05, 0, 0, 12, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (const auto& bytes : {first, remote, junk, longer})
        send(bytes);
    auto a = ReceiveWithin(host, 2000);
    auto b = ReceiveWithin(host, 2000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->id, 0x1F5u);
    EXPECT_EQ(a->length, 2);
    EXPECT_EQ(b->id, 0x500u);
    EXPECT_EQ(b->length, 8);
    EXPECT_EQ(b->data[7], 8);
    EXPECT_FALSE(ReceiveWithin(host, 100));
    ::close(raw);
}

TEST_F(VirtualCanPortTest, AMemberTakesOverWhenTheHostEnds)
{
    auto host = std::make_unique<VirtualCanPort>(HubPath());
    VirtualCanPort b(HubPath());
    VirtualCanPort c(HubPath());
    ASSERT_TRUE(host->Open());
    ASSERT_TRUE(b.Open());
    ASSERT_TRUE(c.Open());
    host.reset();
    // The first frame after the host ended is taken: its sender hosts at once, so nothing is
    // lost to the moment without a hub. The frame reaches the members already joined to the new
    // hub (none yet besides the sender), and each member joins again with its next send.
    ASSERT_TRUE(b.Send(Frame(0x77, {1}))) << b.LastError();
    EXPECT_TRUE(b.Hosting());
    ASSERT_TRUE(c.Send(Frame(0x78, {2}))) << c.LastError();
    auto got = ReceiveWithin(b, 2000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, 0x78u);
    ASSERT_TRUE(b.Send(Frame(0x79, {3}))) << b.LastError();
    got = ReceiveWithin(c, 2000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, 0x79u);
    EXPECT_FALSE(c.Hosting());
}

TEST_F(VirtualCanPortTest, AMemberInAChildProcessAnswersThroughTheHub)
{
    VirtualCanPort parent(HubPath());
    ASSERT_TRUE(parent.Open());
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        VirtualCanPort child(HubPath());
        int code = 1;
        if (child.Open()) {
            auto got = ReceiveWithin(child, 2 * static_cast<int>(WAIT_DEADLINE.count()));
            if (got && got->id == 0x123 &&
                child.Send(Frame(0x124, {static_cast<std::uint8_t>(got->data[0] + 1)})))
                code = 0;
        }
        child.Close();
        std::_Exit(code);
    }
    // Ask until the child has joined and answered.
    std::optional<CanMessage> answer;
    (void)WaitUntil([&] {
        EXPECT_TRUE(parent.Send(Frame(0x123, {41})));
        answer = ReceiveWithin(parent, 100);
        return answer.has_value();
    });
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 0x124u);
    EXPECT_EQ(answer->data[0], 42);
}

TEST_F(VirtualCanPortTest, TheProfileChoosesTheBackend)
{
    struct Case {
        const char* ini;
        bool made;
    };
    const Case cases[] = {{"", true},
                          {"[can]\nbackend = virtual\n", true},
                          {"[can]\nbackend = socketcan\ninterface = vcan7\n", true},
                          {"[can]\nbackend = carrier-pigeon\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        std::ofstream(m_device.Root() / "device.ini") << c.ini;
        ASSERT_TRUE(DeviceProfile::Instance().Load(m_device.Root() / "device.ini"));
        std::string error;
        auto port = MakeCanPort("CID1:", error);
        EXPECT_EQ(port != nullptr, c.made);
        EXPECT_EQ(error.empty(), c.made) << error;
    }
    DeviceProfile::Instance().Clear();
}

// Runs where a virtual SocketCAN interface can be made: inside a private network namespace, so
// nothing on the host changes.
TEST(SocketCanPort, FramesCrossAVcanInterfaceWithTheExtendedFlag)
{
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child moves into its own namespace; 77 tells the parent to skip.
        if (::unshare(CLONE_NEWNET) != 0 ||
            std::system("ip link add dev vcan0 type vcan >/dev/null 2>&1 && "
                        "ip link set vcan0 up") != 0)
            std::_Exit(77);
        SocketCanPort a("vcan0");
        SocketCanPort b("vcan0");
        if (!a.Open() || !b.Open())
            std::_Exit(2);
        if (!a.Send(Frame(0x15080000, {1, 0, 0, 0, 0x20})))
            std::_Exit(3);
        auto got = ReceiveWithin(b, 2000);
        if (!got || got->id != 0x15080000 || !got->extended || got->length != 5)
            std::_Exit(4);
        if (ReceiveWithin(a, 100))
            std::_Exit(5); // own frame returned
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no vcan support on this host";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Each frame goes out as one record in the kernel's own layout (the identifier with the 29-bit flag
// where it needs it, the length, the data); a frame record from the bus comes in as its frame. A
// send the socket refuses (its queue full) is a failed send naming the interface and the cause,
// and sending works again once the queue has room; a closed port's send fails.
TEST(SocketCanPort, SendsEachFrameAsOneRecordAndAFullQueueFailsTheSend)
{
    PairedSocketCanPort port;
    ASSERT_TRUE(port.bus.Valid()) << std::strerror(errno);
    ASSERT_TRUE(port.Open()) << port.LastError();
    const CanMessage frames[] = {
        Frame(0x15080000, {1, 0, 0, 0, 0x20}),
        Frame(0x123, {}),
        Frame(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8}),
        Frame(0x800, {0xFF}),
    };
    for (const CanMessage& f : frames) {
        SCOPED_TRACE(f.id);
        ASSERT_TRUE(port.Send(f)) << port.LastError();
        can_frame record{};
        ASSERT_EQ(::recv(port.bus.Get(), &record, sizeof record, MSG_DONTWAIT),
                  static_cast<ssize_t>(sizeof record));
        const bool extended = f.id > 0x7FF;
        EXPECT_EQ(record.can_id, extended ? (f.id | CAN_EFF_FLAG) : f.id);
        ASSERT_EQ(record.can_dlc, f.length);
        for (int i = 0; i < f.length; ++i)
            EXPECT_EQ(record.data[i], f.data[i]) << "byte " << i;

        ASSERT_EQ(::send(port.bus.Get(), &record, sizeof record, MSG_DONTWAIT),
                  static_cast<ssize_t>(sizeof record));
        WakeFd stop;
        CanMessage got;
        ASSERT_EQ(port.Receive(got, 60000, stop), CanReceive::Frame) << port.LastError();
        ExpectSameFrame(got, f);
    }

    // Nobody reads the bus: the socket's queue fills and refuses the next record.
    int sent = 0;
    while (sent < 1000000 && port.Send(frames[0]))
        ++sent;
    EXPECT_GT(sent, 0);
    EXPECT_EQ(port.LastErrorCode(), EAGAIN);
    EXPECT_EQ(port.LastError(),
              std::string("send CAN frame on \"can0\": ") + std::strerror(EAGAIN));
    can_frame record{};
    ASSERT_EQ(::recv(port.bus.Get(), &record, sizeof record, MSG_DONTWAIT),
              static_cast<ssize_t>(sizeof record));
    EXPECT_TRUE(port.Send(frames[1])) << port.LastError();

    port.Close();
    EXPECT_FALSE(port.Send(frames[1]));
    EXPECT_EQ(port.LastErrorCode(), EBADF);
}

TEST(SocketCanPort, AMissingInterfaceIsNamedInTheError)
{
    SocketCanPort port("nocan9");
    EXPECT_FALSE(port.Open());
    EXPECT_NE(port.LastError().find("\"nocan9\""), std::string::npos) << port.LastError();
    EXPECT_FALSE(port.Send(Frame(1, {})));
}
