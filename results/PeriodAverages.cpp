#include "results/PeriodAverages.h"

#include "core/CDataLock.h"
#include "core/log/DiagnosticLog.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeZone.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "platform/files/Registry.h"
#include "results/ArchiveSet.h"
#include "results/CArchiveLock.h"
#include "results/StoreJournal.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int PERIOD_TYPES = 3;
constexpr int SAMPLE_STREAMS = 4;
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86400;

int Index(PeriodType type)
{
    return static_cast<int>(type) - 1;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The averaging's memory, guarded by CArchiveLock. A cache slot holds the record of its stream's
// open period as last stored since the start and since the last clear of its archives (countges 0:
// nothing stored, or its archive could not be read), for a close while the store cannot tell it; a
// mark is the start of the open period, the one the next publication closes (taken at the first use
// after the start, then loaded is set); closed is the start of the period published last (0: none);
// folded tells that the clock was set back across the start of the open period by less than an hour
// since it opened; owed has a bit (1 << stream) for each stream whose record of the period closed
// last was not yet published, since the store could not tell it (its archive could not be read);
// seenUs and seenSteadyUs are the program clock's UTC and steady readings at the type's last check,
// from which the next one measures a move of the clock. Marks, closed, folded and owed are kept in
// the registry, so that a start goes on with the open period (KeepMarks); so is shownBefore, the
// period the P block showed before the close of the period closed last (PublishedPeriod), which
// tells a start that the P block's save at that close did not reach the card.
struct PeriodState {
    std::array<std::array<ArchiveRecord, ARCHIVE_STREAMS>, PERIOD_TYPES> cache{};
    std::array<std::uint64_t, PERIOD_TYPES> cacheClears{}; // ClearsRecorded when the slots held
    std::array<std::int64_t, PERIOD_TYPES> mark{};
    std::array<std::int64_t, PERIOD_TYPES> closed{};
    std::array<bool, PERIOD_TYPES> folded{};
    std::array<std::uint32_t, PERIOD_TYPES> owed{};
    std::array<std::int64_t, PERIOD_TYPES> shownBefore{};
    // The P block was saved after the last publication of the type (kept as "Saved").
    std::array<bool, PERIOD_TYPES> saved{true, true, true};
    // The newest period the type's archives were known to hold or were given a run of since the
    // start: a keep takes the newest stored as at least this (an archive that cannot be read, a
    // run still in flight).
    std::array<std::int64_t, PERIOD_TYPES> storedKnown{};
    std::array<std::int64_t, PERIOD_TYPES> seenUs{};
    std::array<std::int64_t, PERIOD_TYPES> seenSteadyUs{};
    bool loaded = false; // marks taken since the start
    bool keepFailing = false;
    // What the start could not read yet of what it decides from ("": nothing).
    std::string unread;
};

constexpr std::int64_t US_PER_SECOND = 1'000'000;

// One reading of the program clock: its UTC microseconds and second, the local-time seconds of
// that second, and the steady reading of the same instant in microseconds.
struct Moment {
    std::int64_t utcUs;
    std::int64_t utc;
    std::int64_t local;
    std::int64_t steadyUs;
};

Moment MomentNow()
{
    const Clock::Readings readings = GetClock().ReadTogether();
    const std::int64_t utc = FloorDiv(readings.utcMicros, US_PER_SECOND);
    // Through the zone for this very second: DiffToUTC follows a change of the zone's offset only
    // when the tick next runs, and a run stored in between would otherwise close an hour that
    // does not exist on the wall clock.
    return {readings.utcMicros, utc, LocalSecondsFromUtc(utc), readings.steadyMicros};
}

PeriodState& State()
{
    static PeriodState state;
    return state;
}

// The cache slot of a type and stream, empty once a clear of the type's archives was recorded
// since it was filled: what it held may have been cleared.
ArchiveRecord& Slot(PeriodType type, int stream)
{
    PeriodState& state = State();
    const int k = Index(type);
    const std::uint64_t clears = ClearsRecorded(static_cast<int>(type));
    if (state.cacheClears[k] != clears) {
        state.cache[k] = {};
        state.cacheClears[k] = clears;
    }
    return state.cache[k][stream];
}

// The 52 variables of one period type and stream.
struct PeriodVars {
    VarTimeId time;
    std::array<VarF32Id, 9> mains; // Ho, Wo, Rhon, DV, Hu, Wu, Zn, Mz, UnNormSum
    const VarF32Id (&conc)[ARCHIVE_COMPONENTS];
    VarU16Id countges;
    VarU16Id countok;
    const VarF32Id (&user)[ARCHIVE_USER_CHANNELS];
};

// clang-format off
const PeriodVars PERIOD_VARS[PERIOD_TYPES * SAMPLE_STREAMS] = {
    {Var::HV_Time_S1, {Var::HV_Ho_S1, Var::HV_Wo_S1, Var::HV_Rhon_S1, Var::HV_DV_S1, Var::HV_Hu_S1, Var::HV_Wu_S1, Var::HV_Zn_S1, Var::HV_Mz_S1, Var::HV_UnNormSum_S1}, VarFamily::HV_Conc_S1, Var::HV_countges_S1, Var::HV_countok_S1, VarFamily::HV_User_S1},
    {Var::HV_Time_S2, {Var::HV_Ho_S2, Var::HV_Wo_S2, Var::HV_Rhon_S2, Var::HV_DV_S2, Var::HV_Hu_S2, Var::HV_Wu_S2, Var::HV_Zn_S2, Var::HV_Mz_S2, Var::HV_UnNormSum_S2}, VarFamily::HV_Conc_S2, Var::HV_countges_S2, Var::HV_countok_S2, VarFamily::HV_User_S2},
    {Var::HV_Time_S3, {Var::HV_Ho_S3, Var::HV_Wo_S3, Var::HV_Rhon_S3, Var::HV_DV_S3, Var::HV_Hu_S3, Var::HV_Wu_S3, Var::HV_Zn_S3, Var::HV_Mz_S3, Var::HV_UnNormSum_S3}, VarFamily::HV_Conc_S3, Var::HV_countges_S3, Var::HV_countok_S3, VarFamily::HV_User_S3},
    {Var::HV_Time_S4, {Var::HV_Ho_S4, Var::HV_Wo_S4, Var::HV_Rhon_S4, Var::HV_DV_S4, Var::HV_Hu_S4, Var::HV_Wu_S4, Var::HV_Zn_S4, Var::HV_Mz_S4, Var::HV_UnNormSum_S4}, VarFamily::HV_Conc_S4, Var::HV_countges_S4, Var::HV_countok_S4, VarFamily::HV_User_S4},
    {Var::DV_Time_S1, {Var::DV_Ho_S1, Var::DV_Wo_S1, Var::DV_Rhon_S1, Var::DV_DV_S1, Var::DV_Hu_S1, Var::DV_Wu_S1, Var::DV_Zn_S1, Var::DV_Mz_S1, Var::DV_UnNormSum_S1}, VarFamily::DV_Conc_S1, Var::DV_countges_S1, Var::DV_countok_S1, VarFamily::DV_User_S1},
    {Var::DV_Time_S2, {Var::DV_Ho_S2, Var::DV_Wo_S2, Var::DV_Rhon_S2, Var::DV_DV_S2, Var::DV_Hu_S2, Var::DV_Wu_S2, Var::DV_Zn_S2, Var::DV_Mz_S2, Var::DV_UnNormSum_S2}, VarFamily::DV_Conc_S2, Var::DV_countges_S2, Var::DV_countok_S2, VarFamily::DV_User_S2},
    {Var::DV_Time_S3, {Var::DV_Ho_S3, Var::DV_Wo_S3, Var::DV_Rhon_S3, Var::DV_DV_S3, Var::DV_Hu_S3, Var::DV_Wu_S3, Var::DV_Zn_S3, Var::DV_Mz_S3, Var::DV_UnNormSum_S3}, VarFamily::DV_Conc_S3, Var::DV_countges_S3, Var::DV_countok_S3, VarFamily::DV_User_S3},
    {Var::DV_Time_S4, {Var::DV_Ho_S4, Var::DV_Wo_S4, Var::DV_Rhon_S4, Var::DV_DV_S4, Var::DV_Hu_S4, Var::DV_Wu_S4, Var::DV_Zn_S4, Var::DV_Mz_S4, Var::DV_UnNormSum_S4}, VarFamily::DV_Conc_S4, Var::DV_countges_S4, Var::DV_countok_S4, VarFamily::DV_User_S4},
    {Var::MV_Time_S1, {Var::MV_Ho_S1, Var::MV_Wo_S1, Var::MV_Rhon_S1, Var::MV_DV_S1, Var::MV_Hu_S1, Var::MV_Wu_S1, Var::MV_Zn_S1, Var::MV_Mz_S1, Var::MV_UnNormSum_S1}, VarFamily::MV_Conc_S1, Var::MV_countges_S1, Var::MV_countok_S1, VarFamily::MV_User_S1},
    {Var::MV_Time_S2, {Var::MV_Ho_S2, Var::MV_Wo_S2, Var::MV_Rhon_S2, Var::MV_DV_S2, Var::MV_Hu_S2, Var::MV_Wu_S2, Var::MV_Zn_S2, Var::MV_Mz_S2, Var::MV_UnNormSum_S2}, VarFamily::MV_Conc_S2, Var::MV_countges_S2, Var::MV_countok_S2, VarFamily::MV_User_S2},
    {Var::MV_Time_S3, {Var::MV_Ho_S3, Var::MV_Wo_S3, Var::MV_Rhon_S3, Var::MV_DV_S3, Var::MV_Hu_S3, Var::MV_Wu_S3, Var::MV_Zn_S3, Var::MV_Mz_S3, Var::MV_UnNormSum_S3}, VarFamily::MV_Conc_S3, Var::MV_countges_S3, Var::MV_countok_S3, VarFamily::MV_User_S3},
    {Var::MV_Time_S4, {Var::MV_Ho_S4, Var::MV_Wo_S4, Var::MV_Rhon_S4, Var::MV_DV_S4, Var::MV_Hu_S4, Var::MV_Wu_S4, Var::MV_Zn_S4, Var::MV_Mz_S4, Var::MV_UnNormSum_S4}, VarFamily::MV_Conc_S4, Var::MV_countges_S4, Var::MV_countok_S4, VarFamily::MV_User_S4},
};
// clang-format on

const PeriodVars& VarsOf(PeriodType type, int stream)
{
    return PERIOD_VARS[Index(type) * SAMPLE_STREAMS + stream - 1];
}

std::array<float*, 9> Mains(ArchiveRecord& r)
{
    return {&r.Ho, &r.Wo, &r.Rhon, &r.DV, &r.Hu, &r.Wu, &r.Zn, &r.Mz, &r.UnNormSum};
}

std::array<float, 9> MainValues(const ArchiveRecord& r)
{
    return {r.Ho, r.Wo, r.Rhon, r.DV, r.Hu, r.Wu, r.Zn, r.Mz, r.UnNormSum};
}

// (c * x + n) / (c + 1): product and sum in f32, the division in double, the quotient as f32.
float RunningMean(float x, float n, std::uint32_t c)
{
    const float sum = static_cast<float>(c) * x + n;
    return static_cast<float>(static_cast<double>(sum) / (static_cast<double>(c) + 1.0));
}

// Ho, Wo, Hu and Wu of either record type divided by FactorHs in single precision.
template <typename R> void DivideByFactorHs(R& record)
{
    const float factor = GetF32(Var::FactorHs);
    if (factor == 0)
        return;
    record.Ho /= factor;
    record.Wo /= factor;
    record.Hu /= factor;
    record.Wu /= factor;
}

int StartOfDay()
{
    return GetU16(Var::StartOfDay);
}

// Writes a record (divided by FactorHs) into the period variables of its stream 1..4; other
// streams publish nothing.
void Publish(PeriodType type, ArchiveRecord record)
{
    if (record.stream < STREAM_S1 || record.stream > STREAM_S4)
        return;
    ApplyFactorHs(record);
    const PeriodVars& v = VarsOf(type, static_cast<int>(record.stream));
    auto mains = Mains(record);
    CDataLock lock;
    SetTime(v.time, record.time);
    for (std::size_t i = 0; i < mains.size(); ++i)
        SetF32(v.mains[i], *mains[i]);
    for (int i = 0; i < ARCHIVE_COMPONENTS; ++i)
        SetF32(v.conc[i], record.Conc[i]);
    SetU16(v.countges, static_cast<std::uint16_t>(record.countges));
    SetU16(v.countok, static_cast<std::uint16_t>(record.countok));
    for (int i = 0; i < ARCHIVE_USER_CHANNELS; ++i)
        SetF32(v.user[i], record.User[i]);
}

} // namespace

