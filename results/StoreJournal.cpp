#include "results/StoreJournal.h"

#include "core/Checksums.h"
#include "core/log/DiagnosticLog.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/files/FileStore.h"
#include "results/ArchiveSet.h"
#include "results/CArchiveLock.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

namespace {

constexpr const char* JOURNAL_FILE = "\\SDCARD\\gcarch\\inflight.dat";
constexpr std::uint32_t JOURNAL_MAGIC = 0x4A534347; // "GCSJ"
// 1: the analysis archives only, every run of one size; 2: with the period records; 3: with
// period writes that wait until their archive can be read.
constexpr std::uint32_t JOURNAL_VERSION_1 = 1;
constexpr std::uint32_t JOURNAL_VERSION_2 = 2;
constexpr std::uint32_t JOURNAL_VERSION = 3;
constexpr std::size_t JOURNAL_HEAD = 12; // magic, version, count
constexpr std::size_t JOURNAL_CHECK = 4; // CRC-32 over everything before it
// A card that stays unwritable keeps every run in flight; beyond this many the oldest is given up
// (and only it), so that neither memory nor the journal grows without end.
constexpr std::size_t MAX_IN_FLIGHT = 1000;

// The archives a run writes, in the order a pass settles them.
enum Target : int {
    TARGET_STREAM,
    TARGET_ALL,
    TARGET_CAL,
    TARGET_HOUR,
    TARGET_DAY,
    TARGET_MONTH,
    TARGETS
};

bool IsPeriod(int target)
{
    return target >= TARGET_HOUR;
}

// Whether the target's archive is the run's stream's own one.
bool OfStream(int target)
{
    return target == TARGET_STREAM || IsPeriod(target);
}

// A run's write to one archive, still to land.
struct Write {
    // The archive's header just before the write.
    ArchiveHeader before;
    // Period archives: the newest entry just before the write (none: the archive is empty), the
    // record as it will be written, and whether it rewrites the newest entry or is appended.
    std::optional<ArchiveRecord> beforeNewest;
    ArchiveRecord period;
    bool fold = false;
    // A period write whose archive could not be read when it was stored: before, beforeNewest,
    // fold and period (all but its time, the period's start) are planned once it can be read.
    bool unread = false;

    ArchiveHeader HeaderAfter() const { return fold ? before : before.Advanced(); }
    // The slot the write goes to.
    std::uint32_t Slot() const { return HeaderAfter().newest; }
};

struct InFlight {
    std::uint32_t stream = 0;
    ArchiveRecord record;
    std::optional<CalExtRecord> calibration;
    // Per target the write still to make; none once it landed (or there is none).
    std::array<std::optional<Write>, TARGETS> writes;

    // Whether the run still has its write to make to target (for an archive of one stream: to
    // that of ofStream).
    bool PendingTo(Target target, std::uint32_t ofStream) const
    {
        return writes[target].has_value() && (!OfStream(target) || stream == ofStream);
    }

