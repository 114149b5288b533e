#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The mark gc-demo leaves in a folder it filled, so that a later run tells its own archive records
// from a device's: the file "gc-demo.records" in the folder lists, for every archive of the set
// (the analysis, period and calibration archives) that holds records, its file name, the slots of
// its oldest and newest record and the newest record's time, as gc-demo left them. Any record
// added, by gc or another writer, moves the newest slot; a ring that wrapped moves both.
// An archive whose state matches its line holds gc-demo's records only. Clearing the archives
// leaves nothing to tell apart.

// An archive that holds records the mark does not vouch for.
struct ForeignRecords {
    std::string archive; // its file name
    std::uint32_t count = 0;
};

// The first archive in use whose records gc-demo did not write by the mark in root (no mark:
// every archive that holds records); nullopt when there is none. Call with the archives open,
// before anything is written. Takes CArchiveLock.
std::optional<ForeignRecords> FindForeignRecords(const std::filesystem::path& root);

// Writes the mark for the archives as they are now; false with error set when it could not be
// written. Takes CArchiveLock.
[[nodiscard]] bool WriteDemoMark(const std::filesystem::path& root, std::string& error);

// Removes the mark (a folder that holds a device's records is gc-demo's no longer); false with
// error set when it stays.
[[nodiscard]] bool RemoveDemoMark(const std::filesystem::path& root, std::string& error);