ArchiveRecord ReadPublishedPeriod(PeriodType type, int stream)
{
    ArchiveRecord record;
    if (stream < 1 || stream > SAMPLE_STREAMS)
        return record;
    const PeriodVars& v = VarsOf(type, stream);
    auto mains = Mains(record);
    CDataLock lock;
    record.time = GetTime(v.time);
    for (std::size_t i = 0; i < mains.size(); ++i)
        *mains[i] = GetF32(v.mains[i]);
    for (int i = 0; i < ARCHIVE_COMPONENTS; ++i)
        record.Conc[i] = GetF32(v.conc[i]);
    record.countges = GetU16(v.countges);
    record.countok = GetU16(v.countok);
    for (int i = 0; i < ARCHIVE_USER_CHANNELS; ++i)
        record.User[i] = GetF32(v.user[i]);
    return record;
}

namespace {

ArchiveRecord FoldStoredRun(const ArchiveRecord* newest, const ArchiveRecord& run,
                            std::int64_t start);

std::uint32_t Bit(int stream)
{
    return 1u << stream;
}

constexpr std::uint32_t ALL_SAMPLE_STREAMS =
    (1u << STREAM_S1) | (1u << STREAM_S2) | (1u << STREAM_S3) | (1u << STREAM_S4);

// How deep a closed period's record is looked for in its archive: records of later periods come
// after it only from runs stamped ahead of the clock, a store that opened the next period before
// the tick closed it, and the runs in flight that a start lands before its first check, no more
// than the store keeps.
constexpr std::uint32_t RECORD_DEPTH = 1024;

// What a stream publishes for the closed period: that period's record as the store holds it,
// written or still in flight (a restart inside a period publishes the stored averages, a clear
// zeros); zeros when the store holds none. While the store cannot tell it (its archive unreadable)
// the record its cache slot holds of that period, else nothing; owed is then set, and PublishOwed
// publishes the record once the store can tell it.
std::optional<ArchiveRecord> ClosedRecord(PeriodType type, int stream, std::int64_t closedStart,
                                          bool& owed)
{
    owed = false;
    ArchiveRecord held;
    switch (PeriodRecordHeld(static_cast<int>(type), stream, closedStart, RECORD_DEPTH, held,
                             &FoldStoredRun)) {
    case HeldRecord::Known:
        return held;
    case HeldRecord::None:
        return ArchiveRecord{};
    case HeldRecord::Unknown:
        break;
    }
    owed = true;
    const ArchiveRecord& slot = Slot(type, stream);
    if (slot.countges != 0 && slot.time == closedStart)
        return slot;
    return std::nullopt;
}

// The latest time among the newest entries of the type's archives of streams 1..4 that could be
// read (0 when none of them holds one), and whether each could be read (one that a start could not
// open could not).
struct StoredPeriods {
    std::int64_t latest = 0;
    bool allRead = true;
};

StoredPeriods LatestStoredPeriods(PeriodType type)
{
    StoredPeriods stored;
    std::optional<ArchiveRecord> record;
    for (int stream = STREAM_S1; stream <= STREAM_S4; ++stream) {
        auto* archive = GetArchive(static_cast<int>(type), stream);
        if (archive == nullptr || !archive->ReadNewest(record))
            stored.allRead = false;
        else if (record && record->time > stored.latest)
            stored.latest = record->time;
    }
    return stored;
}

// The newest period before `before` of which the type's archives of streams 1..4 hold a record,
// as far as they can be read (0: none).
std::int64_t NewestStoredBefore(PeriodType type, std::int64_t before)
{
    std::int64_t newest = 0;
    for (int stream = STREAM_S1; stream <= STREAM_S4; ++stream) {
        auto* archive = GetArchive(static_cast<int>(type), stream);
        if (archive == nullptr || !archive->Known())
            continue;
        const std::int64_t count = archive->Count();
        for (std::int64_t i = count - 1; i >= 0 && count - i <= RECORD_DEPTH; --i) {
            const std::int64_t t = archive->EntryTime(i);
            if (t >= 0 && t < before) {
                newest = std::max(newest, t);
                break;
            }
        }
    }
    return newest;
}

// The period the P block shows published last: the latest time of the type's period variables of
// streams 1..4 (0: none).
std::int64_t PublishedPeriod(PeriodType type)
{
    std::int64_t latest = 0;
    CDataLock lock;
    for (int stream = STREAM_S1; stream <= STREAM_S4; ++stream)
        latest = std::max(latest, static_cast<std::int64_t>(GetTime(VarsOf(type, stream).time)));
    return latest;
}

// The start of the period of this type after the one that starts at t.
std::int64_t NextPeriodStart(PeriodType type, std::int64_t t, int startOfDay)
{
    const std::int64_t beyond = type == PeriodType::Hour     ? HOUR
                                : type == PeriodType::GasDay ? DAY
                                                             : 32 * DAY;
    return PeriodStart(type, t + beyond, startOfDay);
}

// Where the marks are kept: beside the program clock's offset, in the registry, which is written
// whole through a synced rename.
constexpr const char* MARKS_KEY = "GC\\PeriodMarks";
constexpr const char* SEEN_VALUE = "SeenUtc";
// The run the store held newest when the second was kept (its stamp and stream, stream 0: none),
// which tells whether a run came after it.
constexpr const char* SEEN_RUN_TIME = "SeenRunTime";
constexpr const char* SEEN_RUN_STREAM = "SeenRunStream";
constexpr const char* MARK_NAMES[PERIOD_TYPES] = {"Hour", "GasDay", "GasMonth"};

std::string MarkValue(PeriodType type, const char* what)
{
    return std::string(MARK_NAMES[Index(type)]) + what;
}

// Sets the UTC second of now as the last one the program saw, with the run the store took last
// (also where the archive of all streams cannot be read now: none kept would tell a start that
// every run it finds came after the second).
bool SetSeen(Registry& registry, const Moment& now)
{
    const std::optional<ArchiveRecord> run = NewestRunTaken();
    return registry.SetQword(MARKS_KEY, SEEN_VALUE, static_cast<std::uint64_t>(now.utc)) &&
           registry.SetQword(MARKS_KEY, SEEN_RUN_TIME,
                             static_cast<std::uint64_t>(run ? run->time : 0)) &&
           registry.SetDword(MARKS_KEY, SEEN_RUN_STREAM, run ? run->stream : 0);
}

// One line when keeping starts to fail and one when it works again.
void NoteKept(bool ok)
{
    PeriodState& state = State();
    if (!ok && !state.keepFailing)
        LogPrintf(ArchiveLogChannel(), "the open periods cannot be kept: %s",
                  Registry::Instance().LastError().c_str());
    else if (ok && state.keepFailing)
        LogPrintf(ArchiveLogChannel(), "keeping the open periods works again");
    state.keepFailing = !ok;
}

// Keeps the marks of every type, the period published last and what the P block showed before,
// whether the open period was folded into, which streams still owe its record, and the newest
// period its archives hold, with the UTC
// second of now as the last one the program saw (SetSeen): a start measures a move of the clock
// made while it was stopped from there. Written when any of them changes, after the publication it
// follows, and at a clean stop.
void KeepMarks(const Moment& now)
{
    PeriodState& state = State();
    Registry& registry = Registry::Instance();
    bool ok = SetSeen(registry, now);
    for (PeriodType type : {PeriodType::Hour, PeriodType::GasDay, PeriodType::GasMonth}) {
        const int k = Index(type);
        // An archive that cannot be read may hold a newer period than the others, and a run
        // still in flight may land in a newer period than the archives hold (also one whose
        // record could not be recorded and reached the card all the same): too low a value would
        // tell a start that a run went into a new period after this keep.
        const std::int64_t storedLatest =
            std::max(LatestStoredPeriods(type).latest, state.storedKnown[k]);
        ok = registry.SetQword(MARKS_KEY, MarkValue(type, "Stored"),
                               static_cast<std::uint64_t>(storedLatest)) &&
             registry.SetQword(MARKS_KEY, MarkValue(type, "Open"),
                               static_cast<std::uint64_t>(state.mark[k])) &&
             registry.SetQword(MARKS_KEY, MarkValue(type, "Closed"),
                               static_cast<std::uint64_t>(state.closed[k])) &&
             registry.SetDword(MARKS_KEY, MarkValue(type, "Folded"), state.folded[k] ? 1 : 0) &&
             registry.SetDword(MARKS_KEY, MarkValue(type, "Owed"), state.owed[k]) &&
             registry.SetQword(MARKS_KEY, MarkValue(type, "ShownBefore"),
                               static_cast<std::uint64_t>(state.shownBefore[k])) &&
             registry.SetDword(MARKS_KEY, MarkValue(type, "Saved"), state.saved[k] ? 1 : 0) && ok;
    }
    NoteKept(registry.Flush() && ok);
}

// Keeps the second of a store with the run it stored, so that a start takes it for the UTC of
// that run.
void KeepSeen(const Moment& now)
{
    Registry& registry = Registry::Instance();
    const bool ok = SetSeen(registry, now);
    NoteKept(registry.Flush() && ok);
}

// The kept state of a type, as KeepMarks left it; false when none is kept. stored is the newest
// period its archives held then (nothing when kept without it).
bool KeptMarks(PeriodType type, std::int64_t& mark, std::int64_t& closed, bool& folded,
               std::uint32_t& owed, std::optional<std::int64_t>& stored)
{
    const Registry& registry = Registry::Instance();
    const auto open = registry.GetQword(MARKS_KEY, MarkValue(type, "Open"));
    const auto last = registry.GetQword(MARKS_KEY, MarkValue(type, "Closed"));
    const auto fold = registry.GetDword(MARKS_KEY, MarkValue(type, "Folded"));
    const auto utc = registry.GetQword(MARKS_KEY, SEEN_VALUE);
    if (!open || !last || !fold || !utc || *open == 0)
        return false;
    mark = static_cast<std::int64_t>(*open);
    closed = static_cast<std::int64_t>(*last);
    folded = *fold != 0;
    owed = registry.GetDword(MARKS_KEY, MarkValue(type, "Owed")).value_or(0);
    if (const auto held = registry.GetQword(MARKS_KEY, MarkValue(type, "Stored")))
        stored = static_cast<std::int64_t>(*held);
    return true;
}

// The UTC second of a run stamped local (local-time seconds) that was taken after keptUtc: where
// the stamp names two instants (the hour repeated when daylight time ends), the earlier one unless
// it lies before keptUtc; the wall time alone does not tell which pass of the hour it was.
std::int64_t UtcOfRunAfter(std::int64_t local, std::int64_t keptUtc)
{
    if (!LocalSecondRepeats(local))
        return UtcFromLocalSeconds(local);
    const TimeZoneInfo zone = ActiveTimeZone();
    const std::int64_t asStandard = local - zone.StandardOffset();
    const std::int64_t asDaylight = local - zone.DaylightOffset();
    const std::int64_t earlier = std::min(asStandard, asDaylight);
    return earlier >= keptUtc ? earlier : std::max(asStandard, asDaylight);
}

// The UTC second of the last thing the program saw before the start, in the order it saw it: the
// second kept (at a close, a first hold, a clean stop and the store of a run stamped in the hour
// that repeats), taken as the program read it, unless the store holds a run newer than the one
// kept with it (a run stored or left in flight after the last keep that reached the card; only
// where it holds the one kept too, since runs reach the card in the order taken): then that run's
// stamp, whose UTC its wall time tells. Not the later of the two values: a run stamped
// before the clock was set back is older news than the second kept after. Nothing when neither is
// known.
std::optional<std::int64_t> SecondSeenBeforeStart()
{
    const Registry& registry = Registry::Instance();
    const auto kept = registry.GetQword(MARKS_KEY, SEEN_VALUE);
    const std::optional<ArchiveRecord> last = NewestRunTaken();
    if (!last)
        return kept ? std::optional(static_cast<std::int64_t>(*kept)) : std::nullopt;
    const std::int64_t stamp = UtcFromLocalSeconds(last->time);
    if (!kept)
        return stamp;
    const auto keptRunTime = registry.GetQword(MARKS_KEY, SEEN_RUN_TIME);
    const auto keptRunStream = registry.GetDword(MARKS_KEY, SEEN_RUN_STREAM);
    // Kept without its run: the order is not known, the later value is taken.
    if (!keptRunTime || !keptRunStream)
        return std::max(static_cast<std::int64_t>(*kept), stamp);
    if (static_cast<std::int64_t>(*keptRunTime) == last->time && *keptRunStream == last->stream)
        return static_cast<std::int64_t>(*kept);
    // A run kept with the second that the store does not hold waited in memory for the card and
    // was lost with the program, and so was every run taken after it: none came after the second.
    if (*keptRunStream != 0 && !RunHeld(static_cast<std::int64_t>(*keptRunTime), *keptRunStream))
        return static_cast<std::int64_t>(*kept);
    return UtcOfRunAfter(last->time, static_cast<std::int64_t>(*kept));
}

// At the first use after the start the open periods are the ones kept before the stop, and a move
// of the clock made meanwhile counts as made now, from the last second the program saw
// (SecondSeenBeforeStart). Archives that cannot be read change none of that. When the P block
// shows a later publication than the kept one, at or after the kept open period (its close could
// not be kept, or a kill came before; not where it shows what it showed before the kept close,
// which after a clock set back is a later period), or no marks are kept and it shows the newest
// stored period published, that period has closed, and the open one is the newest stored period
// when it is later, else the one after it or the period of now, whichever is later (when it
// closed is not known: a period that may never have been open is not closed at once with zeros
// over the record shown), and the period of now also where the clock stands before the end of the
// published period and an hour or more before the last second seen (set back by an hour or more,
// at that close or after it). Otherwise without kept marks (a device that never kept
// them), and when the archives hold a period newer than both the kept open one and the newest they
// held when it was kept, a mark is the newest stored period, and the move is measured from its
// start at the latest. When a type's archives hold no record, no period of it has closed and
// nothing is published before the open one ends, so that zeros never replace the values published
// before the archives were lost. Nothing is kept here where marks were kept: a start that changes
// nothing leaves the registry as it is; where none were, the marks taken are kept. When the P block
// shows what it showed before the kept close, or, without kept marks or when the archives hold a
// newer period, an earlier period than the newest stored before the open one, the P block's save at
// that close did not reach the card: every stream owes the closed period's record, which the first
// check publishes (PublishOwed). All types at once, from one kept second. The caller holds
// CArchiveLock.
bool TakeFirstMark(PeriodType, const Moment& now, bool mayWait = false)
{
    PeriodState& state = State();
    if (state.loaded)
        return true;
    // What the start saw is read whole before it decides: a source it could not read is read
    // again, and the check's decisions wait for it (nothing is published meanwhile). Only one
    // absent, or read whole and damaged, is not known. A store does not wait: its run would wait
    // in memory, out of the journal and out of every archive that works; it decides from what
    // could be read.
    const std::string unread = !Registry::Instance().ReadAgain() ? "the registry"
                               : !ReadNewestRunAgain()
                                   ? "the store's journal or the archive of all streams"
                                   : "";
    if (!unread.empty() && mayWait) {
        if (unread != state.unread)
            LogPrintf(ArchiveLogChannel(), "the start's period decisions wait: %s cannot be read",
                      unread.c_str());
        state.unread = unread;
        return false;
    }
    if (!unread.empty())
        LogPrintf(ArchiveLogChannel(),
                  "the start's period decisions are taken at a store while %s cannot be read",
                  unread.c_str());
    else if (!state.unread.empty())
        LogPrintf(ArchiveLogChannel(), "the start's period decisions are taken");
    state.unread.clear();
    state.loaded = true;
    const std::optional<std::int64_t> lastSeen = SecondSeenBeforeStart();
    const int startOfDay = StartOfDay();
    bool anyKept = false;
    for (PeriodType type : {PeriodType::Hour, PeriodType::GasDay, PeriodType::GasMonth}) {
        const int k = Index(type);
        const StoredPeriods stored = LatestStoredPeriods(type);
        const std::int64_t published = PublishedPeriod(type);
        std::optional<std::int64_t> keptStored;
        std::int64_t seen = lastSeen.value_or(now.utc);
        const auto openAt = [&](std::int64_t mark, std::int64_t closed) {
            state.mark[k] = mark;
            state.closed[k] = closed;
            state.folded[k] = false;
            state.owed[k] = 0;
            state.shownBefore[k] = 0;
            state.saved[k] = true;
        };
        const bool kept = KeptMarks(type, state.mark[k], state.closed[k], state.folded[k],
                                    state.owed[k], keptStored);
        anyKept = anyKept || kept;
        const std::int64_t keptMark = kept ? state.mark[k] : 0;
        // Kept as not saved, and the P block still shows what it showed before the kept close:
        // that close's save did not reach the card, whatever period the P block shows (a clock
        // set back publishes an earlier period after a later one, so it may show a later period
        // than the kept close). A P block that shows another period was saved after a later close
        // whose keep failed: that period has closed.
        const auto shownBefore =
            Registry::Instance().GetQword(MARKS_KEY, MarkValue(type, "ShownBefore"));
        const bool showsAsBefore = published == static_cast<std::int64_t>(shownBefore.value_or(0));
        const bool saveUnsure =
            kept && Registry::Instance().GetDword(MARKS_KEY, MarkValue(type, "Saved")) == 0u &&
            showsAsBefore;
        // The open period after a close the P block shows but whose time is not known: the one
        // after the published period, or the period of now where that is later; but where the
        // clock stands before the end of the published period and an hour or more before the
        // last second seen, the clock was set back by an hour or more, at that close or after it,
        // and the period of now is the open one.
        const auto afterPublished = [&] {
            const std::int64_t next = NextPeriodStart(type, published, startOfDay);
            const std::int64_t current = PeriodStart(type, now.local, startOfDay);
            if (current < next && seen - now.utc >= HOUR)
                return current;
            return std::max(next, current);
        };
        // Where no kept close names it: the period that closed before the open one, when the P
        // block shows an earlier one (its publication or the P block's save did not reach the
        // card): every stream owes its record, published at the first check.
        const auto oweUnpublished = [&](std::int64_t closed) {
            if (closed == 0 || published >= closed)
                return;
            state.closed[k] = closed;
            state.owed[k] = ALL_SAMPLE_STREAMS;
        };
        if (stored.latest == 0 && stored.allRead) {
            openAt(PeriodStart(type, now.local, startOfDay), 0);
            seen = std::max({seen, now.utc, UtcFromLocalSeconds(state.mark[k])});
        } else if (!kept && published != 0 && published >= stored.latest) {
            openAt(afterPublished(), published);
        } else if (!kept) {
            openAt(stored.latest != 0 ? stored.latest : PeriodStart(type, now.local, startOfDay),
                   0);
            seen = std::max({seen, now.utc, UtcFromLocalSeconds(state.mark[k])});
            if (stored.latest != 0)
                oweUnpublished(NewestStoredBefore(type, stored.latest));
        } else if (saveUnsure && state.closed[k] != 0 && published != state.closed[k]) {
            state.shownBefore[k] = published;
            state.owed[k] = ALL_SAMPLE_STREAMS;
            state.saved[k] = false;
        } else if (published != 0 && published != state.closed[k] && published >= state.mark[k] &&
                   !showsAsBefore) {
            openAt(stored.latest > published ? stored.latest : afterPublished(), published);
        } else if (keptStored && stored.latest > std::max(state.mark[k], *keptStored)) {
            openAt(stored.latest, 0);
            seen = std::max({seen, now.utc, UtcFromLocalSeconds(state.mark[k])});
            oweUnpublished(std::max(keptMark, NewestStoredBefore(type, stored.latest)));
        } else if (const auto shown = shownBefore) {
            // The P block shows what it showed before the kept close: its save was lost.
            state.shownBefore[k] = static_cast<std::int64_t>(*shown);
            if (state.closed[k] != 0 && published != state.closed[k] &&
                published == state.shownBefore[k])
                state.owed[k] = ALL_SAMPLE_STREAMS;
        }
        state.storedKnown[k] = std::max(stored.latest, keptStored.value_or(0));
        // A second seen before the start holds no fraction: it is measured against now's second.
        state.seenUs[k] = seen * US_PER_SECOND + (now.utcUs - now.utc * US_PER_SECOND);
        state.seenSteadyUs[k] = now.steadyUs;
    }
    // Where none are kept (the first start, or marks lost), the marks taken are kept at once: a
    // later start that cannot read an archive then still knows the open periods.
    if (!anyKept)
        KeepMarks(now);
    return true;
}

// What the clock does to the open period, which the mark names.
enum class PeriodChange {
    None,  // now is in it
    Hold,  // now is before its start, the clock set back by less than an hour: it goes on
    Close, // it has ended, or the clock was set back by an hour or more to before its start
};

// The change at now. Each kind of move of the clock has its branch, its size measured on the UTC
// reading, so that it is the same for every StartOfDay and across a change of the zone's offset:
// the reading at the type's last check moved on by the steady clock since, against now (an hour
// back is an hour whenever in its second the check ran); at the first check after a start, the
// last second seen before it against now's.
// - now in the open period: it goes on.
// - now after it (time going on, or a clock set forward): it has ended. A gas day or month ends at
//   StartOfDay, and the period of now is a later one only from then on.
// - now before its start, the clock set back by less than an hour across it (or already before it
//   since such a move, or since a change of StartOfDay or of the zone's offset put the wall clock
//   there): nothing closes; the period waits for its own end and takes the runs stored
//   meanwhile (TargetPeriod), so it is one record and published once.
// - now before its start, the clock set back by an hour or more: it closes at once, and the runs
//   go into the periods their stamps name.
// The caller has taken the first mark.
PeriodChange ChangeAt(PeriodType type, const Moment& now, int startOfDay)
{
    const int k = Index(type);
    const std::int64_t cur = PeriodStart(type, now.local, startOfDay);
    const std::int64_t mark = State().mark[k];
    if (cur == mark)
        return PeriodChange::None;
    if (cur > mark)
        return PeriodChange::Close;
    const std::int64_t backUs =
        State().seenUs[k] + (now.steadyUs - State().seenSteadyUs[k]) - now.utcUs;
    // Clock settings move by whole milliseconds: the move is taken to the nearest one, so that the
    // microseconds by which a check's two readings may lie apart never make an hour less.
    return FloorDiv(backUs + 500, 1000) >= HOUR * 1000 ? PeriodChange::Close : PeriodChange::Hold;
}

// Publishes, once the store can tell them, the records of the period closed last that it could not
// tell at the close (their archive unreadable); zeros for a stream that holds none. The P block
// and the marks are kept when one was published. The caller holds CArchiveLock.
void PublishOwed(PeriodType type, const Moment& now)
{
    PeriodState& state = State();
    const int k = Index(type);
    const std::uint32_t owed = state.owed[k];
    if (owed == 0)
        return;
    for (int stream = STREAM_S1; stream <= STREAM_S4; ++stream) {
        if ((owed & Bit(stream)) == 0)
            continue;
        ArchiveRecord record;
        const HeldRecord held = PeriodRecordHeld(static_cast<int>(type), stream, state.closed[k],
                                                 RECORD_DEPTH, record, &FoldStoredRun);
        if (held == HeldRecord::Unknown)
            continue;
        if (held == HeldRecord::None)
            record = ArchiveRecord{};
        record.stream = static_cast<std::uint32_t>(stream);
        Publish(type, record);
        state.owed[k] &= ~Bit(stream);
    }
    if (state.owed[k] == owed)
        return;
    // A failed save raises status code 1; the values are in effect all the same.
    state.saved[k] = SavePVars();
    KeepMarks(now);
}

// The caller holds CArchiveLock.
void CheckPeriodChange(PeriodType type, const Moment& now, int startOfDay)
{
    PeriodState& state = State();
    const int k = Index(type);
    if (!TakeFirstMark(type, now, true))
        return;
    PublishOwed(type, now);
    const PeriodChange change = ChangeAt(type, now, startOfDay);
    state.seenUs[k] = now.utcUs;
    state.seenSteadyUs[k] = now.steadyUs;
    if (change == PeriodChange::Hold && !state.folded[k]) {
        state.folded[k] = true;
        KeepMarks(now);
    }
    if (change != PeriodChange::Close)
        return;
    // The period being closed is the one the mark names: after a start, the one kept before.
    // Not the period before cur: local time skips an hour when daylight time begins.
    const std::int64_t closedStart = state.mark[k];
    state.mark[k] = PeriodStart(type, now.local, startOfDay);
    state.closed[k] = closedStart;
    state.folded[k] = false;
    state.owed[k] = 0;
    state.shownBefore[k] = PublishedPeriod(type);
    for (int stream = STREAM_S1; stream <= STREAM_S4; ++stream) {
        bool owed = false;
        std::optional<ArchiveRecord> record = ClosedRecord(type, stream, closedStart, owed);
        Slot(type, stream) = ArchiveRecord{};
        if (owed)
            state.owed[k] |= Bit(stream);
        if (!record)
            continue;
        record->stream = static_cast<std::uint32_t>(stream);
        Publish(type, *record);
    }
    // The close is kept before the P block is saved, and the save kept after it: a start that
    // finds the close kept and its save not (the save failed, or was cut off) publishes the closed
    // period's record again.
    state.saved[k] = false;
    KeepMarks(now);
    // A failed save raises status code 1; the values are in effect all the same.
    if (SavePVars()) {
        state.saved[k] = true;
        KeepMarks(now);
    }
}

void CheckHourChange(const Moment& now)
{
    CheckPeriodChange(PeriodType::Hour, now, StartOfDay());
}

void CheckDayChange(const Moment& now)
{
    CheckPeriodChange(PeriodType::GasDay, now, StartOfDay());
}

void CheckMonthChange(const Moment& now)
{
    CheckPeriodChange(PeriodType::GasMonth, now, StartOfDay());
}

void CheckChange(PeriodType type, const Moment& now)
{
    switch (type) {
    case PeriodType::Hour:
        CheckHourChange(now);
        break;
    case PeriodType::GasDay:
        CheckDayChange(now);
        break;
    case PeriodType::GasMonth:
        CheckMonthChange(now);
        break;
    }
}

// Runs the period check of a store and keeps the published values equal to the archive records
// of the closed periods. A run is stamped when its cycle starts and stored seconds later, so its
// period may have ended in between: when that period is still the open one, the slot takes the
// result before the check publishes it; when the tick has published it already, it is published
// again with the result (so too a run stamped before the clock was set back by days, whose period
// the set-back closed). The slot holds only the open period's record, so a period without runs
// publishes zeros. The caller holds CArchiveLock.
void SettleStore(PeriodType type, int stream, const ArchiveRecord& result, const Moment& now)
{
    PeriodState& state = State();
    const int k = Index(type);
    (void)TakeFirstMark(type, now);
    const std::int64_t open = state.mark[k];
    if (result.time == open)
        Slot(type, stream) = result;
    CheckChange(type, now);
    if (result.time == state.mark[k]) {
        Slot(type, stream) = result;
    } else if (result.time != open && result.time == state.closed[k]) {
        ArchiveRecord record = result;
        record.stream = static_cast<std::uint32_t>(stream);
        Publish(type, record);
        // A failed save raises status code 1; the values are in effect all the same.
        (void)SavePVars();
        if ((state.owed[k] & Bit(stream)) != 0) {
            state.owed[k] &= ~Bit(stream);
            KeepMarks(now);
        }
    }
}

void StartRecord(ArchiveRecord& record, bool valid)
{
    record.countges = 1;
    record.countok = valid ? 1 : 0;
    record.UserCount.fill(1);
}

// The first record of the period that begins at start, from its first run n.
ArchiveRecord OpenedPeriodRecord(const ArchiveRecord& n, bool valid, std::int64_t start)
{
    ArchiveRecord record = n;
    if (!valid)
        AverageClear(record);
    record.time = start;
    StartRecord(record, valid);
    return record;
}

// The start of the period record that a run stamped at `stamp` goes into, by where the clock
// stands (newest: the archive's newest entry, nullptr when none), and with the periods as the
// store's own check leaves them (when it closes the open period, the period of now is the open
// one and the period it closes the one closed last):
// - the stamp in the open period or after it (a run stamped by a clock that ran ahead and stored
//   after it was set back): the period of the stamp.
// - the clock set back by less than an hour across the open period's start (ChangeAt holds the
//   period), now or since the period opened: the open period, since the period of the stamp was
//   published already and takes no more runs; so does a run stamped before the start that finds
//   the open period's record already stored. The archive so keeps one record per period, in time
//   order.
// - a run stamped in the period closed last (from its start to the open one's) and stored after
//   it closed: that period, whatever StartOfDay says now, so that no record is made for a period
//   that was never open.
// - else (a clock set back by an hour or more, which closes the open period, or no period closed
//   since the start): the period of the stamp, a new record where the newest is another period.
std::int64_t TargetPeriod(PeriodType type, std::int64_t stamp, const Moment& now, int startOfDay,
                          const ArchiveRecord* newest)
{
    const std::int64_t own = PeriodStart(type, stamp, startOfDay);
    (void)TakeFirstMark(type, now);
    const int k = Index(type);
    std::int64_t open = State().mark[k];
    std::int64_t closed = State().closed[k];
    const PeriodChange change = ChangeAt(type, now, startOfDay);
    if (change == PeriodChange::Close) {
        closed = open;
        open = PeriodStart(type, now.local, startOfDay);
    }
    if (own >= open)
        return own;
    const bool openStored = newest != nullptr && newest->time == open;
    if (change != PeriodChange::Close &&
        (openStored || change == PeriodChange::Hold || State().folded[k]))
        return open;
    if (closed != 0 && closed < open && stamp >= closed && stamp < open)
        return closed;
    return own;
}

// The period write of a run stamped like n into the period archive of type and stream, planned
// after the writes still in flight to it: folded into the newest record when that is the period
// the run goes into (TargetPeriod), else a new period record. False when the archive is not in
// use.
bool PlanAveraged(int type, int stream, const ArchiveRecord& n, bool valid, const Moment& now,
                  int startOfDay, PeriodWrite& write)
{
    if (GetArchive(type, stream) == nullptr)
        return false;
    const PeriodType period = static_cast<PeriodType>(type);
    ArchiveRecord newest;
    const HeldRecord held = NewestAfterInFlight(type, stream, newest, &FoldStoredRun);
    const bool hasNewest = held == HeldRecord::Known;
    const std::int64_t start =
        TargetPeriod(period, n.time, now, startOfDay, hasNewest ? &newest : nullptr);
    std::int64_t& known = State().storedKnown[Index(period)];
    known = std::max(known, start);
    write.type = type;
    // An archive that cannot be read is no empty one: the store plans the write from its newest
    // entry once it can be read (into that record where it is the same period).
    write.planned = held != HeldRecord::Unknown;
    // The newest record's time is its period's start, by the StartOfDay it was opened under.
    write.fold = hasNewest && newest.time == start;
    if (write.fold) {
        AverageUpdate(newest, n, valid);
        write.record = newest;
    } else {
        write.record = OpenedPeriodRecord(n, valid, start);
    }
    return true;
}

// The period record a stored run (countok 1: valid) gives, folded into newest or opening the
// period that begins at start.
ArchiveRecord FoldStoredRun(const ArchiveRecord* newest, const ArchiveRecord& run,
                            std::int64_t start)
{
    const bool valid = run.countok == 1;
    if (newest == nullptr)
        return OpenedPeriodRecord(run, valid, start);
    ArchiveRecord record = *newest;
    AverageUpdate(record, run, valid);
    return record;
}

} // namespace