    bool Complete() const
    {
        for (const auto& write : writes)
            if (write)
                return false;
        return true;
    }
};

// The sizes of a run's parts in the journal.
constexpr std::size_t RUN_FIXED = 1 + ArchiveRecord::SIZE;
constexpr std::size_t PERIOD_WRITE_MAX = ArchiveHeader::SIZE + 1 + 2 * ArchiveRecord::SIZE;
constexpr std::size_t RUN_MAX =
    RUN_FIXED + CalExtRecord::SIZE + 3 * ArchiveHeader::SIZE + 3 * PERIOD_WRITE_MAX;
constexpr std::size_t V1_RUN_SIZE =
    4 + 1 + 3 * ArchiveHeader::SIZE + ArchiveRecord::SIZE + CalExtRecord::SIZE;
constexpr std::size_t JOURNAL_MAX = JOURNAL_HEAD + (MAX_IN_FLIGHT + 1) * RUN_MAX + JOURNAL_CHECK;

constexpr std::uint8_t RUN_CALIBRATION = 0x01;
constexpr std::uint8_t WRITE_FOLD = 0x01;
constexpr std::uint8_t WRITE_NEWEST = 0x02;
constexpr std::uint8_t WRITE_UNREAD = 0x04;

std::vector<InFlight>& Runs()
{
    static std::vector<InFlight> runs;
    return runs;
}

std::size_t& InFlightCap()
{
    static std::size_t cap = MAX_IN_FLIGHT;
    return cap;
}

bool& JournalFailing()
{
    static bool failing = false;
    return failing;
}

std::filesystem::path JournalPath()
{
    std::filesystem::path path;
    return DevicePath::Map(JOURNAL_FILE, path) ? path : std::filesystem::path();
}

std::vector<std::uint8_t> Bytes(const ArchiveRecord& record)
{
    ByteWriter out(ArchiveRecord::SIZE);
    record.Encode(out);
    return out.Take();
}

// Byte for byte, so that a value that is no number still compares equal to itself.
bool Same(const std::optional<ArchiveRecord>& a, const std::optional<ArchiveRecord>& b)
{
    return a.has_value() == b.has_value() && (!a || Bytes(*a) == Bytes(*b));
}

// The period record of the write before, per period target and stream, while a journal is
// encoded or decoded: a write's newest entry before it is that record, and is stored only where
// it is not (the first write in flight to an archive).
using PreviousPeriods = std::array<std::array<const ArchiveRecord*, ARCHIVE_STREAMS>, TARGETS>;

std::vector<std::uint8_t> EncodeJournal(const std::vector<InFlight>& runs)
{
    ByteWriter out(JOURNAL_HEAD + runs.size() * RUN_FIXED + JOURNAL_CHECK);
    out.WriteU32Le(JOURNAL_MAGIC);
    out.WriteU32Le(JOURNAL_VERSION);
    out.WriteU32Le(static_cast<std::uint32_t>(runs.size()));
    PreviousPeriods previous{};
    for (const InFlight& run : runs) {
        std::uint8_t flags = run.calibration ? RUN_CALIBRATION : 0;
        for (int t = 0; t < TARGETS; ++t)
            flags |= run.writes[t] ? static_cast<std::uint8_t>(2u << t) : 0;
        out.WriteU8(flags);
        run.record.Encode(out);
        if (run.calibration)
            run.calibration->Encode(out);
        for (int t = 0; t < TARGETS; ++t) {
            if (!run.writes[t])
                continue;
            const Write& write = *run.writes[t];
            write.before.Encode(out);
            if (!IsPeriod(t))
                continue;
            const ArchiveRecord*& before = previous[t][run.stream % ARCHIVE_STREAMS];
            const bool implied =
                before != nullptr && write.beforeNewest && Same(*before, write.beforeNewest);
            out.WriteU8(
                static_cast<std::uint8_t>((write.fold ? WRITE_FOLD : 0) |
                                          (write.beforeNewest && !implied ? WRITE_NEWEST : 0) |
                                          (write.unread ? WRITE_UNREAD : 0)));
            write.period.Encode(out);
            if (write.beforeNewest && !implied)
                write.beforeNewest->Encode(out);
            before = &write.period;
        }
    }
    out.WriteU32Le(Crc32(out.Bytes()));
    return out.Take();
}

// A run of the first format: its three analysis archives' headers, always all fields.
bool DecodeRunV1(ByteReader& in, InFlight& run)
{
    run.stream = in.ReadU32Le();
    const std::uint8_t flags = in.ReadU8();
    for (int t = TARGET_STREAM; t <= TARGET_CAL; ++t) {
        ArchiveHeader header;
        header.Decode(in);
        if ((flags & (1u << t)) != 0)
            run.writes[t].emplace().before = header;
    }
    run.record.Decode(in);
    CalExtRecord calibration;
    calibration.Decode(in);
    if ((flags & 0x08) != 0)
        run.calibration = calibration;
    return (flags & 0xF0) == 0;
}

bool DecodeRun(ByteReader& in, InFlight& run, PreviousPeriods& previous, std::uint32_t version)
{
    const std::uint8_t kinds =
        WRITE_FOLD | WRITE_NEWEST | (version >= JOURNAL_VERSION ? WRITE_UNREAD : 0);
    const std::uint8_t flags = in.ReadU8();
    run.record.Decode(in);
    run.stream = run.record.stream;
    if ((flags & RUN_CALIBRATION) != 0) {
        run.calibration.emplace();
        run.calibration->Decode(in);
    }
    if ((flags & 0x80) != 0)
        return false;
    for (int t = 0; t < TARGETS; ++t) {
        if ((flags & (2u << t)) == 0)
            continue;
        Write& write = run.writes[t].emplace();
        write.before.Decode(in);
        if (!IsPeriod(t))
            continue;
        const std::uint8_t kind = in.ReadU8();
        write.fold = (kind & WRITE_FOLD) != 0;
        write.unread = (kind & WRITE_UNREAD) != 0;
        write.period.Decode(in);
        const ArchiveRecord*& before = previous[t][run.stream % ARCHIVE_STREAMS];
        if ((kind & WRITE_NEWEST) != 0) {
            write.beforeNewest.emplace();
            write.beforeNewest->Decode(in);
        } else if (before != nullptr && !write.unread) {
            write.beforeNewest = *before;
        }
        before = &write.period;
        // A fold rewrites an entry that is there; a write that waits for its archive's state
        // records none, and every later write to that archive waits too.
        if ((kind & ~kinds) != 0 || (write.fold && !write.beforeNewest) ||
            (write.unread && (write.fold || write.beforeNewest)))
            return false;
    }
    return true;
}

std::optional<std::vector<InFlight>> DecodeJournal(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < JOURNAL_HEAD + JOURNAL_CHECK)
        return std::nullopt;
    const auto body = bytes.first(bytes.size() - JOURNAL_CHECK);
    ByteReader check(bytes.last(JOURNAL_CHECK));
    ByteReader in(body);
    const std::uint32_t magic = in.ReadU32Le();
    const std::uint32_t version = in.ReadU32Le();
    const std::uint32_t count = in.ReadU32Le();
    const bool v1 = version == JOURNAL_VERSION_1;
    const std::size_t smallest = v1 ? V1_RUN_SIZE : RUN_FIXED;
    if (!in.Ok() || magic != JOURNAL_MAGIC ||
        (!v1 && version != JOURNAL_VERSION_2 && version != JOURNAL_VERSION) ||
        count > (body.size() - JOURNAL_HEAD) / smallest || check.ReadU32Le() != Crc32(body))
        return std::nullopt;
    std::vector<InFlight> runs(count);
    PreviousPeriods previous{};
    for (InFlight& run : runs) {
        if (!(v1 ? DecodeRunV1(in, run) : DecodeRun(in, run, previous, version)) || !in.Ok())
            return std::nullopt;
        // Every record of a run names the run's stream, as the store fills it.
        const bool sample = run.stream >= STREAM_S1 && run.stream <= STREAM_S4;
        if (run.stream < STREAM_S1 || run.stream >= ARCHIVE_STREAMS ||
            run.record.stream != run.stream ||
            (run.writes[TARGET_CAL].has_value() && !run.calibration))
            return std::nullopt;
        for (int t = TARGET_HOUR; t < TARGETS; ++t)
            if (run.writes[t] && (!sample || run.writes[t]->period.stream != run.stream))
                return std::nullopt;
    }
    if (!in.Ok() || !in.AtEnd())
        return std::nullopt;
    return runs;
}

