/*
 * The scans read the chromatogram folder afresh for each request and build the whole text in
 * memory before it is sent; the newest path is handed in and only rewritten. Day folders are
 * picked by their leading digits, then their files by extension, and the entries gathered become
 * lines ending in CRLF. File system errors land in error codes instead of exceptions: an entry
 * whose type or size cannot be read is skipped, and a failed directory step ends the scan with
 * what it has. Nothing is kept between requests.
 */
#include "net/web/ChromListings.h"

#include "net/web/WebHelpers.h"
#include "platform/files/DevicePath.h"

#include <civetweb.h>
#include <filesystem>
#include <string>

namespace {

constexpr std::size_t DAY_DIGITS = 8;
constexpr std::size_t DATE_BUFFER = 100;

bool IsListedFile(const std::filesystem::directory_entry& entry)
{
    std::error_code ec;
    if (!entry.is_regular_file(ec))
        return false;
    const std::string name = entry.path().filename().string();
    // The last dot decides and case counts: "a.dat" and "a.b.pks" are listed, "a.dat.bak", "a.DAT"
    // and a name without a dot are not.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    return ext == "dat" || ext == "pks";
}

std::string FileLines(const std::vector<ChromFileEntry>& entries)
{
    std::string lines = "File;Dir;Size\r\n";
    for (const ChromFileEntry& e : entries)
        lines += e.name + ";" + e.folder + ";" + std::to_string(e.size) + "\r\n";
    return lines;
}

} // namespace

std::string DayFolderDigits(std::string_view name)
{
    // The whole run of leading digits is counted before the comparison, so a ninth digit rules a
    // name out: "20240315_a" gives "20240315", while "202403150" and "2024031" give "".
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    return digits == DAY_DIGITS ? std::string(name.substr(0, DAY_DIGITS)) : std::string();
}

std::vector<std::string> ListDayFolders()
{
    std::vector<std::string> folders;
    std::error_code ec;
    std::filesystem::directory_iterator it(DevicePath::MapOrEmpty(CHROM_FOLDER), ec);
    // A failed open leaves ec set and the loop never runs; increment(ec) stands in for ++, which
    // would throw when the directory fails midway.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_directory(typeError))
            continue;
        const std::string name = it->path().filename().string();
        if (!DayFolderDigits(name).empty())
            folders.push_back(name);
    }
    return folders;
}

void ListChromFiles(const std::string& folderName, const std::string& listedFolder,
                    std::vector<ChromFileEntry>& out)
{
    std::filesystem::path folder;
    // A name that cannot be mapped adds nothing. Entries already in out stay, which lets
    // HandleGetChromDir gather all days with one call per folder.
    if (!DevicePath::Map(std::string(CHROM_FOLDER) + folderName, folder))
        return;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (!IsListedFile(*it))
            continue;
        std::error_code sizeError;
        const std::uintmax_t size = it->file_size(sizeError);
        if (sizeError)
            continue; // gone since it was listed
        out.push_back(
            {it->path().filename().string(), listedFolder, static_cast<std::int64_t>(size)});
    }
}

bool IsPlainFolderName(std::string_view name)
{
    // The name is appended to CHROM_FOLDER as it stands, so a separator or ".." could lead out of
    // it; "a..b" is refused as well. Eight digits are not demanded here.
    return !name.empty() && name != "." && name.find_first_of("\\/") == std::string_view::npos &&
           name.find("..") == std::string_view::npos && DevicePath::IsSafeFileName(name);
}

std::string LatestChromRelative(std::string path)
{
    const std::string folder = CHROM_FOLDER;
    // The search goes on from the cut, because the text behind it moves up to that place.
    // "\SDCard\Data\Chrom\20240315\a.dat" ends as "20240315/a.dat", and an empty path stays empty.
    for (std::size_t at = path.find(folder); at != std::string::npos; at = path.find(folder, at))
        path.erase(at, folder.size());
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

void HandleGetChromDates(mg_connection* conn)
{
    std::string lines = "Directory\r\n";
    for (const std::string& folder : ListDayFolders())
        lines += DayFolderDigits(folder) + "\r\n";
    (void)SendContent(conn, WebOutputMode::ShowCsv, "chromdates.csv", lines);
}

ExportAnswer HandleGetChromFiles(const char* query)
{
    ExportAnswer answer;
    char date[DATE_BUFFER];
    // An absent "date" would list the chromatogram folder itself, which is no day folder.
    if (GetQueryVar(query, "date", date, sizeof date) <= 0 || !IsPlainFolderName(date))
        return answer;
    // A well-formed date without a folder still gets an answer, the heading line alone, since
    // ListChromFiles then adds nothing.
    std::vector<ChromFileEntry> entries;
    ListChromFiles(date, date, entries);
    answer.kind = ExportAnswer::Kind::Content;
    answer.mode = WebOutputMode::ShowCsv;
    answer.name = "chromfiles.csv";
    answer.body = FileLines(entries);
    return answer;
}

void HandleGetChromFiles(mg_connection* conn, const mg_request_info* info)
{
    SendExportAnswer(conn, HandleGetChromFiles(info ? info->query_string : nullptr));
}

void HandleGetChromDir(mg_connection* conn)
{
    std::vector<ChromFileEntry> entries;
    // Each day folder is listed under its own name, so every line names a file the client can
    // fetch under "/chrom".
    for (const std::string& folder : ListDayFolders())
        ListChromFiles(folder, folder, entries);
    (void)SendContent(conn, WebOutputMode::ShowCsv, "chromdir.csv", FileLines(entries));
}

void HandleGetLatestChrom(mg_connection* conn, const std::string& newestPath)
{
    (void)SendContent(conn, WebOutputMode::ShowCsv, "latestchrom.csv",
                      LatestChromRelative(newestPath));
}
