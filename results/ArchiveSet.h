#pragma once

#include "results/CRingArchive.h"

#include <array>
#include <cstdint>

// The fixed set of archive files in "\SDCARD\gcarch": one analysis archive per stream selection,
// hour, gas-day and gas-month archives for sample streams 1 to 4, and the calibration archive.
// The objects live for the whole program; OpenAllArchives gives them their paths once at
// start-up, before any reader or writer runs. Every other use holds CArchiveLock. Runs are stored
// and archives cleared through the store above it (StoreJournal.h), which keeps the runs in
// flight.

// The period of an archive; also its file-name prefix.
enum ArchiveType : int {
    ARCHIVE_ALL = 0, // "all": one record per analysis
    ARCHIVE_HOUR = 1,
    ARCHIVE_DAY = 2,
    ARCHIVE_MONTH = 3,
};
constexpr int ARCHIVE_TYPES = 4;

// The stream selection; also the file-name suffix and the stream field of ArchiveRecord.
enum ArchiveStream : int {
    STREAM_ALL = 0,
    STREAM_S1 = 1,
    STREAM_S2 = 2,
    STREAM_S3 = 3,
    STREAM_S4 = 4,
    STREAM_REF = 5,
    STREAM_CAL = 6,
    STREAM_SKIP = 7,
};
constexpr int ARCHIVE_STREAMS = 8;

// Capacities in entries. The product uses Product(); tests inject small ones.
struct ArchiveCapacities {
    std::array<std::uint32_t, ARCHIVE_TYPES> byType{351360, 8760, 186, 120};
    std::uint32_t calibration = 14640;

    static ArchiveCapacities Product() { return {}; }
};

constexpr const char* ARCHIVE_FOLDER = "\\SDCARD\\gcarch";

// The table's object when type is 0..3, stream 0..7 and the archive is in use (also a failing one,
// whose file could not be read: see CRingArchive::Known); else nullptr.
CRingArchive<ArchiveRecord>* GetArchive(int type, int stream);
// The calibration archive, or nullptr when it is not in use.
CRingArchive<CalExtRecord>* GetCalArchive();

// Creates the folder when missing and opens (verifies or creates) all 21 files; a file that cannot
// be read leaves its archive failing until it can be, and so does a folder that cannot be made (the
// archive's next open makes it first). Takes no lock: runs before any reader or writer.
void OpenAllArchives(const ArchiveCapacities& capacities = ArchiveCapacities::Product());
// Takes every archive out of use and closes its file (program exit; tests between cases).
void CloseAllArchives();

// Stores one calibration run. False when the archive is not in use or the record did not reach
// the file.
[[nodiscard]] bool ArchiveAddCalibration(const CalExtRecord& record);
