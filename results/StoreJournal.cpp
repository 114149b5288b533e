#include "results/StoreJournal.h"

#include "core/Checksums.h"
#include "core/log/DiagnosticLog.h"
#include "platform/files/DevicePath.h"
#include "platform/files/File.h"
#include "platform/files/FileStore.h"
#include "results/ArchiveSet.h"
#include "results/CArchiveLock.h"

#include <array>
#include <optional>
#include <system_error>
#include <vector>

namespace {

constexpr const char* JOURNAL_FILE = "\\SDCARD\\gcarch\\inflight.dat";
constexpr std::uint32_t JOURNAL_MAGIC = 0x4A534347; // "GCSJ"
constexpr std::uint32_t JOURNAL_VERSION = 1;
constexpr std::size_t JOURNAL_HEAD = 12; // magic, version, count
constexpr std::size_t JOURNAL_CHECK = 4; // CRC-32 over everything before it
// A card that stays unwritable keeps every run in flight; beyond this many the oldest is given up,
// so that neither memory nor the journal grows without end.
constexpr std::size_t MAX_IN_FLIGHT = 1000;

// The archives a run goes into, in the order of its appends.
enum Target : int { TARGET_STREAM, TARGET_ALL, TARGET_CAL, TARGETS };

struct InFlight {
    static constexpr std::size_t SIZE =
        4 + 1 + TARGETS * ArchiveHeader::SIZE + ArchiveRecord::SIZE + CalExtRecord::SIZE;

    std::uint32_t stream = 0;
    ArchiveRecord record;
    std::optional<CalExtRecord> calibration;
    // Per target the header of its archive just before this run's append; none when the run has
    // no append there (the archive is not in use, or it is no calibration run).
    std::array<std::optional<ArchiveHeader>, TARGETS> before;
    // Kept in memory only: whether the append landed (or was given up).
    std::array<bool, TARGETS> done{};

    // Whether the run still has its append to make to target (for the stream archive: to that
    // of stream).
    bool PendingTo(Target target, std::uint32_t ofStream) const
    {
        return before[target] && !done[target] && (target != TARGET_STREAM || stream == ofStream);
    }