// Records the runs in flight on the card; false when they are not there.
bool WriteJournal(const std::vector<InFlight>& runs)
{
    const std::filesystem::path path = JournalPath();
    std::string error = "no path for " + std::string(JOURNAL_FILE);
    const bool ok = !path.empty() && WriteFileAtomic(path, EncodeJournal(runs), &error);
    // One line when recording starts to fail and one when it works again.
    if (!ok && !JournalFailing())
        LogPrintf(ArchiveLogChannel(),
                  "the store in flight cannot be recorded, nothing is stored until it can: %s",
                  error.c_str());
    else if (ok && JournalFailing())
        LogPrintf(ArchiveLogChannel(), "%s: recording the store in flight works again",
                  path.string().c_str());
    JournalFailing() = !ok;
    return ok;
}

bool RemoveJournal()
{
    const std::filesystem::path path = JournalPath();
    std::error_code ec;
    if (path.empty() || RemovePath(path, ec) || !ec)
        return true;
    LogPrintf(ArchiveLogChannel(), "remove \"%s\": %s", path.string().c_str(),
              ec.message().c_str());
    return false;
}

// Drops the completed runs and brings the journal up to date: gone once none is left, else
// without the writes that landed.
void SaveJournal()
{
    auto& runs = Runs();
    std::erase_if(runs, [](const InFlight& run) { return run.Complete(); });
    if (runs.empty())
        (void)RemoveJournal();
    else
        (void)WriteJournal(runs);
}

CRingArchive<ArchiveRecord>* RecordArchive(int target, std::uint32_t stream)
{
    switch (target) {
    case TARGET_STREAM:
        return GetArchive(ARCHIVE_ALL, static_cast<int>(stream));
    case TARGET_ALL:
        return GetArchive(ARCHIVE_ALL, STREAM_ALL);
    case TARGET_HOUR:
    case TARGET_DAY:
    case TARGET_MONTH:
        return GetArchive(ARCHIVE_HOUR + target - TARGET_HOUR, static_cast<int>(stream));
    default:
        return nullptr;
    }
}