void FinishCutOffStores()
{
    CArchiveLock lock;
    CompleteStoresInFlight(&FoldStoredRun);
}

std::int64_t HourStart(std::int64_t t)
{
    return FloorDiv(t, HOUR) * HOUR;
}

std::int64_t GasDayStart(std::int64_t t, int startOfDay)
{
    return FloorDiv(t, DAY) * DAY + startOfDay * HOUR;
}

std::int64_t GasMonthStart(std::int64_t t, int startOfDay)
{
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(FloorDiv(t, DAY), year, month, day);
    return DaysFromCivil(year, month, 1) * DAY + startOfDay * HOUR;
}

std::int64_t PeriodStart(PeriodType type, std::int64_t t, int startOfDay)
{
    switch (type) {
    case PeriodType::Hour:
        return HourStart(t);
    case PeriodType::GasDay:
        return GasDayStart(t - startOfDay * HOUR, startOfDay);
    case PeriodType::GasMonth:
        return GasMonthStart(t - startOfDay * HOUR, startOfDay);
    }
    return t;
}

std::int64_t PeriodNow()
{
    return MomentNow().local;
}

void AverageUpdate(ArchiveRecord& e, const ArchiveRecord& n, bool valid)
{
    if (valid) {
        const std::uint32_t c = e.countok;
        auto mains = Mains(e);
        const auto newMains = MainValues(n);
        for (std::size_t i = 0; i < mains.size(); ++i)
            *mains[i] = RunningMean(*mains[i], newMains[i], c);
        for (int i = 0; i < ARCHIVE_COMPONENTS; ++i)
            e.Conc[i] = RunningMean(e.Conc[i], n.Conc[i], c);
        e.countok = c + 1;
    }
    e.countges += 1;
    for (int i = 0; i < ARCHIVE_USER_CHANNELS; ++i) {
        if (e.UserReg[i] != n.UserReg[i] || e.UserCount[i] == 0) {
            e.UserCount[i] = 0;
            e.UserReg[i] = n.UserReg[i];
        }
        const std::uint32_t k = e.UserCount[i];
        e.User[i] = RunningMean(e.User[i], n.User[i], k);
        e.UserCount[i] = k + 1;
    }
}

