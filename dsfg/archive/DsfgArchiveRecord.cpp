#include "dsfg/archive/DsfgArchiveRecord.h"

namespace {

constexpr std::size_t HEADER_FIELDS = 5 * 4;

} // namespace

DsfgArchiveHeader DsfgArchiveHeader::Advanced() const
{
    DsfgArchiveHeader next = *this;
    if (next.count < capacity)
        ++next.count;
    ++next.newest;
    next.writeIndex = writeIndex + 1 >= capacity ? 0 : writeIndex + 1;
    return next;
}

std::int64_t DsfgArchiveHeader::SlotOf(std::int64_t ordinal) const
{
    if (count == 0 || capacity == 0)
        return -1;
    std::int64_t age = ordinal < 0 ? 0 : std::int64_t{newest} - ordinal;
    if (age < 0 || age >= count)
        return -1;
    std::int64_t cap = capacity;
    return ((std::int64_t{writeIndex} - 1 - age) % cap + cap) % cap;
}

std::string DsfgArchiveHeader::Check(std::uint32_t configuredCapacity) const
{
    if (capacity != configuredCapacity)
        return "capacity " + std::to_string(capacity) + " instead of " +
               std::to_string(configuredCapacity);
    if (recordSize != DSFG_RECORD_SIZE)
        return "record size " + std::to_string(recordSize);
    // A write index equal to the capacity would put the next record past the last slot.
    if (writeIndex >= capacity)
        return "write index " + std::to_string(writeIndex);
    if (count > capacity)
        return "record count " + std::to_string(count);
    if (newest < count)
        return "newest ordinal " + std::to_string(newest) + " below the record count " +
               std::to_string(count);
    return "";
}

void DsfgArchiveHeader::Encode(ByteWriter& out) const
{
    out.WriteU32Le(writeIndex);
    out.WriteU32Le(count);
    out.WriteU32Le(newest);
    out.WriteU32Le(capacity);
    out.WriteU32Le(recordSize);
    for (std::size_t i = HEADER_FIELDS; i < DSFG_RECORD_SIZE; ++i)
        out.WriteU8(0);
}

void DsfgArchiveHeader::Decode(ByteReader& in)
{
    writeIndex = in.ReadU32Le();
    count = in.ReadU32Le();
    newest = in.ReadU32Le();
    capacity = in.ReadU32Le();
    recordSize = in.ReadU32Le();
    in.Skip(DSFG_RECORD_SIZE - HEADER_FIELDS);
}

void DsfgArchiveRecord::Encode(ByteWriter& out) const
{
    out.WriteU32Le(time);
    for (const DsfgRecordChannel& c : channels) {
        out.WriteU8(c.type);
        out.WriteU8(c.status);
        out.WriteU32Le(c.value);
    }
}

void DsfgArchiveRecord::Decode(ByteReader& in)
{
    time = in.ReadU32Le();
    for (DsfgRecordChannel& c : channels) {
        c.type = in.ReadU8();
        c.status = in.ReadU8();
        c.value = in.ReadU32Le();
    }
}
