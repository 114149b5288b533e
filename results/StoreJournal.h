#pragma once

#include "results/ArchiveRecords.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A run's store as one unit across every file it touches: its stream's analysis archive, the
// archive of all streams ("all_all.dat"), for a calibration run the calibration archive
// ("cal_ext.dat"), and for a sample stream its hour, gas-day and gas-month records.
//
// Before the first write the run is recorded whole in a small journal beside the archives
// ("inflight.dat", written whole through WriteFileAtomic, then with what changed appended to it
// and synced, so that a store writes what it changes and not every run in flight again; written
// whole again where the changes outgrow it or a recording failed; each append on pages of its
// own, tied to its file and place, StoreJournalFormat.h): per archive the state it will
// have just before the run's write (its header, and for a period archive its newest entry), and
// for a period archive the record as it will be written, either a new entry or the newest one
// folded anew. Nothing is written for a run whose record is not on the card: it waits in memory and
// is stored, in order, once the journal can be written. Every file a store wrote is synced before
// the writes it landed leave the journal; the journal never keeps a write that landed and was
// synced, and goes once nothing is in flight. A write that failed stays in flight: the next store
// first retries it, so each archive keeps its runs in the order they were stored, and the next
// start completes what a kill or a failing card left. A write that landed but whose sync failed
// stays too, and is written again before the next sync. An archive that cannot be opened or read,
// at the start as well, is a failing one: its writes stay in flight, and a write to it whose
// archive's state is not known waits, unplanned, until it can be read (each store tries again).
// Whether a write landed is decided from the state its archive has now (header and newest entry)
// against the states recorded, never from time stamps, so nothing is written twice. A journal
// that cannot be read at the start is kept as it is: nothing is written until a store can read it.
// A clear is recorded in the journal before it clears, and is completed by the next store or start
// where it could not be, before any write to that archive.
//
// The store owns the journal and the order of its writes; it sits above the archive set, and so
// do the clears of archives, which settle in the journal what they clear.
//
// Thread rules: the caller holds CArchiveLock around every call (ResetStoresInFlight and the
// clears take it).

// A run's write to one of its sample stream's period archives, as the averaging plans it.
struct PeriodWrite {
    int type = 0;         // ARCHIVE_HOUR, ARCHIVE_DAY or ARCHIVE_MONTH
    bool fold = false;    // rewrites the newest entry (the same period) instead of appending
    ArchiveRecord record; // the period record as it will be written
    // Set by the store: false while the archive cannot be read, so that the record waits to be
    // planned (record then holds only its period's start), and for a run not taken (the cap): the
    // record is then the store's to tell (NewestAfterInFlight).
    bool planned = true;
};

// The period record a run gives when folded into newest (its period's record), or that it opens
// when newest is null: how the averaging computes a period write. Used to plan a write again when
// a run before it is given up.
using PeriodFold = std::function<ArchiveRecord(const ArchiveRecord* newest,
                                               const ArchiveRecord& run, std::int64_t periodStart)>;

// How the store holds a record (NewestAfterInFlight, PeriodRecordHeld).
enum class HeldRecord {
    Known,   // the record is known
    Unknown, // its archive cannot be read now
    None,    // there is no such record
};

// The newest entry that the period archive (type, stream) will hold once the writes in flight to
// it landed: Known with newest set; None when it will be empty or is not in use; Unknown while it
// cannot be read, when a run's write to it waits unplanned (PeriodWrite::planned false). Writes in
// flight that waited for the archive to be read are planned through fold once it can be.
HeldRecord NewestAfterInFlight(int type, int stream, ArchiveRecord& newest, const PeriodFold& fold);

// The record of the period that starts at periodStart in the period archive (type, stream) as the
// store holds it: the last write in flight to that period, else the newest of the archive's
// newest `depth` entries that is of that period. Writes in flight that waited for the archive to
// be read are planned through fold once it can be. Unknown also for an archive that a start could
// not open.
HeldRecord PeriodRecordHeld(int type, int stream, std::int64_t periodStart, std::uint32_t depth,
                            ArchiveRecord& record, const PeriodFold& fold);

