/*
 * Keeps the archive groups of one stream in ring files: it builds records from live values,
 * appends them, and serves them back by ordinal or by time. setup has to run first, because it
 * fills the group states and the group count that Existing checks. A write goes from trigger or
 * writeRecord through BuildRecord and FillRecord to the append. A read goes through ReadRecord and
 * one of two single-record caches, which writes and clears empty. Notices are collected in a local
 * list under the archive lock and posted once that scope is left.
 */
#include "dsfg/archive/C_DSfGKlt.h"

#include "core/links/UiBridge.h"
#include "core/log/DiagnosticLog.h"
#include "dsfg/AppendPrintf.h"
#include "dsfg/DsfgTrace.h"
#include "dsfg/archive/CDsfgArchiveLock.h"
#include "dsfg/tables/C_DSfGDirectory.h"
#include "dsfg/values/C_DSfG_Global.h"
#include "dsfg/values/DsfgCalendar.h"
#include "dsfg/values/DsfgNumberText.h"
#include "platform/files/DevicePath.h"
#include "platform/files/FileStore.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <system_error>

namespace {

constexpr const char* FOLDER = "\\SDCARD\\archives";
// The ASCII unit separator, put between the fields of a bus answer.
constexpr char US = 0x1F;
// Idle seconds after which a file opened for reading is closed again.
constexpr std::uint32_t IDLE_SECONDS = 2;

DsfgArchiveRecord Decode(const std::array<std::uint8_t, DSFG_RECORD_SIZE>& bytes)
{
    ByteReader in(bytes);
    DsfgArchiveRecord record;
    record.Decode(in);
    return record;
}

} // namespace

int DsfgArchiveLogChannel()
{
    // The channel is requested on the first call only; later calls reuse the number.
    static const int channel = LogChannel("DsfgArchive");
    return channel;
}

// A values object passed in is used but not owned; only nullptr makes the object create its own.
// m_config and m_ownValues must stay declared before the members initialised from them, since
// members are initialised in declaration order. The event place is read from m_config because
// config has been moved from by then.
C_DSfGKlt::C_DSfGKlt(C_DSfGGroupConfig config, C_DSfG_Global* values)
    : m_config(std::move(config))
    , m_ownValues(values == nullptr ? std::make_unique<C_DSfG_Global>() : nullptr)
    , m_values(values == nullptr ? m_ownValues.get() : values)
    , m_eventGroup(m_config.eventGroup())
    , m_eventChannel(m_config.eventChannel())
{
}

C_DSfGKlt::~C_DSfGKlt()
{
    closeWrittenFiles();
}

int C_DSfGKlt::setup(int streamIndex, int streamCount)
{
    if (streamIndex < 0 || streamIndex >= streamCount)
        return 0;
    CDsfgArchiveLock lock;
    m_streamIndex = streamIndex;
    m_streamCount = streamCount;
    m_groupCount = m_config.groupCount();
    const std::filesystem::path folder = DevicePath::MapOrEmpty(FOLDER);
    std::error_code ec;
    CreateFolders(folder, ec);
    // Cache entries are keyed by group and slot alone, so entries from an earlier setup could pass
    // for records of the files opened now.
    EmptyCaches();
    for (int i = 0; i < DSFG_GROUP_SLOTS; ++i) {
        GroupState& g = m_groups[i];
        g.entityRestriction = m_config.entityRestriction(i);
        // The limit keeps the channel loops inside the fixed channel array of a record.
        g.channelCount = std::min(m_config.channelCount(i), DSFG_CHANNELS);
        g.group = i;
        g.listed = C_DSfGGroupConfig::isListed(i);
        g.idleCount = 0;
        g.openedForWriting = false;
        g.written = false;
        g.name.clear();
        if (m_config.capacity(i) > 0) {
            char name[48];
            // Group index 0 of stream index 0 gives "\SDCARD\archives\AG01_S1.DAT".
            std::snprintf(name, sizeof name, "%s\\AG%02d_S%d.DAT", FOLDER, i + 1, streamIndex + 1);
            g.name = name;
            InitializeHead(g);
        } else {
            g.file.Reset();
        }
    }
    return 1;
}