// The archive a target names, as an identity.
const void* ArchiveOf(int target, std::uint32_t stream)
{
    return target == TARGET_CAL ? static_cast<const void*>(GetCalArchive())
                                : static_cast<const void*>(RecordArchive(target, stream));
}

std::string ArchiveName(int target, std::uint32_t stream)
{
    const void* archive = ArchiveOf(target, stream);
    if (archive == nullptr)
        return "?";
    return (target == TARGET_CAL ? GetCalArchive()->GetPath()
                                 : RecordArchive(target, stream)->GetPath())
        .filename()
        .string();
}

// The state of one archive: its header and, for a period archive, its newest entry.
struct ArchiveState {
    ArchiveHeader header;
    std::optional<ArchiveRecord> newest;
};

// The runs with a write in flight to the archive of target (for an archive of one stream: to that
// of stream), in their order.
std::vector<InFlight*> PendingTo(Target target, std::uint32_t stream)
{
    std::vector<InFlight*> mine;
    for (InFlight& run : Runs())
        if (run.PendingTo(target, stream))
            mine.push_back(&run);
    return mine;
}

// Plans the writes of runs to target anew from state, the archive's state just before the first of
// them: the headers chained, each period record folded again into the newest entry where that is
// its period, else opening it.
void PlanFrom(ArchiveState state, Target target, std::span<InFlight* const> runs,
              const PeriodFold& fold)
{
    for (InFlight* run : runs) {
        Write& write = *run->writes[target];
        write.before = state.header;
        write.unread = false;
        if (IsPeriod(target)) {
            const std::int64_t start = write.period.time;
            write.beforeNewest = state.newest;
            write.fold = state.newest && state.newest->time == start;
            write.period = fold(write.fold ? &*state.newest : nullptr, run->record, start);
            state.newest = write.period;
        }
        state.header = write.HeaderAfter();
    }
}

// Whether the writes in flight to the archive of target wait for its state (all of them do, or
// none: each is planned after the one before).
bool Waiting(Target target, std::uint32_t stream)
{
    for (const InFlight& run : Runs())
        if (run.PendingTo(target, stream))
            return run.writes[target]->unread;
    return false;
}

// Plans the writes in flight to a period archive that could not be read when they were stored,
// from the state it has now: nothing else writes to it meanwhile. False while it cannot be read.
// What is planned is recorded in the journal before it is written (PlanReadable), so that a start
// never plans again what landed.
bool PlanUnread(Target target, std::uint32_t stream, const PeriodFold& fold)
{
    const std::vector<InFlight*> mine = PendingTo(target, stream);
    if (mine.empty() || !mine.front()->writes[target]->unread)
        return true;
    CRingArchive<ArchiveRecord>* archive = RecordArchive(target, stream);
    ArchiveState state;
    if (archive == nullptr || !fold || !archive->ReadNewest(state.newest))
        return false;
    state.header = archive->Header();
    PlanFrom(state, target, mine, fold);
    return true;
}

// Plans the waiting writes of every period archive that can be read now; whether any was planned.
bool PlanReadable(const PeriodFold& fold)
{
    bool planned = false;
    for (int target = TARGET_HOUR; target < TARGETS; ++target)
        for (std::uint32_t stream = STREAM_S1; stream <= STREAM_S4; ++stream)
            planned = (Waiting(static_cast<Target>(target), stream) &&
                       PlanUnread(static_cast<Target>(target), stream, fold)) ||
                      planned;
    return planned;
}

enum class Planned {
    Known,    // the state is known
    Unread,   // a period archive that cannot be read now
    NotInUse, // no archive: it could not be opened at the start
};

// The state the archive of target will have once the writes in flight to it landed.
Planned StateAfterInFlight(int target, std::uint32_t stream, ArchiveState& state,
                           const PeriodFold& fold)
{
    if (ArchiveOf(target, stream) == nullptr)
        return Planned::NotInUse;
    if (IsPeriod(target) && !PlanUnread(static_cast<Target>(target), stream, fold))
        return Planned::Unread;
    const Write* last = nullptr;
    for (const InFlight& run : Runs())
        if (run.PendingTo(static_cast<Target>(target), stream))
            last = &*run.writes[target];
    if (last != nullptr) {
        state.header = last->HeaderAfter();
        state.newest = last->period;
        return Planned::Known;
    }
    if (target == TARGET_CAL) {
        state.header = GetCalArchive()->Header();
        return Planned::Known;
    }
    CRingArchive<ArchiveRecord>* archive = RecordArchive(target, stream);
    state.header = archive->Header();
    return !IsPeriod(target) || archive->ReadNewest(state.newest) ? Planned::Known
                                                                  : Planned::Unread;
}