// The newest run the store holds: the last run in flight, else the newest entry of the archive of
// all streams; nothing when that archive is empty, cannot be read or is not in use and no run is
// in flight.
std::optional<ArchiveRecord> NewestRunHeld();
// The run the store took last: the last run in flight, else the last one stored since the start,
// else NewestRunHeld() as first read since the start. Known also while the archive of all streams
// cannot be read, once a run was stored or that archive was read.
std::optional<ArchiveRecord> NewestRunTaken();
// Reads again what tells the newest run taken where a start could not: the journal on the card and
// the newest entry of the archive of all streams. False while either cannot be read; an absent
// journal, one read whole and found damaged (kept as ".bak") and an archive not in use count as
// read.
[[nodiscard]] bool ReadNewestRunAgain();
// Whether the store holds the run of stream stamped time, in flight or in the archive of all
// streams; true also where that archive cannot be read (the store cannot tell).
bool RunHeld(std::int64_t time, std::uint32_t stream);

// Stores record (as it is stored: stream, counts and user channels filled; countok 1 for a valid
// run) into the analysis archive of stream (1..7) and the archive of all streams, calibration,
// when not null, into the calibration archive, and the period writes, after the runs still in
// flight. A period archive in use that cannot be read keeps the write in flight until it can be
// read; the record is then planned through fold. Each of periods takes back its record as the
// store holds it. A run that writes to an archive holding the cap of writes in flight is not taken
// at all (one line says so); the runs whose archives work are stored all the same. Returns the
// names of the files the run did not reach (for a run not taken: those at the cap), separated by
// ", "; "" when it reached every archive in use.
std::string StoreRunRecords(int stream, const ArchiveRecord& record,
                            const CalExtRecord* calibration, std::span<PeriodWrite> periods,
                            const PeriodFold& fold);

// At start-up, after the archives were opened and before any store: removes the temporary file
// that a kill during a write of the journal left, and completes the clears and runs that the
// journal holds. A journal read whole and found damaged is moved aside to ".bak"; one that cannot
// be read is left as it is for the stores to read. An append that a power cut stopped is left out
// with one line, its bytes kept beside the journal (".tail") until the journal is next written
// whole. The writes to an archive that could not be
// opened or read stay in flight. fold plans the writes that wait for their archive.
void CompleteStoresInFlight(const PeriodFold& fold);

// Of the run times given (local seconds, of the files kept beside the runs), those that no run
// stored has: newer than the newest run stored (the last run in flight, else the newest entry of
// the archive of all streams), and neither in flight nor among that archive's newest
// RECENT_RUNS_CHECKED entries (a clock set back stamps runs before runs stored earlier). Empty
// when that archive is not in use, or is empty with nothing in flight, or the journal could not be
// read: nothing then tells which runs were stored.
inline constexpr std::int64_t RECENT_RUNS_CHECKED = 64;
std::vector<std::int64_t> RunTimesNotStored(std::span<const std::int64_t> times);

// The most writes in flight to one archive before a new run that writes to it is not taken; tests
// lower it to reach it quickly (0 puts back the program's own, which is also the largest).
void SetMaxStoresInFlight(std::size_t cap);

// Forgets the runs in flight in memory, as at program start (tests, and a forked child).
void ResetStoresInFlight();

// The clearing groups; each runs inside one CArchiveLock. The clear of each archive of the group in
// use is recorded in the journal before anything is cleared, and the writes in flight to them are
// cleared with them (logged); false, and nothing cleared, when that cannot be recorded. Each
// archive cleared is synced. False when any archive of the group could not be cleared now (named
// in the log): it stays recorded and is cleared by the next store or start that can.
[[nodiscard]] bool ClearAllArchives(); // every archive in use and the calibration archive
[[nodiscard]] bool
ClearAnalysisArchives(); // every archive of the table in use, not the calibration archive
[[nodiscard]] bool ClearDayArchives();   // type 2
[[nodiscard]] bool ClearMonthArchives(); // type 3

// How many clears of the archives of type (ARCHIVE_ALL..ARCHIVE_MONTH) were recorded since the
// program started: a change tells a copy of their records kept elsewhere that it may be gone.
std::uint64_t ClearsRecorded(int type);
