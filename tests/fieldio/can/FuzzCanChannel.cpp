// Channel frames come from the I/O board's serial lines, so whatever a remote device puts on a
// line reaches the reassembly. Input: records of one header byte (bit 7: continuation frame,
// bit 6: complete messages stay queued from this frame on, low nibble: CAN length, above 8 counts
// as 8) and the frame's data bytes. Whatever the frames hold,
// the queue stays within its limits, every message has exactly the length its first frame
// announced (so a lost frame never splices two messages into one), and a message that a channel
// can send comes back unchanged when its own frames are received again.
#include "fieldio/can/CCanChannelBuffer.h"
#include "fieldio/can/CanChannels.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

// The message comes back unchanged when its own frames are received again.
void CheckRoundTrip(std::span<const std::uint8_t> bytes)
{
    auto frames = CanChannelFramedFrames(bytes, 611, 612);
    CCanChannelBuffer again;
    for (std::size_t i = 0; i < frames.size(); ++i)
        again.AddFrame(frames[i], i == 0 ? ChannelFrame::First : ChannelFrame::Continuation);
    std::array<std::uint8_t, CCanChannelBuffer::MAX_MESSAGE> back{};
    if (again.Queued() != 1 || again.Take(back) != bytes.size() ||
        !std::equal(bytes.begin(), bytes.end(), back.begin()))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> input(data, size);
    CCanChannelBuffer buffer;
    std::size_t announced = 0; // r of the last first frame
    bool held = false;         // leave complete messages queued, to reach the queue's limit
    while (!input.empty()) {
        const std::uint8_t header = input[0];
        input = input.subspan(1);
        CanMessage frame;
        frame.length = static_cast<std::uint8_t>(std::min<std::size_t>(header & 0x0F, 8));
        if (frame.length > input.size())
            break;
        std::copy_n(input.begin(), frame.length, frame.data.begin());
        input = input.subspan(frame.length);
        const bool first = (header & 0x80) == 0;
        if (first && frame.length > 0)
            announced = frame.data[0];
        held = held || (header & 0x40) != 0;
        buffer.AddFrame(frame, first ? ChannelFrame::First : ChannelFrame::Continuation);
        if (buffer.Queued() > CCanChannelBuffer::MAX_QUEUED)
            __builtin_trap();
        if (held)
            continue;
        std::array<std::uint8_t, CCanChannelBuffer::MAX_MESSAGE> message{};
        while (buffer.Queued() > 0) {
            const std::size_t length = buffer.Take(message);
            if (length == 0 || length != announced)
                __builtin_trap();
            CheckRoundTrip(std::span(message).first(length));
        }
    }
    std::array<std::uint8_t, CCanChannelBuffer::MAX_MESSAGE> message{};
    while (buffer.Queued() > 0) {
        const std::size_t length = buffer.Take(message);
        if (length == 0 || length > 255)
            __builtin_trap();
        CheckRoundTrip(std::span(message).first(length));
    }
    return 0;
}
