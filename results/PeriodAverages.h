#pragma once

#include "results/ArchiveRecords.h"

#include <cstdint>

// Storing analyses and the hourly, gas-day and gas-month averages of sample streams 1 to 4.
//
// Every store appends the run to its stream's analysis archive and to the archive of all streams,
// and for streams 1..4 folds it into the newest entry of the stream's hour, day and month archive.
// When a period ends its averages are published into the period variables HV_, DV_ and MV_ of the
// four streams and the P block is saved. The published values equal the closed period's archive
// record: a run stamped before the period's end but stored after it is published with that
// period (again, when the tick had published it already), and a period without runs publishes
// zeros.
//
// Clock moves, each kind by its size in UTC seconds (so the same for every StartOfDay and across a
// change of the zone's offset), measured from what the program last saw: while it runs, the
// program clock's reading at the last check moved on by its steady clock since, both read
// together in microseconds and the move taken to the nearest millisecond (clock settings move by
// whole milliseconds), so that exactly an hour back is an hour. A clock set forward closes the
// open period once it has ended (a gas day or month at StartOfDay), and runs go into the periods
// their stamps name. One set back by less than an hour across the start of the open period closes
// nothing: the period waits for its own end, and the runs stored meanwhile go into it, since the
// period their stamps name was published already; so each period is one record, in time order,
// published once after it ended. One set back by an hour or more to before that start closes the
// open period at once; runs then go into the periods their stamps name, a new record where the
// newest is another period. A run stamped in the period closed last joins its record whatever
// StartOfDay says now. What is published for a closed period is its record as the store holds it;
// while the store cannot tell it (its archive cannot be read) the stream's period variables keep
// what they showed, and the record is published once the store can tell it.
//
// Restarts: the open periods (the marks), the period published last, whether the clock was set
// back into the open one, the streams whose record of the closed period is still to be published
// and the newest period the archives hold are kept in the registry with the last UTC second seen
// and the run the store held newest then, whenever they change, at a clean stop and at the store
// of a run stamped in the hour that repeats (its stamp does not tell its UTC second). What a start
// decides from is read whole first: the registry, the store's journal and the archive of all
// streams, each read again where the start could not, and the checks publish nothing until then
// (a store does not wait: it decides from what can be read). A start goes on with the kept state,
// also while the archives cannot be read, unless the P block shows a later publication (a close
// that could not be kept: that period is closed, the open one is the next or the period of now,
// whichever is later, and the period of now where the clock was set back by an hour or more since
// the last second seen and stands before the next) or the archives hold a newer period. A close is
// kept, with what the P block showed before it, before the P block is saved, and the save's success
// is kept after it: where the P block still shows what it showed before the kept close (also a
// later period, published at a clock set back), or, without kept marks, an earlier period than the
// newest stored before the open one, the save did not reach the card, and the start publishes the
// closed period's record as the store holds it; a P block that shows another period was saved at a
// later close. A move made while the program was stopped counts as made at its start, measured in
// whole seconds from the last thing the program saw, in the order it saw it: the second kept, or
// the stamp of a run the store holds that came after it; and a start publishes nothing unless a
// period ended.
//
// Time base: record times and "now" are both local-time seconds (the wall clock counted as if it
// were UTC; "now" is the program clock's UTC seconds converted through the active zone for that
// second, never through the DiffToUTC of the last tick). Both are broken down and built without
// any zone, so no period start falls into a skipped or repeated hour; the hour that repeats when
// daylight time ends folds into one hour record.
//
// Thread rules: any thread. Every store and check holds CArchiveLock; the publication writes the
// period variables under CDataLock taken inside it, so readers never see half a family.

// Period types, equal to the archive types of the period archives.
enum class PeriodType : int {
    Hour = 1,
    GasDay = 2,
    GasMonth = 3,
};

// Stores one run of `stream` (1..4 sample streams, 5 reference gas, 6 calibration gas, 7 without
// a stream): fills the record's stream and user channels and stores it as one unit after the runs
// still in flight (StoreJournal.h) into the analysis archives of the stream and of all streams,
// calibration (when not null) into the calibration archive, and for streams 1..4 the run folded
// into its hour, day and month records. False, and nothing stored, for stream 0 or 8 and above;
// false too when any archive write failed (one log line names them; the run stays in flight),
// while the period caches take the records as the store holds them.
[[nodiscard]] bool ArchiveAddAnalysis(std::uint32_t stream, ArchiveRecord& record, bool valid,
                                      const CalExtRecord* calibration = nullptr);

// At start-up, after the archives were opened and before any store, completes the stores that a
// kill (or a folder that became read-only or full) cut off: every write of the runs in flight that
// the journal holds, the period records included (CompleteStoresInFlight). Nothing is completed
// from time stamps: what the journal does not hold is left as it is.
void FinishCutOffStores();

// The once-a-second period check of the tick thread: publishes each period type whose period has
// ended since its last publication.
void CheckPeriodChanges();

// At a clean stop, after the last store and check: a last check, and the open periods kept with
// this second, from which the next start measures a move of the clock made while stopped. Nothing
// when no check ran since the start.
void StopPeriodAverages();

// The values published last for a period type and sample stream 1..4 (the published Ho, Wo, Hu
// and Wu are divided by FactorHs), copied under CDataLock so that no half-published family is
// seen; stream, user registers and user counts stay 0. An empty record for another stream.
ArchiveRecord ReadPublishedPeriod(PeriodType type, int stream);

// Forgets the period caches and marks in memory, as at program start (tests, and a forked child):
// the next check takes the marks kept in the registry.
void ResetPeriodAverages();

// Divides Ho, Wo, Hu and Wu by FactorHs in single precision; nothing when FactorHs is 0. For
// copies that are shown, exported or published: the archives keep undivided values.
void ApplyFactorHs(ArchiveRecord& record);
void ApplyFactorHsCal(CalExtRecord& record);

// The running mean: folds the new record n into the period record e. A valid run moves the nine
// main values and the compositions with x := (c * x + n) / (c + 1), c = countok: the product and
// the sum in single precision, the division in double, the quotient stored as f32. Every run
// counts in countges and in the user channels, whose average restarts when its variable changed.
void AverageUpdate(ArchiveRecord& e, const ArchiveRecord& n, bool valid);
// Sets the nine main values and the 20 compositions to 0; the user channels stay.
void AverageClear(ArchiveRecord& record);
// Channel i takes the value of the variable numbered UserArchivModReg_i, or 0 (with number 0) when
// that number is 0 or names no variable.
void FillUserArchiveChannels(ArchiveRecord& record);

// Period starts on local-time seconds, startOfDay in hours (0..23).
std::int64_t HourStart(std::int64_t t);
// The date of t at startOfDay:00:00 (t is not moved back).
std::int64_t GasDayStart(std::int64_t t, int startOfDay);
// The first of t's month at startOfDay:00:00 (t is not moved back).
std::int64_t GasMonthStart(std::int64_t t, int startOfDay);
// The start of the period of this type that contains t: a gas day or month that began at
// startOfDay still holds the hours before startOfDay of the next date.
std::int64_t PeriodStart(PeriodType type, std::int64_t t, int startOfDay);
// The program clock's present local-time seconds, converted through the active zone for this
// second (not through the DiffToUTC of the last tick).
std::int64_t PeriodNow();
