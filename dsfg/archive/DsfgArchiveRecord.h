#pragma once

#include "core/ByteReader.h"
#include "core/ByteWriter.h"

#include <array>
#include <cstdint>
#include <string>

// The ring file of one DSfG archive group: a 136-byte header, then capacity slots of 136-byte
// records, little-endian. The format is read by the DSfG pages and the web export as well.

constexpr std::uint32_t DSFG_RECORD_SIZE = 136;
constexpr int DSFG_CHANNELS = 22;

// The length of the file of a group with capacity slots.
constexpr std::uint64_t DsfgArchiveFileLength(std::uint32_t capacity)
{
    return std::uint64_t{DSFG_RECORD_SIZE} * (std::uint64_t{capacity} + 1);
}
// The offset of slot i.
constexpr std::uint64_t DsfgSlotOffset(std::uint32_t slot)
{
    return std::uint64_t{DSFG_RECORD_SIZE} * (std::uint64_t{slot} + 1);
}

// Ordinals count every record ever written to the group: the newest record has the newest
// ordinal n, the oldest held one n - count + 1.
struct DsfgArchiveHeader {
    std::uint32_t writeIndex = 0; // the slot the next record goes to
    std::uint32_t count = 0;      // records held, 0..capacity
    std::uint32_t newest = 0;     // ordinal of the newest record, 0 in an empty file
    std::uint32_t capacity = 0;
    std::uint32_t recordSize = DSFG_RECORD_SIZE;

    // The header after one more record: it goes to the slot writeIndex.
    DsfgArchiveHeader Advanced() const;
    // The slot of ordinal, or -1 when the group does not hold it. A negative ordinal names the
    // newest record.
    std::int64_t SlotOf(std::int64_t ordinal) const;
    // The first ordinal held: newest + 1 for an empty group.
    std::int64_t FirstOrdinal() const { return std::int64_t{newest} - count + 1; }
    // Why the header cannot describe a file of configuredCapacity slots, or "" when it can.
    std::string Check(std::uint32_t configuredCapacity) const;

    void Encode(ByteWriter& out) const; // 136 bytes, the rest zero
    void Decode(ByteReader& in);
    bool operator==(const DsfgArchiveHeader&) const = default;
};

// One channel of a record. type: 'F' float, 'L' signed, 'U' unsigned, 'X' hexadecimal; lower
// case an invalid value; 0 no value. value holds the float's bits for 'F'/'f'.
struct DsfgRecordChannel {
    std::uint8_t type = 0;
    std::uint8_t status = 0;
    std::uint32_t value = 0;
    bool operator==(const DsfgRecordChannel&) const = default;
};

// One record: the time stamp in DSfG seconds (local calendar time) and 22 channels.
struct DsfgArchiveRecord {
    std::uint32_t time = 0;
    std::array<DsfgRecordChannel, DSFG_CHANNELS> channels{};

    void Encode(ByteWriter& out) const; // 136 bytes
    void Decode(ByteReader& in);
    bool operator==(const DsfgArchiveRecord&) const = default;
};
