#include "results/StoreJournal.h"

#include "core/log/DiagnosticLog.h"
#include "platform/RandomSource.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/files/FileStore.h"
#include "results/ArchiveSet.h"
#include "results/CArchiveLock.h"
#include "results/StoreJournalFormat.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

using namespace StoreJournalFormat;

namespace {

constexpr const char* JOURNAL_FILE = "\\SDCARD\\gcarch\\inflight.dat";
// Beside the journal: the bytes a start left out as an append that a power cut stopped, kept until
// the journal is next written whole.
constexpr const char* LEFT_OUT_SUFFIX = ".tail";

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

Clears& PendingClears()
{
    static Clears clears;
    return clears;
}

bool& JournalFailing()
{
    static bool failing = false;
    return failing;
}

// The clears recorded per archive type since the program started (ClearsRecorded).
std::array<std::uint64_t, ARCHIVE_TYPES>& ClearCounts()
{
    static std::array<std::uint64_t, ARCHIVE_TYPES> counts{};
    return counts;
}

// The run the store took last since the start (nothing: none yet).
std::optional<ArchiveRecord>& LastRunTaken()
{
    static std::optional<ArchiveRecord> run;
    return run;
}

// A write was planned since the journal was last written: until it is written again, the card
// does not hold the plan, and nothing may be written (a start would plan it anew over what landed).
bool& PlanUnrecorded()
{
    static bool unrecorded = false;
    return unrecorded;
}

// The journal was on the card at the start and could not be read: it is kept as it is, nothing is
// written until it is read, and the runs stored meanwhile wait in memory, unplanned.
bool& JournalUnread()
{
    static bool unread = false;
    return unread;
}

std::filesystem::path JournalPath()
{
    std::filesystem::path path;
    return DevicePath::Map(JOURNAL_FILE, path) ? path : std::filesystem::path();
}

// Whether the journal file holds bytes: a write that failed at the folder's sync left them in
// place, where a power cut may or may not keep them.
bool JournalInPlace(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint8_t> held;
    return ReadWholeFile(path, held, nullptr, bytes.size()) && held == bytes;
}

JournalOnCard& OnCard()
{
    static JournalOnCard card;
    return card;
}

// A file of bytes left out may be beside the journal: the next whole write removes it.
bool& LeftOutKept()
{
    static bool kept = false;
    return kept;
}

// A salt for a journal written whole: from the kernel's generator, so that no journal the card held
// before, in these clusters or others, has it; where that fails, one derived from the last.
std::uint32_t NewSalt()
{
    std::uint32_t salt = 0;
    std::array<std::uint8_t, 4> random{};
    for (int tries = 0; tries < 4 && !UsableSalt(salt); ++tries) {
        if (FillRandom(random))
            salt = static_cast<std::uint32_t>(random[0] | random[1] << 8 | random[2] << 16 |
                                              static_cast<std::uint32_t>(random[3]) << 24);
        else
            salt = OnCard().salt * 2654435761u + 0x9E3779B9u + static_cast<std::uint32_t>(tries);
    }
    return UsableSalt(salt) ? salt : 1;
}

// Removes the bytes left out that a start kept beside the journal, now that it is written whole.
void RemoveLeftOut(const std::filesystem::path& path)
{
    if (!std::exchange(LeftOutKept(), false))
        return;
    std::error_code ec;
    const std::filesystem::path kept = std::filesystem::path(path) += LEFT_OUT_SUFFIX;
    if (RemovePath(kept, ec) && !SyncFolder(path.parent_path(), ec))
        LogPrintf(ArchiveLogChannel(), "sync the folder of \"%s\": %s", kept.string().c_str(),
                  ec.message().c_str());
    else if (ec)
        LogPrintf(ArchiveLogChannel(), "remove \"%s\": %s", kept.string().c_str(),
                  ec.message().c_str());
}

// What the card holds once the journal of runs and clears is on it: the runs as changes carry them.
void Hold(const std::vector<InFlight>& runs, const Clears& clears, std::uint64_t size)
{
    JournalOnCard& card = OnCard();
    card.appendable = true;
    card.size = size;
    card.runs.clear();
    for (const InFlight& run : runs) {
        card.runs.emplace_back(run.number, RunAlone(run));
        card.next = std::max(card.next, run.number + 1);
    }
    card.clears = clears;
}

// Appends the frame of changes to the journal on the card and syncs it. False when it is not there
// for sure; unsure tells that it was written and its sync failed (the card may keep it or not).
bool AppendChanges(const std::filesystem::path& path, std::span<const std::uint8_t> frame,
                   std::string& error, bool& unsure)
{
    File file;
    const bool written =
        file.Open(path, File::Mode::ReadWrite) && file.WriteAt(OnCard().size, frame);
    const bool ok = written && file.Sync();
    if (!ok)
        error = file.LastError();
    unsure = written && !ok;
    return ok;
}

// Records the runs in flight and the clears not yet on the card; false when they are not there.
// What changed since the journal on the card was recorded is appended to it; the journal is
// written whole where it is not known to be on the card, or the changes are too many. Where only
// the folder's sync failed, the new journal is in place: the sync is tried once more, and unsure
// tells that it failed again (the card may keep either); so it does where an appended frame's sync
// failed. The runs new to the journal take their numbers in it.
bool WriteJournal(std::vector<InFlight>& runs, const Clears& clears, bool* unsure = nullptr)
{
    const std::filesystem::path path = JournalPath();
    std::string error = "no path for " + std::string(JOURNAL_FILE);
    JournalOnCard& card = OnCard();
    bool ok = false;
    bool written = false;
    std::optional<std::vector<std::uint8_t>> changes;
    if (card.appendable && !path.empty())
        changes = ChangesTo(card, runs, clears);
    if (changes && changes->empty()) {
        // The card holds the runs as they are planned now.
        PlanUnrecorded() = false;
        return true;
    }
    std::uint32_t check = 0;
    const std::vector<std::uint8_t> frame = changes && changes->size() <= FRAME_MAX
                                                ? SealFrame(*changes, card, &check)
                                                : std::vector<std::uint8_t>();
    if (!frame.empty() && card.size + frame.size() <= 3 * card.whole + APPENDED_MIN) {
        bool cut = false;
        ok = AppendChanges(path, frame, error, cut);
        if (unsure != nullptr)
            *unsure = cut;
        if (ok) {
            card.check = check;
            Hold(runs, clears, card.size + frame.size());
        }
        written = true;
    }
    if (!written) {
        for (std::size_t i = 0; i < runs.size(); ++i)
            runs[i].number = static_cast<std::uint32_t>(i);
        const std::uint32_t salt = NewSalt();
        const std::vector<std::uint8_t> bytes = EncodeJournal(runs, clears, salt, &check);
        ok = !path.empty() && WriteFileAtomic(path, bytes, &error);
        if (!ok && !path.empty() && JournalInPlace(path, bytes)) {
            std::error_code ec;
            ok = SyncFolder(path.parent_path(), ec);
            if (unsure != nullptr)
                *unsure = !ok;
        }
        if (ok) {
            card.next = 0;
            card.whole = bytes.size();
            card.salt = salt;
            card.check = check;
            Hold(runs, clears, bytes.size());
            RemoveLeftOut(path);
        }
    }
    // What is on the card after a recording that failed is not known: the next is written whole.
    card.appendable = ok;
    PlanUnrecorded() = PlanUnrecorded() && !ok;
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

bool WriteJournal()
{
    return WriteJournal(Runs(), PendingClears());
}

// Removes the journal, synced like a rename: a removal that a power cut undid would bring back
// runs that landed, into archives cleared since. Its content goes first, through the open file
// and synced: a card whose folder sync fails, or a cut before it, may keep the name, and a journal
// that comes back must hold nothing in flight, not runs that landed, which a ring that came round
// since would take a second time. An empty journal reads as none.
bool RemoveJournal()
{
    const std::filesystem::path path = JournalPath();
    std::error_code ec;
    if (path.empty())
        return true;
    // Whatever the removal leaves, the next journal is written whole.
    OnCard().appendable = false;
    if (File file; file.Open(path, File::Mode::ReadWrite))
        (void)(file.SetSize(0) && file.Sync());
    const bool removed = RemovePath(path, ec) || !ec;
    if (removed && SyncFolder(path.parent_path(), ec))
        return true;
    LogPrintf(ArchiveLogChannel(), "%s \"%s\": %s", removed ? "sync the folder of" : "remove",
              path.string().c_str(), ec.message().c_str());
    return false;
}

// Whether the journal on the card holds the runs in flight as they are planned now, written anew
// where it may not (a plan made since, or the last write failed); nothing lands before it does.
bool Recorded()
{
    return !JournalUnread() && ((!JournalFailing() && !PlanUnrecorded()) || WriteJournal());
}

// Drops the completed runs and brings the journal up to date: gone once nothing is left, else
// without the writes that landed and the clears done. Not while the journal on the card is unread.
void SaveJournal()
{
    auto& runs = Runs();
    std::erase_if(runs, [](const InFlight& run) { return run.Complete(); });
    if (JournalUnread())
        return;
    if (runs.empty() && !PendingClears().Any())
        (void)RemoveJournal();
    else
        (void)WriteJournal();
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

// Calls f with the archive of target (for an archive of one stream: that of stream), typed; the
// pointer is null when it is not in use.
template <typename F> auto WithArchive(int target, std::uint32_t stream, F&& f)
{
    if (target == TARGET_CAL)
        return f(GetCalArchive());
    return f(RecordArchive(target, stream));
}

// The bit of the archive of target in Clears::table; 0 for the calibration archive.
std::uint32_t TableBit(int target, std::uint32_t stream)
{
    switch (target) {
    case TARGET_STREAM:
        return 1u << (ARCHIVE_ALL * ARCHIVE_STREAMS + stream);
    case TARGET_ALL:
        return 1u << (ARCHIVE_ALL * ARCHIVE_STREAMS + STREAM_ALL);
    case TARGET_HOUR:
    case TARGET_DAY:
    case TARGET_MONTH:
        return 1u << ((ARCHIVE_HOUR + target - TARGET_HOUR) * ARCHIVE_STREAMS + stream);
    default:
        return 0;
    }
}

bool ClearPending(const Clears& clears, int target, std::uint32_t stream)
{
    return target == TARGET_CAL ? clears.calibration
                                : (clears.table & TableBit(target, stream)) != 0;
}

void SetClear(Clears& clears, int target, std::uint32_t stream, bool pending)
{
    if (target == TARGET_CAL)
        clears.calibration = pending;
    else if (pending)
        clears.table |= TableBit(target, stream);
    else
        clears.table &= ~TableBit(target, stream);
}

// Calls f(target, stream) for every archive a run can write, in the order a pass settles them.
template <typename F> void ForEachArchive(F&& f)
{
    for (std::uint32_t stream = STREAM_S1; stream < ARCHIVE_STREAMS; ++stream)
        f(TARGET_STREAM, stream);
    f(TARGET_ALL, 0u);
    f(TARGET_CAL, 0u);
    for (int target = TARGET_HOUR; target < TARGETS; ++target)
        for (std::uint32_t stream = STREAM_S1; stream <= STREAM_S4; ++stream)
            f(static_cast<Target>(target), stream);
}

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
    PlanUnrecorded() = PlanUnrecorded() || !runs.empty();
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

// Reads the state of the archive of target from its file, opening a failing one again; false while
// it cannot be read.
bool ReadState(int target, std::uint32_t stream, ArchiveState& state)
{
    return WithArchive(target, stream, [&](auto* archive) {
        if (archive == nullptr || !archive->OpenAgain())
            return false;
        state.header = archive->Header();
        if constexpr (std::is_same_v<std::remove_pointer_t<decltype(archive)>,
                                     CRingArchive<ArchiveRecord>>)
            return !IsPeriod(target) || archive->ReadNewest(state.newest);
        return true;
    });
}

// The state the archive of target has before the writes in flight to it: after its recorded
// clear (its header cleared, the state known without reading it), else as its file holds it.
// False while that cannot be read, and while the journal at the start could not (it may hold
// writes to it).
bool StateBeforeInFlight(int target, std::uint32_t stream, ArchiveState& state)
{
    if (ClearPending(PendingClears(), target, stream)) {
        state = {};
        return WithArchive(target, stream, [&](auto* archive) {
            if (archive != nullptr)
                state.header = archive->ClearedHeader();
            return archive != nullptr;
        });
    }
    return !JournalUnread() && ReadState(target, stream, state);
}

// Plans the writes in flight to the archive of target that waited for its state: from the write
// before them, else from the archive's state once it can be read (nothing else writes to it
// meanwhile). False while it cannot be read. What is planned is recorded in the journal before it
// is written, so that a start never plans again what landed.
bool PlanUnread(Target target, std::uint32_t stream, const PeriodFold& fold)
{
    const std::vector<InFlight*> mine = PendingTo(target, stream);
    const auto unread = std::ranges::find_if(
        mine, [target](const InFlight* run) { return run->writes[target]->unread; });
    if (unread == mine.end())
        return true;
    ArchiveState state;
    if (unread != mine.begin()) {
        const Write& before = *(*std::prev(unread))->writes[target];
        state.header = before.HeaderAfter();
        if (IsPeriod(target))
            state.newest = before.period;
    } else if (!StateBeforeInFlight(target, stream, state)) {
        return false;
    }
    if (IsPeriod(target) && !fold)
        return false;
    PlanFrom(state, target, std::span(unread, mine.end()), fold);
    return true;
}

// Plans the waiting writes of every archive whose state can be known now.
void PlanReadable(const PeriodFold& fold)
{
    ForEachArchive([&](int target, std::uint32_t stream) {
        (void)PlanUnread(static_cast<Target>(target), stream, fold);
    });
}

enum class Planned {
    Known,    // the state is known
    Unread,   // the archive cannot be read now (or the journal at the start could not)
    NotInUse, // no archive of that kind
};

// The state the archive of target will have once the writes in flight to it landed.
Planned StateAfterInFlight(int target, std::uint32_t stream, ArchiveState& state,
                           const PeriodFold& fold)
{
    if (ArchiveOf(target, stream) == nullptr)
        return Planned::NotInUse;
    if (!PlanUnread(static_cast<Target>(target), stream, fold))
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
    return StateBeforeInFlight(target, stream, state) ? Planned::Known : Planned::Unread;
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

// Makes the recorded clear of an archive: cleared and synced, then no longer pending. A failing
// archive is opened again first.
template <typename R> bool ClearRecorded(CRingArchive<R>& archive, int target, std::uint32_t stream)
{
    if (!archive.OpenAgain() || !archive.Clear() || !archive.Sync())
        return false;
    SetClear(PendingClears(), target, stream, false);
    return true;
}

// Completes in one archive its recorded clear and then the writes in flight to it, in their
// order. Position p is the state just before write p (p = their number: after the last); the first
// position whose state the archive has now tells that the writes before it landed, and that one
// and every one after it are missing. When the header alone names positions (a power cut kept a
// write's header without its record, which the card writes back in any order, or a fold was cut
// off midway), the writes up to the last of them landed but for their records. An archive that was
// read and has none of those states was changed otherwise (replaced, or cleared while no journal
// could be written): nothing is added to it. One that cannot be opened or read keeps its writes in
// flight, and so do writes that wait for their archive's state. The writes that landed and are
// still in flight (their sync failed, which the card reports only once, or the journal holds them)
// are written again, the last one to each slot and the header, before the archive is synced. The
// first failing write ends the pass, so that no later run overtakes it. The archive is synced
// before its landed writes leave the runs. newest: the run of the store under way, whose write is
// no completion.
template <typename R>
void SettleArchive(CRingArchive<R>* archive, Target target, std::uint32_t stream,
                   const InFlight* newest)
{
    // A failing archive is tried again at each pass, also with nothing in flight to it, so that its
    // records come back for the readers too.
    if (archive == nullptr || !archive->OpenAgain())
        return;
    // Only the writes planned before the first that waits for its archive's state.
    std::vector<InFlight*> mine = PendingTo(target, stream);
    mine.erase(std::ranges::find_if(
                   mine, [target](const InFlight* run) { return run->writes[target]->unread; }),
               mine.end());
    const bool clear = ClearPending(PendingClears(), target, stream);
    if (!clear && mine.empty())
        return;
    if (clear && !ClearRecorded(*archive, target, stream))
        return;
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

// Completes what it can of every recorded clear and run in flight, archive by archive; the writes
// that wait for their archive's state wait on. Called only with the journal on the card as the
// runs stand, so that nothing planned is written before it is recorded.
void Settle(const InFlight* newest)
{
    ForEachArchive([&](int target, std::uint32_t stream) {
        WithArchive(target, stream, [&](auto* archive) {
            SettleArchive(archive, static_cast<Target>(target), stream, newest);
        });
    });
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
    // A period write planned while its archive could not be read waits, like one planned now, for
    // its fold from the state as read, though the archive can be read now.
    write.unread = planned == Planned::Unread || (period != nullptr && !period->planned);
    if (!write.unread)
        write.before = state.header;
    if (period != nullptr) {
        write.period = period->record;
        write.beforeNewest = state.newest;
        write.fold = period->fold && state.newest.has_value();
    }
    return write;
}

// How the journal on the card was found.
enum class JournalFound {
    None,       // there is none
    Empty,      // there is one of no length: emptied for its removal, which a power cut undid
    Read,       // read whole and decoded
    Damaged,    // read whole, or looked at, and not a journal of this program
    Unreadable, // it cannot be looked at, opened or read: nothing shows that it is damaged
};

JournalFound ReadJournal(const std::filesystem::path& path, Journal& journal, std::string& error,
                         std::vector<std::uint8_t>& leftOut)
{
    std::error_code ec;
    const std::filesystem::file_status status = PathStatus(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        error = ec.message();
        return JournalFound::Unreadable;
    }
    if (!std::filesystem::exists(status))
        return JournalFound::None;
    if (!std::filesystem::is_regular_file(status)) {
        error = "not a regular file";
        return JournalFound::Damaged;
    }
    const std::uintmax_t size = PathSize(path, ec);
    if (ec) {
        error = ec.message();
        return JournalFound::Unreadable;
    }
    // Emptied before its removal (RemoveJournal), whose name a power cut kept: nothing in flight.
    if (size == 0)
        return JournalFound::Empty;
    if (size > JOURNAL_MAX) {
        error = "too large";
        return JournalFound::Damaged;
    }
    std::vector<std::uint8_t> bytes;
    if (RecordFileReadFails(path)) {
        error = "read \"" + path.string() + "\": injected fault";
        return JournalFound::Unreadable;
    }
    if (!ReadWholeFile(path, bytes, &error, JOURNAL_MAX))
        return JournalFound::Unreadable;
    std::optional<Journal> decoded = DecodeJournal(bytes);
    if (!decoded)
        return JournalFound::Damaged;
    journal = std::move(*decoded);
    leftOut.assign(bytes.end() - static_cast<std::ptrdiff_t>(journal.leftOut), bytes.end());
    return JournalFound::Read;
}

// One line for the append a power cut stopped that a start left out, its bytes kept beside the
// journal until it is next written whole, so that what was dropped can still be looked at.
void KeepLeftOut(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    const std::filesystem::path kept = std::filesystem::path(path) += LEFT_OUT_SUFFIX;
    std::string error;
    const bool ok = WriteFileAtomic(kept, bytes, &error);
    LeftOutKept() = true;
    LogPrintf(ArchiveLogChannel(),
              "%s: %zu byte(s) at its end left out, an append that a power cut stopped before its "
              "sync; %s%s",
              path.string().c_str(), bytes.size(),
              ok ? "kept in " : "cannot be kept: ", ok ? kept.string().c_str() : error.c_str());
}

// Reads the journal on the card (at the start, and at each store while it could not be read):
// its runs go before those stored meanwhile, which are planned after them. One that was read whole
// and found damaged is kept as ".bak"; one that cannot be read stays as it is and unread. False
// while it stays unread.
bool TakeJournal()
{
    const std::filesystem::path path = JournalPath();
    if (path.empty())
        return true;
    Journal journal;
    std::string error;
    std::vector<std::uint8_t> leftOut;
    const JournalFound found = ReadJournal(path, journal, error, leftOut);
    if (found == JournalFound::Unreadable) {
        if (!JournalUnread())
            LogPrintf(ArchiveLogChannel(),
                      "%s cannot be read (%s); left as it is, nothing is stored until it can be",
                      path.string().c_str(), error.c_str());
        JournalUnread() = true;
        return false;
    }
    if (JournalUnread())
        LogPrintf(ArchiveLogChannel(), "%s: reading works again", path.string().c_str());
    JournalUnread() = false;
    if (found == JournalFound::Damaged) {
        std::error_code ec;
        LogPrintf(ArchiveLogChannel(), "%s cannot be read whole%s%s; kept as .bak",
                  path.string().c_str(), error.empty() ? "" : ": ", error.c_str());
        RenamePath(path, std::filesystem::path(path) += ".bak", ec);
    }
    // An emptied journal whose removal a power cut undid goes now.
    if (found == JournalFound::Empty)
        (void)RemoveJournal();
    if (found != JournalFound::Read)
        return true;
    if (!leftOut.empty())
        KeepLeftOut(path, leftOut);
    // Its runs go before those in memory, in another order than on the card: the next recording
    // writes the journal whole.
    OnCard().appendable = false;
    auto& runs = Runs();
    runs.insert(runs.begin(), std::make_move_iterator(journal.runs.begin()),
                std::make_move_iterator(journal.runs.end()));
    PendingClears() = journal.clears;
    return true;
}

// The archive of the table at type and stream as a target and its stream.
std::pair<int, std::uint32_t> TargetOf(int type, int stream)
{
    const auto s = static_cast<std::uint32_t>(stream);
    if (type != ARCHIVE_ALL)
        return {TARGET_HOUR + type - ARCHIVE_HOUR, s};
    return stream == STREAM_ALL ? std::pair{static_cast<int>(TARGET_ALL), 0u}
                                : std::pair{static_cast<int>(TARGET_STREAM), s};
}

// A clear is recorded before it clears: the journal on the card is written anew with the clear of
// each archive of the group in use and without the writes in flight to them, so that none of them
// lands after it, also after a start, where a cleared archive's header equals a new one's. When
// that cannot be recorded nothing is cleared. Each archive is then cleared and synced before the
// clear returns, so that no store plans on a clear that is not on the card; one that cannot be
// cleared now (named) stays recorded and is cleared by the next store or start that can, before
// any write to it.
template <typename Pick> bool ClearGroup(Pick pick, bool calibration)
{
    CArchiveLock lock;
    if (JournalUnread() && !TakeJournal()) {
        LogPrintf(ArchiveLogChannel(),
                  "the clear cannot be recorded, %s cannot be read: nothing cleared",
                  JournalPath().string().c_str());
        return false;
    }
    std::vector<std::pair<int, std::uint32_t>> group;
    for (int type = 0; type < ARCHIVE_TYPES; ++type)
        for (int stream = 0; stream < ARCHIVE_STREAMS; ++stream)
            if (GetArchive(type, stream) != nullptr && pick(type))
                group.push_back(TargetOf(type, stream));
    if (calibration && GetCalArchive() != nullptr)
        group.emplace_back(TARGET_CAL, 0u);
    Clears clears = PendingClears();
    for (const auto& [target, stream] : group)
        SetClear(clears, target, stream, true);
    std::vector<InFlight> left = Runs();
    std::size_t dropped = 0;
    for (InFlight& run : left) {
        for (int target = 0; target < TARGETS; ++target) {
            if (run.writes[target] && ClearPending(clears, target, run.stream)) {
                run.writes[target].reset();
                ++dropped;
            }
        }
    }
    std::erase_if(left, [](const InFlight& run) { return run.Complete(); });
    if (bool unsure = false; !WriteJournal(left, clears, &unsure)) {
        // A clear in place on the card but not made durable is taken back, so that no power cut
        // makes a start complete a clear reported as not made.
        if (unsure)
            (void)WriteJournal();
        LogPrintf(ArchiveLogChannel(), "the clear cannot be recorded: nothing cleared");
        return false;
    }
    Runs() = std::move(left);
    PendingClears() = clears;
    for (int type = 0; type < ARCHIVE_TYPES; ++type)
        ClearCounts()[type] += pick(type) ? 1 : 0;
    if (dropped != 0)
        LogPrintf(ArchiveLogChannel(), "%zu write(s) in flight cleared with their archives",
                  dropped);
    std::string failed;
    for (const auto& member : group) {
        const int target = member.first;
        const std::uint32_t stream = member.second;
        const bool ok = WithArchive(target, stream, [&](auto* archive) {
            return archive != nullptr && ClearRecorded(*archive, target, stream);
        });
        if (!ok)
            failed += (failed.empty() ? "" : ", ") + ArchiveName(target, stream);
    }
    SaveJournal();
    if (failed.empty())
        return true;
    LogPrintf(ArchiveLogChannel(),
              "%s not cleared yet: cleared once it can be written, before any run is added to it",
              failed.c_str());
    return false;
}

void RemoveInterruptedJournalWrite(const std::filesystem::path& path)
{
    const std::string names[] = {path.filename().string(),
                                 path.filename().string() + LEFT_OUT_SUFFIX};
    for (const AtomicWriteLeftover& leftover :
         RemoveAtomicWriteLeftovers(path.parent_path(), names))
        LogPrintf(ArchiveLogChannel(), "%s",
                  leftover.error.empty()
                      ? ("removed \"" + leftover.path.string() + "\", left by an interrupted write")
                            .c_str()
                      : leftover.error.c_str());
}

} // namespace

HeldRecord NewestAfterInFlight(int type, int stream, ArchiveRecord& newest, const PeriodFold& fold)
{
    if (type < ARCHIVE_HOUR || type > ARCHIVE_MONTH || stream < STREAM_S1 || stream > STREAM_S4)
        return HeldRecord::None;
    ArchiveState state;
    switch (StateAfterInFlight(TARGET_HOUR + type - ARCHIVE_HOUR,
                               static_cast<std::uint32_t>(stream), state, fold)) {
    case Planned::NotInUse:
        return HeldRecord::None;
    case Planned::Unread:
        return HeldRecord::Unknown;
    case Planned::Known:
        break;
    }
    if (!state.newest)
        return HeldRecord::None;
    newest = *state.newest;
    return HeldRecord::Known;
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
    // A clear recorded and not yet made: before the writes in flight the archive holds nothing,
    // whatever its file still shows or whether it can be read.
    if (ClearPending(PendingClears(), target, s))
        return HeldRecord::None;
    // One that a start could not read reads as empty: its entries are not known until it can be.
    if (!archive->OpenAgain())
        return HeldRecord::Unknown;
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

bool ReadNewestRunAgain()
{
    if (JournalUnread() && !TakeJournal())
        return false;
    if (!Runs().empty() || LastRunTaken())
        return true;
    CRingArchive<ArchiveRecord>* all = GetArchive(ARCHIVE_ALL, STREAM_ALL);
    if (all == nullptr)
        return true;
    std::optional<ArchiveRecord> newest;
    if (!all->OpenAgain() || !all->ReadNewest(newest))
        return false;
    LastRunTaken() = newest;
    return true;
}

std::optional<ArchiveRecord> NewestRunTaken()
{
    if (!Runs().empty())
        return Runs().back().record;
    // The newest run held, once read, stays the last one taken until a store takes another: a
    // second kept later, while the archive of all streams cannot be read, names it all the same.
    if (!LastRunTaken())
        LastRunTaken() = NewestRunHeld();
    return LastRunTaken();
}

bool RunHeld(std::int64_t time, std::uint32_t stream)
{
    if (std::ranges::any_of(Runs(), [&](const InFlight& run) {
            return run.record.time == time && run.stream == stream;
        }))
        return true;
    CRingArchive<ArchiveRecord>* all = GetArchive(ARCHIVE_ALL, STREAM_ALL);
    if (all == nullptr || !all->Known())
        return true;
    ScopedOpen open(*all);
    if (!open.Ok())
        return true;
    for (std::int64_t i = static_cast<std::int64_t>(all->Count()) - 1; i >= 0; --i) {
        ArchiveRecord entry;
        if (all->Read(entry, i) != i)
            return true;
        if (entry.time == time && entry.stream == stream)
            return true;
    }
    return false;
}

std::string StoreRunRecords(int stream, const ArchiveRecord& record,
                            const CalExtRecord* calibration, std::span<PeriodWrite> periods,
                            const PeriodFold& fold)
{
    auto& runs = Runs();
    if (JournalUnread())
        (void)TakeJournal();
    PlanReadable(fold);
    // A store that can write gives up nothing: at the cap the runs in flight land first, from
    // their record on the card.
    if (runs.size() >= InFlightCap() && Recorded()) {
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
    const auto names = [&](const InFlight& of) {
        std::string failed;
        for (int t = 0; t < TARGETS; ++t)
            if (of.writes[t])
                failed += (failed.empty() ? "" : ", ") + ArchiveName(t, run.stream);
        return failed;
    };
    // The cap counts per archive what blocks it: a run whose archives work is stored, one that
    // writes to an archive keeping the cap of runs in flight is not, and names it.
    std::string blocked;
    std::size_t blocking = 0;
    for (int t = 0; t < TARGETS; ++t) {
        const std::size_t held =
            run.writes[t] ? PendingTo(static_cast<Target>(t), run.stream).size() : 0;
        if (held >= InFlightCap()) {
            blocked += (blocked.empty() ? "" : ", ") + ArchiveName(t, run.stream);
            blocking = std::max(blocking, held);
        }
    }
    if (!blocked.empty()) {
        // Nothing of it is in flight: each period record is the store's to tell as it holds it.
        LogPrintf(ArchiveLogChannel(),
                  "the run of stream %u at %lld not stored: %zu runs in flight to %s", run.stream,
                  static_cast<long long>(run.record.time), blocking, blocked.c_str());
        for (PeriodWrite& period : periods)
            period.planned = false;
        return blocked;
    }
    runs.push_back(run);
    LastRunTaken() = run.record;
    // Its writes that wait for an archive that can be read now are planned now.
    for (int t = TARGET_HOUR; t < TARGETS; ++t)
        if (runs.back().writes[t] && runs.back().writes[t]->unread)
            (void)PlanUnread(static_cast<Target>(t), runs.back().stream, fold);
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
    if (!JournalUnread() && WriteJournal())
        Settle(&runs.back());
    const InFlight& stored = runs.back();
    held(stored);
    const std::string failed = names(stored);
    if (!JournalFailing())
        SaveJournal();
    return failed;
}

void CompleteStoresInFlight(const PeriodFold& fold)
{
    const std::filesystem::path path = JournalPath();
    if (path.empty())
        return;
    RemoveInterruptedJournalWrite(path);
    // Bytes left out that an earlier start kept go at the next whole write.
    LeftOutKept() = true;
    if (!TakeJournal() || (Runs().empty() && !PendingClears().Any()))
        return;
    const std::size_t left = Runs().size();
    PlanReadable(fold);
    if (Recorded())
        Settle(nullptr);
    SaveJournal();
    if (!Runs().empty())
        LogPrintf(ArchiveLogChannel(), "%zu of %zu run(s) in flight still not stored",
                  Runs().size(), left);
}

std::vector<std::int64_t> RunTimesNotStored(std::span<const std::int64_t> times)
{
    CRingArchive<ArchiveRecord>* all = GetArchive(ARCHIVE_ALL, STREAM_ALL);
    // The runs of a journal not read yet are neither in flight nor stored as far as anything shows.
    if (all == nullptr || JournalUnread())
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
    PendingClears() = {};
    JournalFailing() = false;
    JournalUnread() = false;
    OnCard() = {};
    LeftOutKept() = false;
    PlanUnrecorded() = false;
    LastRunTaken().reset();
}

std::uint64_t ClearsRecorded(int type)
{
    return type >= 0 && type < ARCHIVE_TYPES ? ClearCounts()[type] : 0;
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