// Each outcome, a failure included, is only traced, so setup carries on with the next group and
// still returns 1.
void C_DSfGKlt::InitializeHead(GroupState& g)
{
    const auto capacity = static_cast<std::uint32_t>(m_config.capacity(g.group));
    switch (g.file.Setup(DevicePath::MapOrEmpty(g.name), capacity, DsfgArchiveLogChannel())) {
    case FixedFileOpen::Verified:
        break;
    case FixedFileOpen::Created:
        DsfgTraceLine(__LINE__, "C_DSfGKlt::initializeHead", "Archiv %s existiert noch nicht",
                      g.name.c_str());
        break;
    case FixedFileOpen::Replaced:
        DsfgTraceLine(__LINE__, "C_DSfGKlt::initializeHead", "Archiv %s unplausibel -> neu anlegen",
                      g.name.c_str());
        break;
    case FixedFileOpen::Failed:
        DsfgTraceLine(__LINE__, "C_DSfGKlt::initializeHead", "Archiv %s kann nicht erzeugt werden",
                      g.name.c_str());
        break;
    }
}

// The gate for access by group index. Before setup the group count is 0, so no group exists. The
// count comes from the configuration, hence the separate check against the array size. Callers
// hold the archive lock, because the header is shared with the other threads.
C_DSfGKlt::GroupState* C_DSfGKlt::Existing(int group)
{
    if (group < 0 || group >= m_groupCount || group >= DSFG_GROUP_SLOTS)
        return nullptr;
    GroupState& g = m_groups[group];
    return g.file.Header().capacity > 0 ? &g : nullptr;
}

// The result of each write is dropped, so a group that fails does not keep the following ones from
// getting their record.
void C_DSfGKlt::trigger(std::uint32_t kind, int flag)
{
    for (int i = 0; i < DSFG_GROUP_SLOTS; ++i) {
        if ((m_config.triggerMask(i) & kind) != 0)
            (void)writeRecord(i, kind, flag);
    }
}

void C_DSfGKlt::FillRecord(const GroupState& g, std::uint32_t kind, DsfgArchiveRecord& record) const
{
    record = DsfgArchiveRecord{};
    std::uint32_t t = DsfgNow();
    if ((kind & DSFG_KIND_CYCLES) != 0 && t % 60 != 0) {
        // A cycle record stands for its boundary, which the manager sees up to a few seconds late.
        DsfgTraceLine(__LINE__, "C_DSfGKlt::fillRecord", "Zeitstempel geschönt um %ld Sekunden",
                      static_cast<long>(t % 60));
        // With t = 7203 the 3 surplus seconds are dropped and the record is stamped 7200.
        t -= t % 60;
    }
    record.time = t;
    C_DSfG_Global& values = *m_values;
    for (int c = 0; c < g.channelCount; ++c) {
        DsfgRecordChannel& ch = record.channels[c];
        const int valueId = m_config.valueIdOf(g.group, c, g.entityRestriction);
        // A channel without a value id gets fixed contents, and the value access is not asked for
        // it.
        if (valueId < 0) {
            ch = {0, 1, 0};
            continue;
        }
        ch.status = values.getStatus(valueId, m_streamIndex, kind);
        ch.type = static_cast<std::uint8_t>(values.getValueType(valueId, m_streamIndex));
        // The type letter tells later readers how to take the 32 stored bits. A float is kept as
        // its bit pattern, so 1.0 is stored as 0x3F800000, and answerElement casts it back. Upper
        // and lower case are stored alike here; the case matters only when the value is answered.
        switch (ch.type) {
        case 'F':
        case 'f':
            ch.value = std::bit_cast<std::uint32_t>(values.getFloat(valueId, m_streamIndex));
            break;
        case 'L':
        case 'l':
            ch.value = static_cast<std::uint32_t>(values.getLong(valueId, m_streamIndex));
            break;
        case 'U':
        case 'u':
            ch.value = values.getULong(valueId, m_streamIndex);
            break;
        default:
            ch.value = 0;
            break;
        }
        // Integers whose address is shown in hexadecimal change their letter: L and U become X, l
        // and u become x. The case has to survive, because answerElement gives no value for a
        // lower-case type.
        if (ch.type == 'L' || ch.type == 'l' || ch.type == 'U' || ch.type == 'u') {
            const std::string_view address = m_config.addressOf(g.group, c);
            if (!address.empty() &&
                C_DSfGDirectory::representationOf(address) == DsfgRepresentation::Hex)
                ch.type = (ch.type >= 'a') ? 'x' : 'X';
        }
    }
}

