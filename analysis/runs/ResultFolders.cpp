#include "analysis/runs/ResultFolders.h"

#include "core/log/DiagnosticLog.h"
#include "core/time/TimeZone.h"
#include "platform/files/DevicePath.h"
#include "results/CArchiveLock.h"
#include "results/CRingArchive.h"
#include "results/StoreJournal.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;

constexpr std::array<const char*, 11> KNOWN_FILES{
    "BVars.bin", "BVars.mac", "EVars.bin", "EVars.mac", "NVars.bin",   "NVars.mac",
    "PVars.bin", "PVars.mac", "ZVars.bin", "ZVars.mac", "InfoFile.txt"};

// "??_????????????.*": two characters, '_', twelve characters, '.', anything.
bool IsRunFileName(std::string_view name)
{
    return name.size() >= 16 && name[2] == '_' && name[15] == '.';
}

// "F_??????????????.*": "F_", fourteen characters, '.', anything.
bool IsFlushFileName(std::string_view name)
{
    return name.size() >= 17 && name.starts_with("F_") && name[16] == '.';
}

bool AllDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Number(std::string_view digits)
{
    int n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

// The run time (local seconds) in a run file's name "??_yymmddhhmmss.*" of the day folder
// "yyyymmdd", whose century it takes; none for another name.
std::optional<std::int64_t> RunTimeOfName(std::string_view name, std::string_view dayFolder)
{
    if (!IsRunFileName(name) || !AllDigits(name.substr(3, 12)))
        return std::nullopt;
    const std::int64_t year = Number(dayFolder.substr(0, 2)) * 100 + Number(name.substr(3, 2));
    return DaysFromCivil(year, Number(name.substr(5, 2)), Number(name.substr(7, 2))) *
               SECONDS_PER_DAY +
           Number(name.substr(9, 2)) * 3600 + Number(name.substr(11, 2)) * 60 +
           Number(name.substr(13, 2));
}

// Whole seconds since the entry's last write, on the clock that stamped it; false when its time
// cannot be read.
bool AgeSeconds(const fs::path& path, std::int64_t& age)
{
    std::error_code ec;
    auto written = fs::last_write_time(path, ec);
    if (ec)
        return false;
    auto elapsed = fs::file_time_type::clock::now() - written;
    age = std::chrono::floor<std::chrono::seconds>(elapsed).count();
    return true;
}

bool OldEnough(const fs::path& path, std::uint16_t days)
{
    std::int64_t age = 0;
    return AgeSeconds(path, age) && age >= static_cast<std::int64_t>(days) * SECONDS_PER_DAY;
}

// Calls visit for every entry of the mapped folder that is not a symbolic link, with its status
// taken without following links.
void ForEachEntry(const std::string& folder,
                  const std::function<void(const fs::path&, fs::file_type)>& visit)
{
    std::error_code ec;
    fs::directory_iterator it(DevicePath::MapOrEmpty(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto type = it->symlink_status(ec).type();
        if (ec)
            return;
        if (type != fs::file_type::symlink)
            visit(it->path(), type);
    }
}

// ClearResultFolder on a mapped folder. A link is deleted as an entry of its own: removing it
// never reaches its target.
void ClearFolder(const fs::path& folder)
{
    std::error_code ec;
    for (const char* name : KNOWN_FILES) {
        if (fs::symlink_status(folder / name, ec).type() != fs::file_type::directory)
            fs::remove(folder / name, ec);
    }
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code statusError;
        if (IsRunFileName(it->path().filename().string()) &&
            it->symlink_status(statusError).type() != fs::file_type::directory) {
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
}

} // namespace

void ClearResultFolder(const std::string& folder)
{
    fs::path mapped = DevicePath::MapOrEmpty(folder);
    if (!mapped.empty())
        ClearFolder(mapped);
}

void DeleteOldResultFolders(const std::string& folder, std::uint16_t days)
{
    ForEachEntry(folder, [&](const fs::path& path, fs::file_type type) {
        std::string name = path.filename().string();
        if (name.size() != 8 || !OldEnough(path, days))
            return;
        std::error_code ec;
        if (type == fs::file_type::directory)
            ClearFolder(path);
        // Removes a folder only when it is empty.
        fs::remove(path, ec);
    });
}

void DeleteOldFlushFiles(const std::string& folder, std::uint16_t days)
{
    ForEachEntry(folder, [&](const fs::path& path, fs::file_type type) {
        if (type == fs::file_type::directory || !IsFlushFileName(path.filename().string()) ||
            !OldEnough(path, days))
            return;
        std::error_code ec;
        fs::remove(path, ec);
    });
}

void KeepResultFolders(std::uint16_t days)
{
    DeleteOldResultFolders(RESULT_ROOT, days);
    DeleteOldFlushFiles(FLUSH_FOLDER, days);
}

void LogRunFilesNotArchived()
{
    std::string newestDay;
    ForEachEntry(RESULT_ROOT, [&](const fs::path& path, fs::file_type type) {
        const std::string name = path.filename().string();
        if (type == fs::file_type::directory && name.size() == 8 && AllDigits(name) &&
            name > newestDay)
            newestDay = name;
    });
    if (newestDay.empty())
        return;
    const std::string folder = std::string(RESULT_ROOT) + newestDay + "\\";
    std::map<std::int64_t, std::vector<std::string>> files;
    ForEachEntry(folder, [&](const fs::path& path, fs::file_type type) {
        const std::string name = path.filename().string();
        if (type == fs::file_type::regular)
            if (const std::optional<std::int64_t> t = RunTimeOfName(name, newestDay))
                files[*t].push_back(name);
    });
    std::vector<std::int64_t> times;
    for (const auto& [t, names] : files)
        times.push_back(t);
    {
        CArchiveLock lock;
        times = RunTimesNotStored(times);
    }
    // A kill cuts off one run, or all those that waited in memory while the journal of the stores
    // could not be written: each is named.
    for (const std::int64_t t : times) {
        std::vector<std::string>& names = files[t];
        std::sort(names.begin(), names.end());
        std::string named;
        for (const std::string& name : names)
            named += (named.empty() ? "" : ", ") + folder + name;
        LogPrintf(ArchiveLogChannel(), "%s: stored before the run reached the archives",
                  named.c_str());
    }
}
