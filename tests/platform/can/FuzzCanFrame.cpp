// Frame records reach the hub and every member from other processes: whatever a record holds,
// decoding must not crash, and a frame that decodes re-encodes to a record that decodes the same.
#include "platform/can/CanFrameCodec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto frame = DecodeCanFrame(std::span(data, size));
    if (!frame)
        return 0;
    if (frame->length > 8)
        __builtin_trap();
    auto again = DecodeCanFrame(EncodeCanFrame(*frame));
    if (!again || again->id != frame->id || again->extended != frame->extended ||
        again->length != frame->length ||
        !std::equal(again->data.begin(), again->data.begin() + again->length, frame->data.begin()))
        __builtin_trap();
    return 0;
}