// Decides which record is due. False means there is nothing to write, which writeRecord reports as
// success. Disturbance wins when the marker bit is set too. The cycle record remembered here is
// the source of later disturbance and marker records, so it is kept whether or not the append that
// follows succeeds.
bool C_DSfGKlt::BuildRecord(GroupState& g, std::uint32_t kind, int flag, DsfgArchiveRecord& record)
{
    const bool disturbance = (kind & DSFG_KIND_DISTURBANCE) != 0;
    const bool marker = !disturbance && (kind & DSFG_KIND_MARKER) != 0;
    if (!disturbance && !marker) {
        FillRecord(g, kind, record);
        if ((kind & DSFG_KIND_CYCLES) != 0) {
            g.lastCycleRecord = record;
            g.cycleRecordPresent = true;
        }
        return true;
    }
    // A disturbance has one record where it starts (flag 0) and one where it ends (flag 1).
    if (disturbance && (flag == 1) != g.disturbanceActive)
        return false;
    const int last = g.channelCount - 1;
    // The last cycle record supplies values and types; only the time and the status of each
    // channel are new.
    if (g.cycleRecordPresent) {
        record = g.lastCycleRecord;
        record.time = DsfgNow();
        for (int c = 0; c < g.channelCount; ++c)
            record.channels[c].status = 4;
        // The bit is added to what the last channel already holds, so 0x005 becomes 0x205. A group
        // without channels has last = -1 and is skipped.
        if (marker && last >= 0)
            record.channels[last].value |= 0x200;
    } else {
        // With no cycle record to repeat, FillRecord supplies the time and the types; the live
        // values are then overwritten with 0.
        FillRecord(g, kind, record);
        for (int c = 0; c < g.channelCount; ++c) {
            record.channels[c].status = 1;
            record.channels[c].value = 0;
        }
        if (marker && last >= 0)
            record.channels[last].value = 0x200;
    }
    // After a start (flag 0) the state is true, so a second start fails the check above. An end
    // (flag 1) makes it false, so a second end fails as well.
    if (disturbance)
        g.disturbanceActive = flag == 0;
    return true;
}

// Takes the lock twice, once to find the group and once to append, so readers are not held up
// while the values are sampled. The pointer stays valid in between because m_groups is a fixed
// array inside the object. The result is 0 for a group that does not exist and for a failed open
// or append.
int C_DSfGKlt::writeRecord(int group, std::uint32_t kind, int flag)
{
    GroupState* g = nullptr;
    {
        CDsfgArchiveLock lock;
        g = Existing(group);
    }
    if (g == nullptr)
        return 0;
    DsfgArchiveRecord record;
    // The values are read outside the archive lock; only this thread changes the group's state.
    if (!BuildRecord(*g, kind, flag, record))
        return 1;
    Notices notices;
    bool ok = false;
    {
        CDsfgArchiveLock lock;
        if (OpenIt(*g)) {
            g->openedForWriting = true;
            ok = g->file.Append(record);
            if (!ok)
                DsfgTraceLine(__LINE__, "C_DSfGKlt::writeRecord", "Archiv %s %s", g->name.c_str(),
                              g->file.LastError().c_str());
            // In a full ring the append reuses the oldest slot, and a cache may still hold that
            // slot's former record.
            EmptyCaches();
            // The notice goes out with this close, so the pages show the record at once.
            g->written = ok;
            CloseIt(*g, notices);
        }
    }
    PostNotices(notices);
    return ok ? 1 : 0;
}

// May be called on a file that is already open; then it only restarts the idle count, so a file in
// regular use stays open. The caller holds the archive lock.
bool C_DSfGKlt::OpenIt(GroupState& g)
{
    if (!g.file.IsOpen() && !g.file.Open()) {
        DsfgTraceLine(__LINE__, "C_DSfGKlt::fopenIt",
                      "Archiv %s kann nicht geoeffnet werden. Fehler %d", g.name.c_str(), errno);
        return false;
    }
    g.idleCount = IDLE_SECONDS;
    return true;
}

// Queues a notice only when a record was written, so a file opened just for reading closes
// silently. The caller holds the lock and posts the list after leaving it.
void C_DSfGKlt::CloseIt(GroupState& g, Notices& notices)
{
    g.file.Close();
    g.openedForWriting = false;
    g.idleCount = 0;
    if (g.written && m_streamIndex < m_streamCount)
        notices.push_back(g.group);
    g.written = false;
}

// Each operation passes its own local list, so no lock is needed to walk it.
void C_DSfGKlt::PostNotices(const Notices& notices) const
{
    for (int group : notices)
        PostToGcDlg(WM_GC_DSFG, static_cast<std::uintptr_t>(m_streamIndex), group);
}

