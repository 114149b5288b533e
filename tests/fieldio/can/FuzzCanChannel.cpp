// Channel frames come from the I/O board's serial lines, so whatever a remote device puts on a
// line reaches the reassembly. Input: records of one header byte (bit 7: continuation frame, low
// nibble: CAN length, above 8 counts as 8) and the frame's data bytes. Whatever the frames hold,
// the queue stays within its limits, every message has 1..499 bytes, and a message that a channel
// can send comes back unchanged when its own frames are received again.
#include "fieldio/can/CCanChannelBuffer.h"
#include "fieldio/can/CanChannels.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> input(data, size);
    CCanChannelBuffer buffer;
    while (!input.empty()) {
        const std::uint8_t header = input[0];
        input = input.subspan(1);
        CanMessage frame;
        frame.length = static_cast<std::uint8_t>(std::min<std::size_t>(header & 0x0F, 8));
        if (frame.length > input.size())
            break;
        std::copy_n(input.begin(), frame.length, frame.data.begin());
        input = input.subspan(frame.length);
        buffer.AddFrame(frame, (header & 0x80) ? ChannelFrame::Continuation : ChannelFrame::First);
        if (buffer.Queued() > CCanChannelBuffer::MAX_QUEUED)
            __builtin_trap();
    }
    std::array<std::uint8_t, CCanChannelBuffer::MAX_MESSAGE> message{};
    while (buffer.Queued() > 0) {
        const std::size_t length = buffer.Take(message);
        if (length == 0 || length > CCanChannelBuffer::MAX_MESSAGE)
            __builtin_trap();
        auto bytes = std::span(message).first(length);
        auto frames = CanChannelFramedFrames(bytes, 611, 612);
        if (length > 255) {
            if (!frames.empty())
                __builtin_trap();
            continue;
        }
        CCanChannelBuffer again;
        for (std::size_t i = 0; i < frames.size(); ++i)
            again.AddFrame(frames[i], i == 0 ? ChannelFrame::First : ChannelFrame::Continuation);
        std::array<std::uint8_t, CCanChannelBuffer::MAX_MESSAGE> back{};
        if (again.Queued() != 1 || again.Take(back) != length ||
            !std::equal(bytes.begin(), bytes.end(), back.begin()))
            __builtin_trap();
    }
    return 0;
}
