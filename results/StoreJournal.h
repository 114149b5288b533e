#pragma once

#include "results/ArchiveRecords.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A run's store as one unit across the files that keep every run: its stream's analysis archive,
// the archive of all streams ("all_all.dat") and, for a calibration run, the calibration archive
// ("cal_ext.dat").
//
// Before the first append the run is recorded whole, with the header each of its archives will
// have just before its append, in a small journal file beside the archives ("inflight.dat",
// written through WriteFileAtomic); the journal is removed once every append landed. An append
// that failed stays in flight: the next store first retries it, so each archive keeps its runs in
// the order they were stored, and the next start completes what a kill or a failing card left.
// Whether a run reached an archive is decided from the header that archive has now against the
// headers recorded, never from time stamps, so nothing is appended twice.
//
// Thread rules: the caller holds CArchiveLock around every call (ResetStoresInFlight takes it).

// Appends record (as it is stored: stream, counts and user channels filled) to the analysis
// archive of stream (1..7) and to the archive of all streams, and calibration, when not null, to
// the calibration archive, after the runs still in flight. Returns the names of the files the run
// did not reach, separated by ", "; "" when it reached every archive in use.
std::string StoreRunRecords(int stream, const ArchiveRecord& record,
                            const CalExtRecord* calibration);

// At start-up, while no store can be under way: removes the temporary file that a kill during a
// write of the journal left beside it.
void RemoveInterruptedJournalWrite();

// At start-up, after the archives were opened and before any store: completes the runs that the
// journal holds. A journal that cannot be read whole is moved aside to ".bak".
void CompleteStoresInFlight();

// Forgets the runs in flight in memory, as at program start (tests, and a forked child).
void ResetStoresInFlight();

// The journal's file format, for its fuzz target: the journal that bytes hold, encoded again;
// nothing when bytes are no whole journal (a wrong length, check sum or field).
std::optional<std::vector<std::uint8_t>> ReencodeStoreJournal(std::span<const std::uint8_t> bytes);