// The record that the run's write puts into the archive of target.
template <typename R> const R& RecordOf(const InFlight& run, int target)
{
    if constexpr (std::is_same_v<R, ArchiveRecord>)
        return IsPeriod(target) ? run.writes[target]->period : run.record;
    else
        return *run.calibration;
}

template <typename R> bool WriteOne(CRingArchive<R>& archive, const InFlight& run, int target)
{
    if constexpr (std::is_same_v<R, ArchiveRecord>) {
        if (IsPeriod(target) && run.writes[target]->fold)
            return archive.WriteNewest(run.writes[target]->period);
    }
    return archive.Append(RecordOf<R>(run, target));
}

// Completes in one archive the writes in flight to it, in their order. Position p is the state
// just before write p (p = their number: after the last); the first position whose state the
// archive has now tells that the writes before it landed, and that one and every one after it
// are missing. When the header alone names positions (a power cut kept a write's header without
// its record, which the card writes back in any order, or a fold was cut off midway), the writes
// up to the last of them landed but for their records. An archive that was read and has none of
// those states was changed otherwise (replaced, or cleared while no journal could be written):
// nothing is added to it. One that cannot be opened or read keeps its writes in flight. The writes
// that landed and are still in flight (their sync failed, which the card reports only once, or the
// journal holds them) are written again, the last one to each slot and the header, before the
// archive is synced. The first failing write ends the pass, so that no later run overtakes it. The
// archive is synced before its landed writes leave the runs. newest: the run of the store under
// way, whose write is no completion.
template <typename R>
void SettleArchive(CRingArchive<R>* archive, Target target, std::uint32_t stream,
                   const InFlight* newest)
{
    if (archive == nullptr || Waiting(target, stream))
        return;
    const std::vector<InFlight*> mine = PendingTo(target, stream);
    if (mine.empty())
        return;
    const std::size_t n = mine.size();
    const auto writeOf = [&](std::size_t i) -> const Write& { return *mine[i]->writes[target]; };
    ArchiveState now{archive->Header(), std::nullopt};
    if constexpr (std::is_same_v<R, ArchiveRecord>)
        if (IsPeriod(target) && !archive->ReadNewest(now.newest))
            return;
    const auto headerAt = [&](std::size_t p) {
        return p < n ? writeOf(p).before : writeOf(n - 1).HeaderAfter();
    };
    const auto newestAt = [&](std::size_t p) {
        return p < n ? writeOf(p).beforeNewest : std::optional(writeOf(n - 1).period);
    };
    std::optional<std::size_t> first;
    std::optional<std::size_t> headerOnly;
    for (std::size_t p = 0; p <= n && !first; ++p) {
        if (headerAt(p) != now.header) {
            if (headerOnly)
                break;
            continue;
        }
        if (!IsPeriod(target) || Same(newestAt(p), now.newest))
            first = p;
        else
            headerOnly = p;
    }
    if (!first && headerOnly.value_or(0) > 0)
        first = headerOnly;
    if (!first) {
        LogPrintf(ArchiveLogChannel(), "%s was changed meanwhile: %zu run(s) in flight not added",
                  archive->GetPath().filename().string().c_str(), n);
        for (InFlight* run : mine)
            run->writes[target].reset();
        return;
    }
    bool again = true;
    std::set<std::uint32_t> slots;
    for (std::size_t j = *first; j-- > 0 && again;)
        if (slots.insert(writeOf(j).Slot()).second)
            again = archive->WriteSlotAgain(writeOf(j).Slot(), RecordOf<R>(*mine[j], target));
    if (!again || (*first > 0 && !archive->WriteHeaderAgain()))
        return;
    std::size_t landed = *first;
    while (landed < n && WriteOne(*archive, *mine[landed], target))
        ++landed;
    // One line per archive, not one per run: a card that failed for days leaves many.
    const std::size_t completed = landed - *first - (landed > *first && mine[landed - 1] == newest);
    if (completed != 0)
        LogPrintf(ArchiveLogChannel(),
                  "%s: the store of %zu run(s) in flight completed, the first of stream %u at %lld",
                  archive->GetPath().filename().string().c_str(), completed, mine[*first]->stream,
                  static_cast<long long>(mine[*first]->record.time));
    // What is not synced is not on the card: it stays in flight, and the next pass writes it again
    // and syncs again.
    if (landed == 0 || !archive->Sync())
        return;
    for (std::size_t i = 0; i < landed; ++i)
        mine[i]->writes[target].reset();
}