// Group -1 matches no real group, so the next ReadRecord has to go to the file; the old bytes may
// stay. Call it with the archive lock held.
void C_DSfGKlt::EmptyCaches()
{
    for (Cache& c : m_caches) {
        c.group = -1;
        c.slot = -1;
    }
}

// The caller holds the archive lock. Unlike CloseIt, this queues the notice in every case, even
// when the file could not be made anew.
bool C_DSfGKlt::ClearLocked(GroupState& g, Notices& notices)
{
    bool ok = g.file.Clear();
    if (!ok)
        DsfgTraceLine(__LINE__, "C_DSfGKlt::clear", "Archiv %s kann nicht erzeugt werden",
                      g.name.c_str());
    g.idleCount = 0;
    g.openedForWriting = false;
    g.written = false;
    // The new file numbers its slots the same way, so a cached record of the old one would
    // otherwise be found again.
    EmptyCaches();
    notices.push_back(g.group);
    return ok;
}

// A group that does not exist counts as success: nothing is cleared, no notice is sent and the
// result is 1.
int C_DSfGKlt::clearGroup(int group)
{
    Notices notices;
    bool ok = true;
    {
        CDsfgArchiveLock lock;
        GroupState* g = Existing(group);
        if (g != nullptr)
            ok = ClearLocked(*g, notices);
    }
    PostNotices(notices);
    return ok ? 1 : 0;
}

int C_DSfGKlt::clearByTrigger(std::uint32_t mask)
{
    Notices notices;
    // Stays true only while every clear succeeds. ClearLocked stands to the left of && below, so
    // an earlier failure does not stop the remaining groups from being cleared.
    bool ok = true;
    {
        CDsfgArchiveLock lock;
        for (int i = 0; i < DSFG_GROUP_SLOTS; ++i) {
            GroupState* g = Existing(i);
            if (g != nullptr && (m_config.triggerMask(i) & mask) != 0)
                ok = ClearLocked(*g, notices) && ok;
        }
    }
    PostNotices(notices);
    return ok ? 1 : 0;
}

// Works like clearByTrigger without the mask. The lock is held across the whole loop, so no reader
// gets in between two groups.
int C_DSfGKlt::clearAll()
{
    Notices notices;
    bool ok = true;
    {
        CDsfgArchiveLock lock;
        for (int i = 0; i < DSFG_GROUP_SLOTS; ++i) {
            GroupState* g = Existing(i);
            if (g != nullptr)
                ok = ClearLocked(*g, notices) && ok;
        }
    }
    PostNotices(notices);
    return ok ? 1 : 0;
}

void C_DSfGKlt::idleTick()
{
    Notices notices;
    {
        CDsfgArchiveLock lock;
        for (GroupState& g : m_groups) {
            if (!g.file.IsOpen())
                continue;
            // OpenIt sets the count to 2: two ticks bring it to 1 and 0, and the third closes the
            // file unless another access has restarted the count.
            if (g.idleCount == 0) {
                CloseIt(g, notices);
                // At most one file is closed per tick; the groups behind it are neither counted
                // down nor closed until a later tick.
                break;
            }
            --g.idleCount;
        }
    }
    PostNotices(notices);
}

void C_DSfGKlt::closeWrittenFiles()
{
    Notices notices;
    {
        CDsfgArchiveLock lock;
        for (GroupState& g : m_groups) {
            // Files opened only for reading are closed here too.
            if (g.file.IsOpen())
                CloseIt(g, notices);
        }
    }
    PostNotices(notices);
}

std::int64_t C_DSfGKlt::firstOrdinal(int group)
{
    CDsfgArchiveLock lock;
    GroupState* g = Existing(group);
    return g == nullptr ? 0 : g->file.Header().FirstOrdinal();
}

std::int64_t C_DSfGKlt::lastOrdinal(int group)
{
    CDsfgArchiveLock lock;
    GroupState* g = Existing(group);
    return g == nullptr ? 0 : g->file.Header().newest;
}

// Copies the counters under one lock, so they belong together. Between separate calls of
// firstOrdinal and lastOrdinal a write may move the range.
std::optional<DsfgGroupInfo> C_DSfGKlt::getGroup(int group)
{
    CDsfgArchiveLock lock;
    GroupState* g = Existing(group);
    if (g == nullptr)
        return std::nullopt;
    return DsfgGroupInfo{g->group, g->entityRestriction, g->channelCount, g->listed,
                         g->file.Header()};
}

