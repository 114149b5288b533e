#pragma once

#include <cstdint>
#include <string>

// Upkeep of the stored chromatograms on the SD card. Device paths end with a backslash and are
// mapped into the device folder. Symbolic links are never followed: a link in a folder is
// neither examined nor descended into, and only its own entry is ever deleted. Every
// file-system failure is ignored; what could not be removed is tried again on the next call.
// Runs on the controller's worker thread.

// The day folders of the stored runs.
inline constexpr const char* RESULT_ROOT = "\\SDCard\\Data\\Chrom\\";
// The chromatograms kept from the analyser's flushing phases ("F_yyyymmddhhmmss.dat", ".pks").
inline constexpr const char* FLUSH_FOLDER = "\\SDCard\\Data\\ChromFlush\\";

// Removes every entry of folder with a name of exactly eight characters (the day folders
// "yyyymmdd") whose age is at least days x 86400 s: a folder is emptied with ClearResultFolder,
// then removed if that left it empty; a plain file is deleted. The age is measured on the clock
// that stamps the files, so a setting of the program clock neither ages nor spares them.
void DeleteOldResultFolders(const std::string& folder, std::uint16_t days);

// Deletes the ten variable files, "InfoFile.txt" and every file matching "??_????????????.*"
// (the per-run chromatogram, peak and simulation files) of folder; other files and folders stay.
void ClearResultFolder(const std::string& folder);

// Deletes the flush chromatograms "F_??????????????.*" of folder whose age is at least
// days x 86400 s, by the same age rule.
void DeleteOldFlushFiles(const std::string& folder, std::uint16_t days);

// One upkeep pass with the days to keep (ChromLiveTime): the day folders of RESULT_ROOT and the
// flush chromatograms of FLUSH_FOLDER.
void KeepResultFolders(std::uint16_t days);

// At start-up, after the stores in flight were completed: logs one line per run on the archives'
// channel naming the run files of the newest day folder whose run no archive holds nor the store
// has in flight (RunTimesNotStored), as a kill after a run's files were stored and before its
// store began leaves them, or a kill while the runs waited in memory for the journal of the stores
// to be written. Nothing is deleted: they are the analyser's data. Reads the run root and that one
// folder only.
void LogRunFilesNotArchived();