// Completes what it can of every run in flight, archive by archive; the writes that wait for
// their archive's state wait on.
void Settle(const InFlight* newest)
{
    for (std::uint32_t stream = STREAM_S1; stream < ARCHIVE_STREAMS; ++stream)
        SettleArchive(RecordArchive(TARGET_STREAM, stream), TARGET_STREAM, stream, newest);
    SettleArchive(RecordArchive(TARGET_ALL, 0), TARGET_ALL, 0, newest);
    SettleArchive(GetCalArchive(), TARGET_CAL, 0, newest);
    for (int target = TARGET_HOUR; target < TARGETS; ++target)
        for (std::uint32_t stream = STREAM_S1; stream <= STREAM_S4; ++stream)
            SettleArchive(RecordArchive(target, stream), static_cast<Target>(target), stream,
                          newest);
}

// Gives up the oldest run in flight, and only it: the writes after it to the same archives are
// planned again from the state it would have written over (those that wait for their archive's
// state wait on).
void GiveUpOldest(const PeriodFold& fold)
{
    auto& runs = Runs();
    const InFlight gone = runs.front();
    runs.erase(runs.begin());
    LogPrintf(ArchiveLogChannel(), "the run of stream %u at %lld given up: %zu runs in flight",
              gone.stream, static_cast<long long>(gone.record.time), InFlightCap() + 1);
    for (int target = 0; target < TARGETS; ++target) {
        const std::optional<Write>& write = gone.writes[target];
        if (write && !write->unread)
            PlanFrom({write->before, write->beforeNewest}, static_cast<Target>(target),
                     PendingTo(static_cast<Target>(target), gone.stream), fold);
    }
}

// Plans the run's write to target after the writes in flight; none when the archive is not in use.
std::optional<Write> PlanWrite(int target, std::uint32_t stream, const PeriodWrite* period,
                               const PeriodFold& fold)
{
    ArchiveState state;
    const Planned planned = StateAfterInFlight(target, stream, state, fold);
    if (planned == Planned::NotInUse)
        return std::nullopt;
    Write write;
    write.before = state.header;
    if (period != nullptr) {
        write.period = period->record;
        write.unread = planned == Planned::Unread;
        write.beforeNewest = state.newest;
        write.fold = period->fold && state.newest.has_value();
    }
    return write;
}

// A clear is recorded before it clears: the journal on the card is written anew without the writes
// in flight to the archives it clears (removed when none is left), so that none of them lands
// after it, also after a start, where a cleared archive's header equals a new one's. When that
// cannot be recorded nothing is cleared. Each archive cleared is synced before the clear returns,
// so that no store plans on a clear that is not on the card.
template <typename Pick> bool ClearGroup(Pick pick, bool calibration)
{
    CArchiveLock lock;
    const auto each = [&](auto&& apply) {
        for (int type = 0; type < ARCHIVE_TYPES; ++type)
            for (int stream = 0; stream < ARCHIVE_STREAMS; ++stream)
                if (auto* archive = GetArchive(type, stream); archive != nullptr && pick(type))
                    apply(*archive);
        if (auto* cal = GetCalArchive(); calibration && cal != nullptr)
            apply(*cal);
    };
    std::vector<const void*> group;
    each([&](const auto& archive) { group.push_back(&archive); });
    std::vector<InFlight> left = Runs();
    std::size_t dropped = 0;
    for (InFlight& run : left) {
        for (int target = 0; target < TARGETS; ++target) {
            if (run.writes[target] &&
                std::ranges::find(group, ArchiveOf(target, run.stream)) != group.end()) {
                run.writes[target].reset();
                ++dropped;
            }
        }
    }
    std::erase_if(left, [](const InFlight& run) { return run.Complete(); });
    if (left.empty() ? !RemoveJournal() : !WriteJournal(left)) {
        LogPrintf(ArchiveLogChannel(), "the clear cannot be recorded: nothing cleared");
        return false;
    }
    JournalFailing() = false;
    Runs() = std::move(left);
    if (dropped != 0)
        LogPrintf(ArchiveLogChannel(), "%zu write(s) in flight cleared with their archives",
                  dropped);
    bool ok = true;
    each([&](auto& archive) { ok = archive.Clear() && archive.Sync() && ok; });
    return ok;
}

void RemoveInterruptedJournalWrite(const std::filesystem::path& path)
{
    for (const AtomicWriteLeftover& leftover : RemoveAtomicWriteLeftovers(path))
        LogPrintf(ArchiveLogChannel(), "%s",
                  leftover.error.empty()
                      ? ("removed \"" + leftover.path.string() + "\", left by an interrupted write")
                            .c_str()
                      : leftover.error.c_str());
}

} // namespace

