#pragma once

#include "platform/can/CanMessage.h"

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

class C_Queue;

// The messages of the stack's queues: little-endian records that begin with a u32 function id
// and a payload whose size is fixed per id; the EverySecond and ReadCan queues carry bare records
// without id. Reserved bytes are written as 0 and ignored when read.
enum DsfgMsgId : std::uint32_t {
    DSFG_MSG_DAY_START = 0,       // ReadParam: +8 u64 start of the gas day, seconds after midnight
    DSFG_MSG_ARCHIVE_STREAMS = 1, // ReadParam: +4 u32 count 1..4
    DSFG_MSG_CAN_BUSES = 2,       // ReadParam: +4 u32 count 0..2
    DSFG_MSG_BUS_ADDRESSES = 3,   // ReadParam: +4 i32 bus, +8 17 letters Q[4] G[4] W[4] R[4] D
    DSFG_MSG_CRC_PRESETS = 4,     // ReadParam: +4 four u16
    DSFG_MSG_COUPLER_BUSES = 5,   // ReadParam: as 2
    DSFG_MSG_COUPLER_ADDRESSES = 6, // ReadParam: as 3, the bus counted among the coupler buses
    DSFG_MSG_FREEZE = 7,            // ReadArchiv
    DSFG_MSG_TIME_SYNC = 8,         // ReadArchiv
    DSFG_MSG_CLOSE_FILES = 9,       // ReadArchiv
    DSFG_MSG_TRIGGER = 10,          // ReadArchiv: see DsfgTriggerMsg
    DSFG_MSG_CLEAR_ALL = 11,        // ReadArchiv
    DSFG_MSG_CLEAR_STREAM = 12,     // ReadArchiv: +4 i32 stream
    DSFG_MSG_CLEAR_BY_MASK = 13,    // ReadArchiv: +4 i32 stream, +8 u32 mask
    DSFG_MSG_CLEAR_GROUP = 14,      // ReadArchiv: +4 i32 stream, +8 i32 group
    DSFG_MSG_DFUE_CLOSED = 15,      // ReadDfue
    DSFG_MSG_DFUE_SENT = 16,        // ReadDfue
    DSFG_MSG_DFUE_BYTES = 17,       // ReadDfue: +4 u32 length n, +8 the n received bytes
};

inline constexpr std::uint32_t DSFG_TIME_RECORD_SIZE = 8;
inline constexpr std::uint32_t DSFG_CAN_RECORD_SIZE = 16;
inline constexpr std::size_t DSFG_ADDRESS_LETTERS = 17;
inline constexpr int DSFG_ALL_STREAMS = 4;

// Kind-mask bits of id 10 (they also select archive groups and attention telegrams).
inline constexpr std::uint32_t DSFG_KIND_ALARM = 1;
inline constexpr std::uint32_t DSFG_KIND_WARNING = 2;
inline constexpr std::uint32_t DSFG_KIND_NOTE = 4;
inline constexpr std::uint32_t DSFG_KIND_ANALYSIS = 16;
inline constexpr std::uint32_t DSFG_KIND_CALIBRATION = 32;
inline constexpr std::uint32_t DSFG_KIND_REFERENCE = 64;
inline constexpr std::uint32_t DSFG_KIND_QUARTER_HOUR = 128;
inline constexpr std::uint32_t DSFG_KIND_HOUR = 256;
inline constexpr std::uint32_t DSFG_KIND_DAY = 512;
inline constexpr std::uint32_t DSFG_KIND_MONTH = 1024;
inline constexpr std::uint32_t DSFG_KIND_CALIBRATION_MARKER = 4096;

using DsfgAddressLetters = std::array<char, DSFG_ADDRESS_LETTERS>;

// The size of the whole message of an id (id included; for 17 without the bytes), 0 for an id
// that does not exist.
std::uint32_t DsfgMsgSize(std::uint32_t id);

// Id 10: an event or an archive trigger.
struct DsfgTriggerMsg {
    std::int64_t time = 0;   // local-time seconds
    std::int32_t stream = 0; // 0..3, 4 for all
    std::uint32_t kind = 0;  // kind mask
    std::uint8_t flag = 0;   // 1 coming, 0 going
    std::int32_t event = -1; // DSfG event number, -1 for none
};

// Ids 3 and 6.
struct DsfgAddressMsg {
    std::int32_t bus = 0;
    DsfgAddressLetters letters{};
};

// The most received bytes one message 17 carries: a record of them and a notice fit the ReadDfue
// queue together.
inline constexpr std::uint32_t DSFG_DFUE_RECORD_BYTES = 1016;

// Id 17 with bytes (at most DSFG_DFUE_RECORD_BYTES), written with one write so that a record is
// never split or mixed with the notices of the other DFÜ thread.
std::vector<std::uint8_t> EncodeDsfgDfueBytes(std::span<const std::uint8_t> bytes);
// The length and bytes of a message 17 whose id was taken from queue: false when the record is
// broken (the queue is then flushed).
bool ReadDsfgDfueBytes(C_Queue& queue, std::vector<std::uint8_t>& bytes);

// The whole message of an id without payload (7, 8, 9, 11, 15, 16).
std::vector<std::uint8_t> EncodeDsfgBare(std::uint32_t id);
std::vector<std::uint8_t> EncodeDsfgDayStart(std::uint64_t seconds);
// Ids 1, 2 and 5.
std::vector<std::uint8_t> EncodeDsfgCount(std::uint32_t id, std::uint32_t count);
// Ids 3 and 6.
std::vector<std::uint8_t> EncodeDsfgAddresses(std::uint32_t id, const DsfgAddressMsg& msg);
std::vector<std::uint8_t> EncodeDsfgCrcPresets(const std::array<std::uint16_t, 4>& presets);
std::vector<std::uint8_t> EncodeDsfgTrigger(const DsfgTriggerMsg& msg);
// Ids 12, 13 and 14: a stream and, for 13 and 14, a mask or a group.
std::vector<std::uint8_t> EncodeDsfgClear(std::uint32_t id, std::int32_t stream,
                                          std::uint32_t second = 0);
// The bare records of the EverySecond and ReadCan queues.
std::vector<std::uint8_t> EncodeDsfgTime(std::uint64_t time);
std::vector<std::uint8_t> EncodeDsfgCanFrame(const CanMessage& msg);

// Readers of whole messages as the manager has read them (id included), sized by DsfgMsgSize.
std::uint64_t DecodeDsfgDayStart(std::span<const std::uint8_t> bytes);
std::uint32_t DecodeDsfgCount(std::span<const std::uint8_t> bytes);
DsfgAddressMsg DecodeDsfgAddresses(std::span<const std::uint8_t> bytes);
std::array<std::uint16_t, 4> DecodeDsfgCrcPresets(std::span<const std::uint8_t> bytes);
DsfgTriggerMsg DecodeDsfgTrigger(std::span<const std::uint8_t> bytes);
// Ids 12..14: the stream and the second field (0 for 12).
std::pair<std::int32_t, std::uint32_t> DecodeDsfgClear(std::span<const std::uint8_t> bytes);
std::uint64_t DecodeDsfgTime(std::span<const std::uint8_t> bytes);
CanMessage DecodeDsfgCanFrame(std::span<const std::uint8_t> bytes);
