/*
 * Cuts outgoing serial messages into CAN frames and hands incoming frames to one reassembly buffer
 * per receiving port. A write looks up the route for the port's current mode, builds the frames
 * and queues them under one lock. Incoming frames are routed by number alone; the mode matters
 * again when a reader asks for a message. Modes are read afresh at each call, so a changed ComMode
 * takes effect without reopening the channel.
 */
#include "fieldio/can/CanChannels.h"

#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CCanChannelBuffer.h"
#include "fieldio/can/CanIoBoard.h"
#include "fieldio/can/CanSend.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace {

constexpr std::size_t FRAMED_MAX = 255; // the count byte of the first frame holds the length
constexpr std::size_t FRAMED_PAYLOAD = 7;
constexpr int RECEIVING_PORTS = 3; // ports 0..2 have a receive path
constexpr int CHANNEL_PORTS = 4;

enum class Framing { None, Framed, Plain };

struct SendRoute {
    Framing framing = Framing::None;
    std::uint16_t first = 0;
    std::uint16_t next = 0;
};

std::uint16_t PortMode(int port)
{
    return GetU16(VarFamily::ComMode[port]);
}

// How port (0..3) sends in its current mode.
SendRoute SendRouteOf(int port)
{
    const std::uint16_t mode = PortMode(port);
    switch (port) {
    case 0:
        if (mode == 1 || mode == 2)
            return {Framing::Framed, 613, 614};
        break;
    case 1:
        if (mode == 1)
            return {Framing::Framed, 633, 634};
        break;
    case 2:
        if (mode == 2 || mode == 3)
            return {Framing::Framed, 623, 624};
        if (mode == 4)
            return {Framing::Plain, 913, 913};
        break;
    case 3:
        if (mode == 2)
            return {Framing::Plain, 914, 914};
        break;
    default:
        break;
    }
    // Framing::None makes CanChannelWrite succeed without sending, for example for port 1 in mode
    // 2.
    return {};
}

// The range test comes first because PortMode and Buffer index their arrays unchecked. It also
// means the default case below can only be port 2.
bool Receives(int port)
{
    if (port < 0 || port >= RECEIVING_PORTS)
        return false;
    const std::uint16_t mode = PortMode(port);
    switch (port) {
    case 0:
        return mode == 1 || mode == 2;
    case 1:
        return mode == 1;
    default:
        return mode == 2 || mode == 3;
    }
}

// The port must be 0..2; callers test it. The buffers are built on first use, which the language
// makes safe when several threads arrive together.
CCanChannelBuffer& Buffer(int port)
{
    static std::array<CCanChannelBuffer, RECEIVING_PORTS> buffers;
    return buffers[static_cast<std::size_t>(port)];
}

// Keeps the frames of one message together in the send queue.
std::mutex& WriteLock()
{
    static std::mutex lock;
    return lock;
}

CanMessage CommandFrame(std::uint16_t number)
{
    CanMessage msg;
    msg.id = CAN_IO_ID_BASE + number;
    // The base needs more than the 11 bits of a standard identifier.
    msg.extended = true;
    return msg;
}

} // namespace

// The count byte falls from frame to frame, so a receiver can tell how much is still to come. A
// message of 16 bytes gives three frames with counts 16, 9 and 2 and lengths 8, 8 and 3.
std::vector<CanMessage> CanChannelFramedFrames(std::span<const std::uint8_t> bytes,
                                               std::uint16_t first, std::uint16_t next)
{
    std::vector<CanMessage> frames;
    if (bytes.size() > FRAMED_MAX)
        return frames;
    for (std::size_t at = 0; at < bytes.size(); at += FRAMED_PAYLOAD) {
        const std::size_t remaining = bytes.size() - at;
        const std::size_t count = std::min(remaining, FRAMED_PAYLOAD);
        CanMessage msg = CommandFrame(at == 0 ? first : next);
        msg.length = static_cast<std::uint8_t>(1 + count);
        // The size test above keeps this within one byte.
        msg.data[0] = static_cast<std::uint8_t>(remaining);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), count, msg.data.begin() + 1);
        frames.push_back(msg);
    }
    return frames;
}

