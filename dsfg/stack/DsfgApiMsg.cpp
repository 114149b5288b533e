#include "dsfg/stack/DsfgApiMsg.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "dsfg/stack/C_Queue.h"

#include <algorithm>

namespace {

constexpr std::uint32_t ADDRESS_MSG_SIZE = 60;

ByteWriter Begin(std::uint32_t id)
{
    ByteWriter out(DsfgMsgSize(id));
    out.WriteU32Le(id);
    return out;
}

// Fills a message up to its size with reserved zeros.
std::vector<std::uint8_t> Finish(ByteWriter& out, std::uint32_t size)
{
    out.WriteZeros(size - out.Size());
    return out.Take();
}

// A reader past the id.
ByteReader Payload(std::span<const std::uint8_t> bytes)
{
    ByteReader in(bytes);
    in.Skip(4);
    return in;
}

} // namespace

std::uint32_t DsfgMsgSize(std::uint32_t id)
{
    switch (id) {
    case DSFG_MSG_DAY_START:
        return 16;
    case DSFG_MSG_ARCHIVE_STREAMS:
    case DSFG_MSG_CAN_BUSES:
    case DSFG_MSG_COUPLER_BUSES:
    case DSFG_MSG_CLEAR_STREAM:
        return 8;
    case DSFG_MSG_BUS_ADDRESSES:
    case DSFG_MSG_COUPLER_ADDRESSES:
        return ADDRESS_MSG_SIZE;
    case DSFG_MSG_CRC_PRESETS:
    case DSFG_MSG_CLEAR_BY_MASK:
    case DSFG_MSG_CLEAR_GROUP:
        return 12;
    case DSFG_MSG_TRIGGER:
        return 32;
    case DSFG_MSG_FREEZE:
    case DSFG_MSG_TIME_SYNC:
    case DSFG_MSG_CLOSE_FILES:
    case DSFG_MSG_CLEAR_ALL:
    case DSFG_MSG_DFUE_CLOSED:
    case DSFG_MSG_DFUE_SENT:
    case DSFG_MSG_DFUE_BYTES:
        return 4;
    default:
        return 0;
    }
}

std::vector<std::uint8_t> EncodeDsfgBare(std::uint32_t id)
{
    ByteWriter out = Begin(id);
    return out.Take();
}

std::vector<std::uint8_t> EncodeDsfgDayStart(std::uint64_t seconds)
{
    ByteWriter out = Begin(DSFG_MSG_DAY_START);
    out.WriteU32Le(0);
    out.WriteU64Le(seconds);
    return out.Take();
}

std::vector<std::uint8_t> EncodeDsfgCount(std::uint32_t id, std::uint32_t count)
{
    ByteWriter out = Begin(id);
    out.WriteU32Le(count);
    return out.Take();
}

std::vector<std::uint8_t> EncodeDsfgAddresses(std::uint32_t id, const DsfgAddressMsg& msg)
{
    ByteWriter out = Begin(id);
    out.WriteI32Le(msg.bus);
    for (char letter : msg.letters)
        out.WriteU8(static_cast<std::uint8_t>(letter));
    return Finish(out, ADDRESS_MSG_SIZE);
}

std::vector<std::uint8_t> EncodeDsfgCrcPresets(const std::array<std::uint16_t, 4>& presets)
{
    ByteWriter out = Begin(DSFG_MSG_CRC_PRESETS);
    for (std::uint16_t preset : presets)
        out.WriteU16Le(preset);
    return out.Take();
}

std::vector<std::uint8_t> EncodeDsfgTrigger(const DsfgTriggerMsg& msg)
{
    ByteWriter out = Begin(DSFG_MSG_TRIGGER);
    out.WriteU32Le(0);
    out.WriteI64Le(msg.time);
    out.WriteI32Le(msg.stream);
    out.WriteU32Le(msg.kind);
    out.WriteU8(msg.flag);
    out.WriteZeros(3);
    out.WriteI32Le(msg.event);
    return out.Take();
}

