/*
 * Translates CanMessage to the 16-byte record and back, handling the identifier byte by byte,
 * lowest first.
 */
#include "platform/can/CanFrameCodec.h"

#include <algorithm>

std::array<std::uint8_t, CAN_FRAME_RECORD_SIZE> EncodeCanFrame(const CanMessage& msg)
{
    std::array<std::uint8_t, CAN_FRAME_RECORD_SIZE> out{};
    // An identifier above 0x7FF does not fit the 11-bit form, so it forces the flag: 0x12345
    // becomes 0x80012345, stored as 45 23 01 80.
    bool extended = msg.extended || msg.id > 0x7FF;
    std::uint32_t id = extended ? (msg.id & 0x1FFFFFFFu) | CAN_EXTENDED_FLAG : msg.id;
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(id >> (8 * i));
    std::uint8_t length = std::min<std::uint8_t>(msg.length, 8);
    out[4] = length;
    std::copy_n(msg.data.begin(), length, out.begin() + 8);
    return out;
}

std::optional<CanMessage> DecodeCanFrame(std::span<const std::uint8_t> record)
{
    if (record.size() != CAN_FRAME_RECORD_SIZE)
        return std::nullopt;
    std::uint32_t id = 0;
    for (int i = 0; i < 4; ++i)
        id |= static_cast<std::uint32_t>(record[i]) << (8 * i);
    if (id & (CAN_REMOTE_FLAG | CAN_ERROR_FLAG))
        return std::nullopt;
    CanMessage msg;
    msg.extended = (id & CAN_EXTENDED_FLAG) != 0;
    msg.id = msg.extended ? id & 0x1FFFFFFFu : id & 0x7FFu;
    // The length byte can say up to 255, but the record has 8 data bytes to copy.
    msg.length = std::min<std::uint8_t>(record[4], 8);
    std::copy_n(record.begin() + 8, msg.length, msg.data.begin());
    return msg;
}