bool NewestAfterInFlight(int type, int stream, ArchiveRecord& newest, const PeriodFold& fold)
{
    if (type < ARCHIVE_HOUR || type > ARCHIVE_MONTH || stream < STREAM_S1 || stream > STREAM_S4)
        return false;
    ArchiveState state;
    if (StateAfterInFlight(TARGET_HOUR + type - ARCHIVE_HOUR, static_cast<std::uint32_t>(stream),
                           state, fold) != Planned::Known ||
        !state.newest)
        return false;
    newest = *state.newest;
    return true;
}

HeldRecord PeriodRecordHeld(int type, int stream, std::int64_t periodStart, std::uint32_t depth,
                            ArchiveRecord& record, const PeriodFold& fold)
{
    if (type < ARCHIVE_HOUR || type > ARCHIVE_MONTH || stream < STREAM_S1 || stream > STREAM_S4)
        return HeldRecord::None;
    const auto target = static_cast<Target>(TARGET_HOUR + type - ARCHIVE_HOUR);
    const auto s = static_cast<std::uint32_t>(stream);
    CRingArchive<ArchiveRecord>* archive = RecordArchive(target, s);
    if (archive == nullptr || !PlanUnread(target, s, fold))
        return HeldRecord::Unknown;
    const std::vector<InFlight*> mine = PendingTo(target, s);
    for (auto run = mine.rbegin(); run != mine.rend(); ++run) {
        if ((*run)->writes[target]->period.time == periodStart) {
            record = (*run)->writes[target]->period;
            return HeldRecord::Known;
        }
    }
    ScopedOpen open(*archive);
    if (!open.Ok())
        return HeldRecord::Unknown;
    const std::int64_t count = archive->Count();
    for (std::int64_t i = count - 1; i >= 0 && i >= count - depth; --i) {
        ArchiveRecord entry;
        if (archive->Read(entry, i) != i)
            return HeldRecord::Unknown;
        if (entry.time == periodStart) {
            record = entry;
            return HeldRecord::Known;
        }
    }
    return HeldRecord::None;
}

std::optional<ArchiveRecord> NewestRunHeld()
{
    if (!Runs().empty())
        return Runs().back().record;
    std::optional<ArchiveRecord> newest;
    CRingArchive<ArchiveRecord>* all = GetArchive(ARCHIVE_ALL, STREAM_ALL);
    if (all == nullptr || !all->ReadNewest(newest))
        return std::nullopt;
    return newest;
}

std::string StoreRunRecords(int stream, const ArchiveRecord& record,
                            const CalExtRecord* calibration, std::span<PeriodWrite> periods,
                            const PeriodFold& fold)
{
    auto& runs = Runs();
    const bool planned = PlanReadable(fold);
    // A store that can write gives up nothing: at the cap the runs in flight land first, from
    // their record on the card.
    if (runs.size() >= InFlightCap() && ((!JournalFailing() && !planned) || WriteJournal(runs))) {
        Settle(nullptr);
        SaveJournal();
    }
    InFlight run;
    run.stream = static_cast<std::uint32_t>(stream);
    run.record = record;
    if (calibration != nullptr)
        run.calibration = *calibration;
    run.writes[TARGET_STREAM] = PlanWrite(TARGET_STREAM, run.stream, nullptr, fold);
    run.writes[TARGET_ALL] = PlanWrite(TARGET_ALL, run.stream, nullptr, fold);
    if (calibration != nullptr)
        run.writes[TARGET_CAL] = PlanWrite(TARGET_CAL, run.stream, nullptr, fold);
    const bool sample = run.stream >= STREAM_S1 && run.stream <= STREAM_S4;
    const auto targetOf = [](const PeriodWrite& period) {
        return period.type >= ARCHIVE_HOUR && period.type <= ARCHIVE_MONTH
                   ? TARGET_HOUR + period.type - ARCHIVE_HOUR
                   : TARGETS;
    };
    for (const PeriodWrite& period : periods)
        if (sample && targetOf(period) != TARGETS)
            run.writes[targetOf(period)] = PlanWrite(targetOf(period), run.stream, &period, fold);
    runs.push_back(run);
    // Planned after the oldest, as every run before it was; giving that up plans them anew.
    if (runs.size() > InFlightCap())
        GiveUpOldest(fold);
    // The period records as the store holds them, once it planned them.
    const auto held = [&](const InFlight& stored) {
        for (PeriodWrite& period : periods) {
            const int t = targetOf(period);
            if (t != TARGETS && stored.writes[t]) {
                period.record = stored.writes[t]->period;
                period.planned = !stored.writes[t]->unread;
            }
        }
    };
    held(runs.back());
    // Nothing is written for a run that is not on the card; it waits for the next store.
    if (WriteJournal(runs)) {
        Settle(&runs.back());
    }
    const InFlight& stored = runs.back();
    held(stored);
    std::string failed;
    for (int t = 0; t < TARGETS; ++t)
        if (stored.writes[t])
            failed += (failed.empty() ? "" : ", ") + ArchiveName(t, run.stream);
    if (!JournalFailing())
        SaveJournal();
    return failed;
}