std::vector<std::uint8_t> EncodeDsfgClear(std::uint32_t id, std::int32_t stream,
                                          std::uint32_t second)
{
    ByteWriter out = Begin(id);
    out.WriteI32Le(stream);
    if (id != DSFG_MSG_CLEAR_STREAM)
        out.WriteU32Le(second);
    return out.Take();
}

std::vector<std::uint8_t> EncodeDsfgTime(std::uint64_t time)
{
    ByteWriter out(DSFG_TIME_RECORD_SIZE);
    out.WriteU64Le(time);
    return out.Take();
}

std::vector<std::uint8_t> EncodeDsfgCanFrame(const CanMessage& msg)
{
    ByteWriter out(DSFG_CAN_RECORD_SIZE);
    out.WriteU32Le(msg.id);
    out.WriteBytes(msg.data);
    out.WriteU8(msg.length);
    out.WriteZeros(3);
    return out.Take();
}

std::uint64_t DecodeDsfgDayStart(std::span<const std::uint8_t> bytes)
{
    ByteReader in = Payload(bytes);
    in.Skip(4);
    return in.ReadU64Le();
}

std::uint32_t DecodeDsfgCount(std::span<const std::uint8_t> bytes)
{
    return Payload(bytes).ReadU32Le();
}

DsfgAddressMsg DecodeDsfgAddresses(std::span<const std::uint8_t> bytes)
{
    ByteReader in = Payload(bytes);
    DsfgAddressMsg msg;
    msg.bus = in.ReadI32Le();
    for (char& letter : msg.letters)
        letter = static_cast<char>(in.ReadU8());
    return msg;
}

std::array<std::uint16_t, 4> DecodeDsfgCrcPresets(std::span<const std::uint8_t> bytes)
{
    ByteReader in = Payload(bytes);
    std::array<std::uint16_t, 4> presets{};
    for (std::uint16_t& preset : presets)
        preset = in.ReadU16Le();
    return presets;
}

DsfgTriggerMsg DecodeDsfgTrigger(std::span<const std::uint8_t> bytes)
{
    ByteReader in = Payload(bytes);
    in.Skip(4);
    DsfgTriggerMsg msg;
    msg.time = in.ReadI64Le();
    msg.stream = in.ReadI32Le();
    msg.kind = in.ReadU32Le();
    msg.flag = in.ReadU8();
    in.Skip(3);
    msg.event = in.ReadI32Le();
    return msg;
}

std::pair<std::int32_t, std::uint32_t> DecodeDsfgClear(std::span<const std::uint8_t> bytes)
{
    ByteReader in = Payload(bytes);
    const std::int32_t stream = in.ReadI32Le();
    return {stream, in.Remaining() >= 4 ? in.ReadU32Le() : 0};
}

std::uint64_t DecodeDsfgTime(std::span<const std::uint8_t> bytes)
{
    ByteReader in(bytes);
    return in.ReadU64Le();
}

CanMessage DecodeDsfgCanFrame(std::span<const std::uint8_t> bytes)
{
    ByteReader in(bytes);
    CanMessage msg;
    msg.id = in.ReadU32Le();
    in.ReadBytes(msg.data);
    msg.length = std::min<std::uint8_t>(in.ReadU8(), 8);
    return msg;
}

std::vector<std::uint8_t> EncodeDsfgDfueBytes(std::span<const std::uint8_t> bytes)
{
    ByteWriter out(8 + bytes.size());
    out.WriteU32Le(DSFG_MSG_DFUE_BYTES);
    out.WriteU32Le(static_cast<std::uint32_t>(bytes.size()));
    for (std::uint8_t b : bytes)
        out.WriteU8(b);
    return out.Take();
}

bool ReadDsfgDfueBytes(C_Queue& queue, std::vector<std::uint8_t>& bytes)
{
    std::uint8_t lengthBytes[4];
    if (!queue.Read(lengthBytes, sizeof lengthBytes))
        return false;
    const std::uint32_t length = ByteReader(lengthBytes).ReadU32Le();
    if (length > DSFG_DFUE_RECORD_BYTES || length > queue.GetUsed()) {
        queue.Flush();
        return false;
    }
    bytes.resize(length);
    return length == 0 || queue.Read(bytes.data(), length);
}