    bool Complete() const
    {
        for (int t = 0; t < TARGETS; ++t)
            if (before[t] && !done[t])
                return false;
        return true;
    }
};

std::vector<InFlight>& Runs()
{
    static std::vector<InFlight> runs;
    return runs;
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

std::vector<std::uint8_t> EncodeJournal(const std::vector<InFlight>& runs)
{
    ByteWriter out(JOURNAL_HEAD + runs.size() * InFlight::SIZE + JOURNAL_CHECK);
    out.WriteU32Le(JOURNAL_MAGIC);
    out.WriteU32Le(JOURNAL_VERSION);
    out.WriteU32Le(static_cast<std::uint32_t>(runs.size()));
    for (const InFlight& run : runs) {
        out.WriteU32Le(run.stream);
        std::uint8_t flags = run.calibration ? 0x08 : 0;
        for (int t = 0; t < TARGETS; ++t)
            flags |= run.before[t] ? static_cast<std::uint8_t>(1u << t) : 0;
        out.WriteU8(flags);
        for (const auto& header : run.before)
            header.value_or(ArchiveHeader{}).Encode(out);
        run.record.Encode(out);
        run.calibration.value_or(CalExtRecord{}).Encode(out);
    }
    out.WriteU32Le(Crc32(out.Bytes()));
    return out.Take();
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
    if (!in.Ok() || magic != JOURNAL_MAGIC || version != JOURNAL_VERSION || count > MAX_IN_FLIGHT ||
        body.size() != JOURNAL_HEAD + count * InFlight::SIZE || check.ReadU32Le() != Crc32(body))
        return std::nullopt;
    std::vector<InFlight> runs(count);
    for (InFlight& run : runs) {
        run.stream = in.ReadU32Le();
        const std::uint8_t flags = in.ReadU8();
        for (int t = 0; t < TARGETS; ++t) {
            ArchiveHeader header;
            header.Decode(in);
            if ((flags & (1u << t)) != 0)
                run.before[t] = header;
        }
        run.record.Decode(in);
        CalExtRecord calibration;
        calibration.Decode(in);
        if ((flags & 0x08) != 0)
            run.calibration = calibration;
        if (run.stream < STREAM_S1 || run.stream >= ARCHIVE_STREAMS ||
            (run.before[TARGET_CAL].has_value() && !run.calibration))
            return std::nullopt;
    }
    if (!in.Ok() || !in.AtEnd())
        return std::nullopt;
    return runs;
}

void WriteJournal(const std::vector<InFlight>& runs)
{
    const std::filesystem::path path = JournalPath();
    std::string error = "no path for " + std::string(JOURNAL_FILE);
    const bool ok = !path.empty() && WriteFileAtomic(path, EncodeJournal(runs), &error);
    // One line when recording starts to fail and one when it works again.
    if (!ok && !JournalFailing())
        LogPrintf(ArchiveLogChannel(), "the store in flight cannot be recorded: %s", error.c_str());
    else if (ok && JournalFailing())
        LogPrintf(ArchiveLogChannel(), "%s: recording the store in flight works again",
                  path.string().c_str());
    JournalFailing() = !ok;
}

void RemoveJournal()
{
    const std::filesystem::path path = JournalPath();
    std::error_code ec;
    if (!path.empty() && !RemovePath(path, ec) && ec)
        LogPrintf(ArchiveLogChannel(), "remove \"%s\": %s", path.string().c_str(),
                  ec.message().c_str());
}

CRingArchive<ArchiveRecord>* TargetArchive(Target target, std::uint32_t stream)
{
    return GetArchive(ARCHIVE_ALL, target == TARGET_ALL ? STREAM_ALL : static_cast<int>(stream));
}

const ArchiveRecord& RecordFor(const InFlight& run, const ArchiveRecord*)
{
    return run.record;
}

const CalExtRecord& RecordFor(const InFlight& run, const CalExtRecord*)
{
    return *run.calibration;
}

// Appends to one archive the runs in flight that have not reached it yet, in their order. The
// runs whose recorded header the archive has now, and every one after it, are missing; the ones
// before it landed. An archive whose header is none of those was changed otherwise (cleared,
// replaced): nothing is added to it. The first failing append ends the pass, so that no later
// run overtakes it. newest: the run of the store under way, whose append is no completion.
template <typename R>
void SettleArchive(CRingArchive<R>* archive, Target target, std::uint32_t stream,
                   const InFlight* newest)
{
    std::vector<InFlight*> mine;
    for (InFlight& run : Runs())
        if (run.PendingTo(target, stream))
            mine.push_back(&run);
    if (mine.empty())
        return;
    const ArchiveHeader now = archive != nullptr ? archive->Header() : ArchiveHeader{};
    std::size_t first = 0;
    while (first < mine.size() && *mine[first]->before[target] != now)
        ++first;
    if (archive != nullptr && first == mine.size() &&
        now != mine.back()->before[target]->Advanced())
        LogPrintf(ArchiveLogChannel(), "%s was changed meanwhile: %zu run(s) in flight not added",
                  archive->GetPath().filename().string().c_str(), mine.size());
    for (std::size_t i = 0; i < mine.size(); ++i) {
        InFlight& run = *mine[i];
        if (i >= first && archive != nullptr) {
            if (!archive->Append(RecordFor(run, static_cast<const R*>(nullptr))))
                return;
            if (&run != newest)
                LogPrintf(ArchiveLogChannel(), "%s: the run of stream %u at %lld added",
                          archive->GetPath().filename().string().c_str(), run.stream,
                          static_cast<long long>(run.record.time));
        }
        run.done[target] = true;
    }
}

// Completes what it can of every run in flight, archive by archive; the appends of one run go
// stream archive first, calibration archive last, as a store makes them.
void Settle(const InFlight* newest)
{
    for (std::uint32_t stream = STREAM_S1; stream < ARCHIVE_STREAMS; ++stream)
        SettleArchive(GetArchive(ARCHIVE_ALL, static_cast<int>(stream)), TARGET_STREAM, stream,
                      newest);
    SettleArchive(GetArchive(ARCHIVE_ALL, STREAM_ALL), TARGET_ALL, 0, newest);
    SettleArchive(GetCalArchive(), TARGET_CAL, 0, newest);
}

// Drops the completed runs; the journal goes once none is left.
void Prune()
{
    auto& runs = Runs();
    std::erase_if(runs, [](const InFlight& run) { return run.Complete(); });
    if (runs.empty())
        RemoveJournal();
}

// The header the archive will have just before the append of a new run: after the runs still in
// flight to it.
template <typename R>
std::optional<ArchiveHeader> BeforeNew(CRingArchive<R>* archive, Target target,
                                       std::uint32_t stream)
{
    if (archive == nullptr)
        return std::nullopt;
    ArchiveHeader header = archive->Header();
    for (const InFlight& run : Runs())
        if (run.PendingTo(target, stream))
            header = run.before[target]->Advanced();
    return header;
}

} // namespace

std::string StoreRunRecords(int stream, const ArchiveRecord& record,
                            const CalExtRecord* calibration)
{
    auto& runs = Runs();
    if (runs.size() >= MAX_IN_FLIGHT) {
        LogPrintf(ArchiveLogChannel(), "the run of stream %u at %lld given up: %zu runs in flight",
                  runs.front().stream, static_cast<long long>(runs.front().record.time),
                  runs.size());
        runs.erase(runs.begin());
    }
    InFlight run;
    run.stream = static_cast<std::uint32_t>(stream);
    run.record = record;
    if (calibration != nullptr)
        run.calibration = *calibration;
    run.before[TARGET_STREAM] =
        BeforeNew(TargetArchive(TARGET_STREAM, run.stream), TARGET_STREAM, run.stream);
    run.before[TARGET_ALL] = BeforeNew(TargetArchive(TARGET_ALL, 0), TARGET_ALL, 0);
    if (calibration != nullptr)
        run.before[TARGET_CAL] = BeforeNew(GetCalArchive(), TARGET_CAL, 0);
    runs.push_back(run);
    WriteJournal(runs);
    Settle(&runs.back());

    const InFlight& stored = runs.back();
    std::string failed;
    for (int t = 0; t < TARGETS; ++t) {
        if (!stored.before[t] || stored.done[t])
            continue;
        const std::filesystem::path path =
            t == TARGET_CAL ? GetCalArchive()->GetPath()
                            : TargetArchive(static_cast<Target>(t), run.stream)->GetPath();
        failed += (failed.empty() ? "" : ", ") + path.filename().string();
    }
    Prune();
    return failed;
}

void RemoveInterruptedJournalWrite()
{
    const std::filesystem::path path = JournalPath();
    if (path.empty())
        return;
    for (const AtomicWriteLeftover& leftover : RemoveAtomicWriteLeftovers(path))
        LogPrintf(ArchiveLogChannel(), "%s",
                  leftover.error.empty()
                      ? ("removed \"" + leftover.path.string() + "\", left by an interrupted write")
                            .c_str()
                      : leftover.error.c_str());
}

void CompleteStoresInFlight()
{
    const std::filesystem::path path = JournalPath();
    std::error_code ec;
    if (path.empty() || !PathExists(path, ec))
        return;
    std::vector<std::uint8_t> bytes;
    std::string error;
    std::optional<std::vector<InFlight>> runs;
    if (ReadWholeFile(path, bytes, &error,
                      JOURNAL_HEAD + MAX_IN_FLIGHT * InFlight::SIZE + JOURNAL_CHECK))
        runs = DecodeJournal(bytes);
    if (!runs) {
        LogPrintf(ArchiveLogChannel(), "%s cannot be read whole%s%s; kept as .bak",
                  path.string().c_str(), error.empty() ? "" : ": ", error.c_str());
        RenamePath(path, std::filesystem::path(path) += ".bak", ec);
        return;
    }
    Runs() = std::move(*runs);
    Settle(nullptr);
    const std::size_t left = Runs().size();
    Prune();
    if (!Runs().empty())
        LogPrintf(ArchiveLogChannel(), "%zu of %zu run(s) in flight still not stored",
                  Runs().size(), left);
}

void ResetStoresInFlight()
{
    CArchiveLock lock;
    Runs().clear();
    JournalFailing() = false;
}

std::optional<std::vector<std::uint8_t>> ReencodeStoreJournal(std::span<const std::uint8_t> bytes)
{
    const std::optional<std::vector<InFlight>> runs = DecodeJournal(bytes);
    if (!runs)
        return std::nullopt;
    return EncodeJournal(*runs);
}