void CompleteStoresInFlight(const PeriodFold& fold)
{
    const std::filesystem::path path = JournalPath();
    std::error_code ec;
    if (path.empty())
        return;
    RemoveInterruptedJournalWrite(path);
    if (!PathExists(path, ec))
        return;
    std::vector<std::uint8_t> bytes;
    std::string error;
    std::optional<std::vector<InFlight>> runs;
    if (ReadWholeFile(path, bytes, &error, JOURNAL_MAX))
        runs = DecodeJournal(bytes);
    if (!runs) {
        LogPrintf(ArchiveLogChannel(), "%s cannot be read whole%s%s; kept as .bak",
                  path.string().c_str(), error.empty() ? "" : ": ", error.c_str());
        RenamePath(path, std::filesystem::path(path) += ".bak", ec);
        return;
    }
    Runs() = std::move(*runs);
    const std::size_t left = Runs().size();
    if (!PlanReadable(fold) || WriteJournal(Runs()))
        Settle(nullptr);
    SaveJournal();
    if (!Runs().empty())
        LogPrintf(ArchiveLogChannel(), "%zu of %zu run(s) in flight still not stored",
                  Runs().size(), left);
}

std::vector<std::int64_t> RunTimesNotStored(std::span<const std::int64_t> times)
{
    CRingArchive<ArchiveRecord>* all = GetArchive(ARCHIVE_ALL, STREAM_ALL);
    if (all == nullptr)
        return {};
    ScopedOpen open(*all);
    const std::int64_t count = all->Count();
    std::optional<std::int64_t> newest;
    if (!Runs().empty())
        newest = Runs().back().record.time;
    else if (const std::int64_t t = count > 0 && open.Ok() ? all->EntryTime(count - 1) : -1;
             t != -1)
        newest = t;
    if (!newest)
        return {};
    std::vector<std::int64_t> left;
    for (const std::int64_t t : times)
        if (t > *newest)
            left.push_back(t);
    const auto named = [&left](std::int64_t t) { std::erase(left, t); };
    for (const InFlight& run : Runs())
        named(run.record.time);
    for (std::int64_t index = count - 1;
         !left.empty() && open.Ok() && index >= 0 && index >= count - RECENT_RUNS_CHECKED; --index)
        named(all->EntryTime(index));
    return left;
}

void SetMaxStoresInFlight(std::size_t cap)
{
    InFlightCap() = cap == 0 || cap > MAX_IN_FLIGHT ? MAX_IN_FLIGHT : cap;
}

void ResetStoresInFlight()
{
    CArchiveLock lock;
    Runs().clear();
    JournalFailing() = false;
}

bool ClearAllArchives()
{
    return ClearGroup([](int) { return true; }, true);
}

bool ClearAnalysisArchives()
{
    return ClearGroup([](int) { return true; }, false);
}

bool ClearDayArchives()
{
    return ClearGroup([](int type) { return type == ARCHIVE_DAY; }, false);
}

bool ClearMonthArchives()
{
    return ClearGroup([](int type) { return type == ARCHIVE_MONTH; }, false);
}

std::optional<std::vector<std::uint8_t>> ReencodeStoreJournal(std::span<const std::uint8_t> bytes)
{
    const std::optional<std::vector<InFlight>> runs = DecodeJournal(bytes);
    if (!runs)
        return std::nullopt;
    return EncodeJournal(*runs);
}

std::vector<std::uint8_t> SealStoreJournal(std::span<const std::uint8_t> body, std::uint32_t count,
                                           std::uint32_t version)
{
    ByteWriter out(JOURNAL_HEAD + body.size() + JOURNAL_CHECK);
    out.WriteU32Le(JOURNAL_MAGIC);
    out.WriteU32Le(version == 0 ? JOURNAL_VERSION : version);
    out.WriteU32Le(count);
    out.WriteBytes(body);
    out.WriteU32Le(Crc32(out.Bytes()));
    return out.Take();
}