// The result points into m_caches and is good only while the lock is held and until the same cache
// is used again, so callers decode or copy it at once. A cache hit neither opens the file nor
// restarts its idle count.
const std::array<std::uint8_t, DSFG_RECORD_SIZE>*
C_DSfGKlt::ReadRecord(GroupState& g, std::int64_t ordinal, int cache)
{
    const std::int64_t slot = g.file.Header().SlotOf(ordinal);
    if (slot < 0 || cache < 0 || cache > 1)
        return nullptr;
    Cache& c = m_caches[cache];
    if (c.group == g.group && c.slot == slot)
        return &c.bytes;
    // The entry is invalidated before the read, because a failed read could leave other bytes
    // under the old key.
    c.group = -1;
    if (!OpenIt(g))
        return nullptr;
    if (!g.file.ReadSlot(static_cast<std::uint32_t>(slot), c.bytes)) {
        DsfgTraceLine(__LINE__, "C_DSfGKlt::readRecord", "Archiv %s Lesefehler fread",
                      g.name.c_str());
        return nullptr;
    }
    c.group = g.group;
    c.slot = slot;
    return &c.bytes;
}

// Takes just the leading four bytes, little-endian, so a search need not decode whole records. The
// 64-bit result keeps -1 apart from every 32-bit time.
std::int64_t C_DSfGKlt::TimeAt(GroupState& g, std::int64_t ordinal, int cache)
{
    const auto* bytes = ReadRecord(g, ordinal, cache);
    if (bytes == nullptr)
        return -1;
    ByteReader in(*bytes);
    return in.ReadU32Le();
}

std::int64_t C_DSfGKlt::timeOfOrdinal(int group, std::int64_t ordinal, int cache)
{
    CDsfgArchiveLock lock;
    GroupState* g = Existing(group);
    return g == nullptr ? -1 : TimeAt(*g, ordinal, cache);
}

int C_DSfGKlt::copyRecord(int group, std::int64_t ordinal,
                          std::span<std::uint8_t, DSFG_RECORD_SIZE> out)
{
    CDsfgArchiveLock lock;
    GroupState* g = Existing(group);
    const auto* bytes = g == nullptr ? nullptr : ReadRecord(*g, ordinal, 1);
    if (bytes == nullptr)
        return 0;
    // Copied with the lock still held, since any other reader using cache 1 may replace the bytes
    // afterwards.
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return 1;
}

// Settles times at or beyond the ends first, then bisects to neighbouring ordinals and walks the
// last steps. For ordinals 1 to 4 with times 10, 20, 20, 30 and time 20, direction 0 bisects to lo
// = 1 and walks to 2; direction 1 bisects to lo = 3, hi = 4 and walks back to 3.
std::int64_t C_DSfGKlt::findOrdinalByTime(std::uint32_t time, int group, int direction, int cache)
{
    // Held for the whole search, so no append can move the ordinal range meanwhile.
    CDsfgArchiveLock lock;
    GroupState* g = Existing(group);
    if (g == nullptr || g->file.Header().count == 0)
        return -1;
    const std::int64_t t = time;
    const std::int64_t count = g->file.Header().count;
    std::int64_t hi = g->file.Header().newest;
    std::int64_t lo = hi - count + 1;
    const std::int64_t tHi = TimeAt(*g, hi, cache);
    const std::int64_t tLo = TimeAt(*g, lo, cache);
    if (tHi < 0 || tLo < 0)
        return -1;
    // Backwards, a time at or after the newest record gives the newest, and one before the oldest
    // has no answer. Direction 0 mirrors this at the other end.
    if (direction != 0) {
        if (t >= tHi)
            return hi;
        if (t < tLo)
            return -1;
    } else {
        if (t <= tLo)
            return lo;
        if (t > tHi)
            return -1;
    }
    // Bisection; a record at t narrows on towards the first (direction 0) or the last record at
    // t, so the walk below stays short in a group in time order.
    std::int64_t previous = -1;
    for (;;) {
        // Integer division rounds down, so the middle repeats once lo and hi are neighbours, and
        // that ends the loop.
        const std::int64_t mid = (lo + hi) / 2;
        if (mid == previous)
            break;
        previous = mid;
        const std::int64_t tm = TimeAt(*g, mid, cache);
        if (tm < 0)
            return -1;
        if (tm > t || (tm == t && direction == 0))
            hi = mid;
        else
            lo = mid;
    }
    // The walk finds the answer among records out of time order as well.
    for (std::int64_t steps = 0; steps < count; ++steps) {
        // Direction 0 moves lo up past earlier times; the other direction moves hi down past later
        // ones. The step limit is the record count, so the walk ends whatever the order of the
        // times.
        if (direction == 0) {
            const std::int64_t tl = TimeAt(*g, lo, cache);
            if (tl < 0 || tl >= t || lo > hi)
                break;
            ++lo;
        } else {
            const std::int64_t th = TimeAt(*g, hi, cache);
            if (th < 0 || th <= t || hi < lo)
                break;
            --hi;
        }
    }
    return direction == 0 ? lo : hi;
}