void AverageClear(ArchiveRecord& record)
{
    for (float* value : Mains(record))
        *value = 0;
    record.Conc.fill(0);
}

void FillUserArchiveChannels(ArchiveRecord& record)
{
    for (int i = 0; i < ARCHIVE_USER_CHANNELS; ++i) {
        const std::uint16_t number = GetU16(VarFamily::UserArchivModReg[i]);
        const VarDescriptor* var = number != 0 ? FindVarByNumber(number) : nullptr;
        record.User[i] = var != nullptr ? var->GetFloat() : 0.0f;
        record.UserReg[i] = var != nullptr ? number : 0;
    }
}

void ApplyFactorHs(ArchiveRecord& record)
{
    DivideByFactorHs(record);
}

void ApplyFactorHsCal(CalExtRecord& record)
{
    DivideByFactorHs(record);
}

bool ArchiveAddAnalysis(std::uint32_t stream, ArchiveRecord& record, bool valid,
                        const CalExtRecord* calibration)
{
    if (stream == 0 || stream >= ARCHIVE_STREAMS)
        return false;
    record.stream = stream;
    FillUserArchiveChannels(record);
    const int s = static_cast<int>(stream);
    CArchiveLock lock;
    ArchiveRecord stored = record;
    StartRecord(stored, valid);
    const int startOfDay = StartOfDay();
    const Moment now = MomentNow();
    // The marks of before the start are taken before this store keeps its second.
    (void)TakeFirstMark(PeriodType::Hour, now);
    std::vector<PeriodWrite> periods;
    if (stream <= STREAM_S4) {
        for (const int type : {ARCHIVE_HOUR, ARCHIVE_DAY, ARCHIVE_MONTH}) {
            PeriodWrite write;
            if (PlanAveraged(type, s, record, valid, now, startOfDay, write))
                periods.push_back(write);
        }
    }
    const std::string failed = StoreRunRecords(s, stored, calibration, periods, &FoldStoredRun);
    // The published values follow the records as the store holds them, also where a write failed:
    // the journal keeps them until they land. A record that waits for its archive to be read is
    // the store's to tell when its period closes.
    for (const PeriodWrite& write : periods) {
        if (write.planned) {
            SettleStore(static_cast<PeriodType>(write.type), s, write.record, now);
        } else {
            Slot(static_cast<PeriodType>(write.type), s) = ArchiveRecord{};
            CheckChange(static_cast<PeriodType>(write.type), now);
        }
    }
    // A start takes the UTC of a run from its stamp, unless the stamp lies in the hour that
    // repeats: then from the second of its store, kept with it.
    if (LocalSecondRepeats(record.time))
        KeepSeen(now);
    if (failed.empty())
        return true;
    LogPrintf(ArchiveLogChannel(), "store of the analysis of stream %u at %lld: %s not written",
              stream, static_cast<long long>(record.time), failed.c_str());
    return false;
}

void CheckPeriodChanges()
{
    CArchiveLock lock;
    const Moment now = MomentNow();
    CheckHourChange(now);
    CheckDayChange(now);
    CheckMonthChange(now);
}

void StopPeriodAverages()
{
    CArchiveLock lock;
    // A program that never checked (a start cut short) leaves what the last one kept.
    if (!State().loaded)
        return;
    const Moment now = MomentNow();
    CheckHourChange(now);
    CheckDayChange(now);
    CheckMonthChange(now);
    KeepMarks(now);
}

void ResetPeriodAverages()
{
    CArchiveLock lock;
    State() = PeriodState{};
}