// The frames share one number and carry no position, so their order is the only thing that holds
// the message together. A message of 20 bytes gives lengths 8, 8 and 4.
std::vector<CanMessage> CanChannelPlainFrames(std::span<const std::uint8_t> bytes,
                                              std::uint16_t number)
{
    std::vector<CanMessage> frames;
    const std::size_t perFrame = CanMessage{}.data.size();
    for (std::size_t at = 0; at < bytes.size(); at += perFrame) {
        const std::size_t count = std::min(bytes.size() - at, perFrame);
        CanMessage msg = CommandFrame(number);
        msg.length = static_cast<std::uint8_t>(count);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), count, msg.data.begin());
        frames.push_back(msg);
    }
    return frames;
}

// The port's ComMode is not looked at here, so a reader may bind before its mode is set.
bool CanChannelOpen(int port, Event* event, CanChannelMode mode)
{
    switch (mode) {
    case CanChannelMode::Receive:
        if (port < 0 || port >= RECEIVING_PORTS)
            return false;
        Buffer(port).SetConsumer(event);
        return true;
    case CanChannelMode::TransmitOnly:
        return true;
    }
    return false;
}

bool CanChannelWrite(int port, std::span<const std::uint8_t> bytes)
{
    if (port < 0 || port >= CHANNEL_PORTS)
        return false;
    // Read once, so that one message is not split between two routes when the mode changes
    // meanwhile.
    const SendRoute route = SendRouteOf(port);
    std::vector<CanMessage> frames;
    switch (route.framing) {
    case Framing::None:
        return true;
    case Framing::Framed:
        // CanChannelFramedFrames returns no frames for an oversized message; without this test the
        // loop below would send nothing and report success.
        if (bytes.size() > FRAMED_MAX)
            return false;
        frames = CanChannelFramedFrames(bytes, route.first, route.next);
        break;
    case Framing::Plain:
        frames = CanChannelPlainFrames(bytes, route.first);
        break;
    }
    // Taken after the frames are built, so other writers wait just for the queuing.
    std::scoped_lock guard(WriteLock());
    for (const CanMessage& msg : frames) {
        // Frames of this message that were queued before the refusal stay in the queue.
        if (CanSend(msg) != 1)
            return false;
    }
    return true;
}

std::size_t CanChannelRead(int port, std::span<std::uint8_t> buffer)
{
    if (!Receives(port))
        return 0;
    return Buffer(port).Take(buffer);
}

std::size_t CanChannelReadWait(int port, std::span<std::uint8_t> buffer, int timeoutMs,
                               const Event& stop)
{
    // Waiting on stop instead of the buffer keeps the caller's loop paced; a negative time-out
    // counts as 0.
    if (!Receives(port)) {
        (void)stop.Wait(std::max(timeoutMs, 0));
        return 0;
    }
    return Buffer(port).TakeWait(buffer, timeoutMs, stop);
}

void CanChannelFlush(int port)
{
    if (Receives(port))
        Buffer(port).Flush();
}

void CanChannelOnFrame(const CanMessage& msg)
{
    struct Route {
        std::uint16_t number;
        int port;
        ChannelFrame kind;
    };
    // The framed numbers in SendRouteOf are two higher than these, so the two directions of a port
    // do not mix.
    static constexpr std::array<Route, 6> routes{{
        {611, 0, ChannelFrame::First},
        {612, 0, ChannelFrame::Continuation},
        {631, 1, ChannelFrame::First},
        {632, 1, ChannelFrame::Continuation},
        {621, 2, ChannelFrame::First},
        {622, 2, ChannelFrame::Continuation},
    }};
    const auto number = static_cast<std::uint16_t>(msg.id & 0xFFFF);
    for (const Route& r : routes) {
        if (r.number == number) {
            Buffer(r.port).AddFrame(msg, r.kind);
            return;
        }
    }
}