DsfgGroupPlace C_DSfGKlt::findChannel(std::string_view rowAddress, std::string_view element) const
{
    // Elements of entity R are not looked up through the configuration. Value id 15 takes the
    // place from its directory row, value id 5 the event place read at construction, and other ids
    // have none.
    if (C_DSfGDirectory::entityOf(element) == 'R') {
        const DsfgElementRow* row = C_DSfGDirectory::find(element, 'R');
        if (row == nullptr)
            return {};
        if (row->valueId == 15)
            return {row->group, row->channel};
        if (row->valueId == 5)
            return {m_eventGroup, m_eventChannel};
        return {};
    }
    return m_config.locate(rowAddress, element);
}

// The answer is built in a local text and appended to out only on success. The record is decoded
// under the lock, so the formatting can run without it.
int C_DSfGKlt::answerElement(int mode, std::string& out, std::string_view element,
                             std::int64_t ordinal, char separator, std::string_view rowAddress)
{
    const auto [group, channel] = findChannel(rowAddress, element);
    DsfgArchiveRecord record;
    std::int64_t held = 0;
    {
        CDsfgArchiveLock lock;
        GroupState* g = Existing(group);
        if (g == nullptr || channel < 0 || channel >= g->channelCount)
            return 0;
        const auto* bytes = ReadRecord(*g, ordinal, 0);
        if (bytes == nullptr)
            return 0;
        record = Decode(*bytes);
        // A negative ordinal is resolved under the same lock as the read, so mode 1 reports the
        // number of the record actually read.
        held = ordinal < 0 ? std::int64_t{g->file.Header().newest} : ordinal;
    }
    const DsfgRecordChannel& ch = record.channels[channel];
    std::string text(element);
    switch (ch.type) {
    case 'X':
        text += US;
        AppendPrintf(text, "%" PRIX32, ch.value);
        break;
    case 'U':
        text += US;
        AppendPrintf(text, "%" PRIu32, ch.value);
        break;
    case 'F':
        text += US;
        text += FormatDsfgExponent(std::bit_cast<float>(ch.value));
        break;
    case 'L':
        text += US;
        AppendPrintf(text, "%" PRId32, static_cast<std::int32_t>(ch.value));
        break;
    default:
        // A lower-case type marks a value that is not given out. Without a row address it yields
        // 0, as does a type that is no known letter.
        if (ch.type >= 'a' && ch.type <= 'z' && !rowAddress.empty()) {
            out += element;
            if (separator != 0)
                out += separator;
            return 1;
        }
        return 0;
    }
    if (mode == 1) {
        text += US;
        AppendPrintf(text, "%" PRIX32, record.time);
        text += US;
        AppendPrintf(text, "%" PRId64, held);
        text += US;
        // The status goes out as a signed byte: 0xFF appears as -1.
        AppendPrintf(text, "%d", static_cast<int>(static_cast<std::int8_t>(ch.status)));
        if (m_crcStart != 0) {
            text += US;
            // The checksum covers everything so far, including the separator just added.
            const std::string covered = text;
            crc12(m_crcStart, covered, text);
        }
    }
    out += text;
    // Callers that join the elements themselves pass 0: a NUL in the text would go out as '?'.
    if (separator != 0)
        out += separator;
    return 1;
}

// Works bit by bit, lowest bit first. With start 0 the single byte 0x01 gives "D39"; with no bytes
// the start value itself is printed.
int C_DSfGKlt::crc12(std::uint16_t start, std::string_view bytes, std::string& out)
{
    std::uint32_t crc = start;
    for (char b : bytes) {
        // Without the cast a char of 0x80 or more could be sign-extended and flip the upper bits.
        crc ^= static_cast<std::uint8_t>(b);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) != 0 ? (crc ^ 0x1084) >> 1 : crc >> 1;
    }
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "%.3X", crc);
    out.append(digits, static_cast<std::size_t>(n));
    return n;
}
