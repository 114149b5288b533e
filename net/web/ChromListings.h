#pragma once

#include "net/web/ExportFrame.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct mg_connection;
struct mg_request_info;

// The open listings of the chromatogram folder "\SDCard\Data\Chrom\": its day folders, the files
// of one day or of every day, and the newest chromatogram. Plain text, one line per entry, in the
// order the file system gives them; a folder that cannot be read lists nothing. Any worker thread,
// while the analysis controller may be writing there.

inline constexpr const char* CHROM_FOLDER = "\\SDCard\\Data\\Chrom\\";

// One listed file.
struct ChromFileEntry {
    std::string name;
    std::string folder;
    std::int64_t size = 0;
};

// A day folder's name starts with exactly eight digits; the digits, or "" for any other name.
std::string DayFolderDigits(std::string_view name);
// The names of the day folders as found (each starts with its eight digits).
std::vector<std::string> ListDayFolders();
// The files named "*.dat" or "*.pks" (small letters) in the day folder folderName, listed with
// listedFolder as their folder.
void ListChromFiles(const std::string& folderName, const std::string& listedFolder,
                    std::vector<ChromFileEntry>& out);
// True for a "date" value that names a folder inside the chromatogram folder: not empty, not ".",
// no '\' or '/', no two dots in a row.
bool IsPlainFolderName(std::string_view name);
// The device path of the newest chromatogram relative to the chromatogram folder, with '/'
// between its parts.
std::string LatestChromRelative(std::string path);

void HandleGetChromDates(mg_connection* conn);
// The listing of the day folder that the query's "date" names, or a bad request when it names
// none (IsPlainFolderName); the same, sent on the connection.
ExportAnswer HandleGetChromFiles(const char* query);
void HandleGetChromFiles(mg_connection* conn, const mg_request_info* info);
void HandleGetChromDir(mg_connection* conn);
void HandleGetLatestChrom(mg_connection* conn, const std::string& newestPath);
