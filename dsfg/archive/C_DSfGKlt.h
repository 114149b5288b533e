#pragma once

#include "dsfg/archive/DsfgArchiveRecord.h"
#include "dsfg/archive/DsfgGroupFile.h"
#include "dsfg/tables/C_DSfGGroupConfig.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class C_DSfG_Global;

constexpr int DSFG_GROUP_SLOTS = 25; // group indexes 0..24

// Kind bits of a record (the kind mask of the stack's messages).
constexpr std::uint32_t DSFG_KIND_CYCLES = 0x780; // quarter hour, hour, day, month
constexpr std::uint32_t DSFG_KIND_DISTURBANCE = 0x800;
constexpr std::uint32_t DSFG_KIND_MARKER = 0x1000;

// The counters of one group, as a reader sees them at one moment.
struct DsfgGroupInfo {
    int group = 0;
    char entityRestriction = 0;
    int channelCount = 0;
    bool listed = false;
    DsfgArchiveHeader header; // capacity, record count, newest ordinal, write index
};

// The DSfG archive of one stream: a ring file per existing archive group,
// "\SDCARD\archives\AGnn_Sm.DAT" (group index + 1, stream index + 1).
//
// Threads: writes, clearing and the per-second work run in the DSfG manager thread, which also
// answers bus queries (cache 0). The readers of the API (cache 1) run in the GUI and web threads.
// Every public operation takes CDsfgArchiveLock itself around the files, the counters and the
// caches; the last cycle records and the disturbance flags belong to the manager thread alone.
// Change notices go to the top-level dialog as WM_GC_DSFG (stream, group) after the lock is left.
class C_DSfGKlt {
public:
    // values: the value access the records are filled from; nullptr for the program's own
    // (C_DSfG_Global). It is used by the manager thread only.
    explicit C_DSfGKlt(C_DSfGGroupConfig config = C_DSfGGroupConfig(),
                       C_DSfG_Global* values = nullptr);
    // Closes the open files and posts the notices still pending.
    ~C_DSfGKlt();
    C_DSfGKlt(const C_DSfGKlt&) = delete;
    C_DSfGKlt& operator=(const C_DSfGKlt&) = delete;

    // Makes the folder and checks every group's file (a missing or implausible one is made anew
    // empty, an implausible one kept as ".bak"). 0 when streamIndex is not below streamCount.
    int setup(int streamIndex, int streamCount);
    // Writes a record into every group whose trigger mask has a bit of kind.
    void trigger(std::uint32_t kind, int flag);
    // Writes one record of kind into group: a record of the current values; with
    // DSFG_KIND_DISTURBANCE the start (flag 0) or end (flag 1) of a disturbance, once each; with
    // DSFG_KIND_MARKER a calibration marker. 1 when it reached the file (or nothing was due).
    int writeRecord(int group, std::uint32_t kind, int flag);

    // Empty the group's file (made anew) and post its notice at once; 1 when every group cleared
    // was made anew.
    int clearGroup(int group);
    int clearByTrigger(std::uint32_t mask);
    int clearAll();

    // The per-second work: closes a file that was not used for about two seconds.
    void idleTick();
    // Closes every open file (before the program ends).
    void closeWrittenFiles();

    // The ordinal range of a group: firstOrdinal is newest - count + 1 (newest + 1 when empty);
    // both 0 for a group that does not exist.
    std::int64_t firstOrdinal(int group);
    std::int64_t lastOrdinal(int group);
    // The time stamp of ordinal (negative: the newest), or -1.
    std::int64_t timeOfOrdinal(int group, std::int64_t ordinal, int cache);
    // The 136 bytes of ordinal (negative: the newest) through cache 1; 1/0.
    int copyRecord(int group, std::int64_t ordinal, std::span<std::uint8_t, DSFG_RECORD_SIZE> out);
    // Direction 0: the first record at or after time; otherwise the last one at or before it. -1
    // when there is none. Records are not required to be in time order; the result is then one
    // of the candidates.
    std::int64_t findOrdinalByTime(std::uint32_t time, int group, int direction, int cache);
    // The group's counters when 0 <= group < groupCount() and it has a capacity.
    std::optional<DsfgGroupInfo> getGroup(int group);
    int groupCount() const { return m_groupCount; }

    // Group and channel of an archive element (in the row of rowAddress unless that is empty), or
    // (-1, -1).
    DsfgGroupPlace findChannel(std::string_view rowAddress, std::string_view element) const;
    // Appends the bus text of one archive element of ordinal (negative: the newest) and then
    // separator (none when 0) to out: the address, US and the value; in mode 1 also US, the time
    // stamp, US, the ordinal, US, the status and, with a CRC-12 start value, US and the CRC-12 over
    // the text. An invalid value gives the address and separator alone when a row address is given
    // (not empty). 1/0; out is unchanged on 0. Manager thread (cache 0).
    int answerElement(int mode, std::string& out, std::string_view element, std::int64_t ordinal,
                      char separator, std::string_view rowAddress);
    // Appends the CRC-12 of bytes, begun with start, as three hexadecimal digits; returns 3.
    static int crc12(std::uint16_t start, std::string_view bytes, std::string& out);
    void setCrcStart(std::uint16_t start) { m_crcStart = start; }
    std::uint16_t crcStart() const { return m_crcStart; }

private:
    struct GroupState {
        char entityRestriction = 0;
        int channelCount = 0;
        int group = 0;
        bool listed = false;
        std::string name; // the device path, for the trace
        DsfgGroupFile file;
        std::uint32_t idleCount = 0;
        bool openedForWriting = false;
        bool written = false;
        // The manager thread's own.
        DsfgArchiveRecord lastCycleRecord;
        bool cycleRecordPresent = false;
        bool disturbanceActive = false;
    };
    struct Cache {
        std::array<std::uint8_t, DSFG_RECORD_SIZE> bytes{};
        int group = -1;
        std::int64_t slot = -1;
    };
    using Notices = std::vector<int>;

    GroupState* Existing(int group);
    void InitializeHead(GroupState& g);
    bool BuildRecord(GroupState& g, std::uint32_t kind, int flag, DsfgArchiveRecord& record);
    void FillRecord(const GroupState& g, std::uint32_t kind, DsfgArchiveRecord& record) const;
    bool OpenIt(GroupState& g);
    void CloseIt(GroupState& g, Notices& notices);
    bool ClearLocked(GroupState& g, Notices& notices);
    void PostNotices(const Notices& notices) const;
    void EmptyCaches();
    // The record of ordinal through cache; nullptr when the group does not hold it.
    const std::array<std::uint8_t, DSFG_RECORD_SIZE>* ReadRecord(GroupState& g,
                                                                 std::int64_t ordinal, int cache);
    std::int64_t TimeAt(GroupState& g, std::int64_t ordinal, int cache);

    C_DSfGGroupConfig m_config;
    std::unique_ptr<C_DSfG_Global> m_ownValues;
    C_DSfG_Global* m_values;
    std::array<Cache, 2> m_caches;
    int m_groupCount = 0;
    int m_streamIndex = 0;
    int m_streamCount = 0;
    std::array<GroupState, DSFG_GROUP_SLOTS> m_groups;
    int m_eventGroup = -1;
    int m_eventChannel = -1;
    std::uint16_t m_crcStart = 0;
};

// The diagnostic channel of the DSfG archive files.
int DsfgArchiveLogChannel();
