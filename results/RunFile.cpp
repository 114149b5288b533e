/*
 * Opens a run's stored files and works out names and times from their paths. Opening turns the
 * device path into a host path first, and the file is touched only if that succeeds. The time
 * parser finds where the digits begin, reads six two-digit fields, checks their ranges and only
 * then writes its result. No state is kept between calls.
 */
#include "results/RunFile.h"

#include "core/time/TimeZone.h"
#include "platform/files/DevicePath.h"

#include <filesystem>

bool OpenRunFile(std::string_view devicePath, File& file, std::string& cause)
{
    if (devicePath.empty()) {
        cause = "no path";
        return false;
    }
    std::filesystem::path hostPath;
    if (!DevicePath::Map(devicePath, hostPath)) {
        cause = "path refused";
        return false;
    }
    if (!file.Open(hostPath, File::Mode::Read)) {
        cause = file.LastError();
        return false;
    }
    return true;
}

namespace {

// Reads `count` decimal digits at pos into value; false when any of them is not a digit.
bool Digits(std::string_view text, std::size_t pos, std::size_t count, int& value)
{
    // Indexing a string_view is unchecked, so the length has to be tested before the loop.
    if (pos + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// month indexes DAYS, so it must be 1 to 12; the caller tests that before its day check calls
// this.
int DaysInMonth(int year, int month)
{
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

// The position of the twelve time digits: after "NN_" or after a letter, digits and "_".
bool StampStart(std::string_view name, std::size_t& pos)
{
    if (name.size() >= 3 && IsDigit(name[0]) && IsDigit(name[1]) && name[2] == '_') {
        pos = 3;
        return true;
    }
    if (name.empty() || !IsLetter(name[0]))
        return false;
    std::size_t i = 1;
    while (i < name.size() && IsDigit(name[i]))
        ++i;
    // i is still 1 when no digit follows the letter, so "E_240131120000" is refused, while
    // "E0_240131120000" stops at i = 2 and gives pos 3.
    if (i == 1 || i >= name.size() || name[i] != '_')
        return false;
    pos = i + 1;
    return true;
}

} // namespace

bool ParseRunFileTime(std::string_view fileName, std::int64_t& localSeconds)
{
    std::size_t pos = 0;
    if (!StampStart(fileName, pos))
        return false;
    int f[6] = {};
    // With pos 3 in "00_240131120000.dat", i = 1 reads the month "01" at offset 5.
    for (int i = 0; i < 6; ++i)
        if (!Digits(fileName, pos + 2 * static_cast<std::size_t>(i), 2, f[i]))
            return false;
    const std::size_t end = pos + 12;
    if (end < fileName.size() && IsDigit(fileName[end]))
        return false;
    const int year = 2000 + f[0];
    const int month = f[1];
    const int day = f[2];
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || f[3] > 23 ||
        f[4] > 59 || f[5] > 59)
        return false;
    // A time of 12:00:00 adds 43200 to the seconds of the whole days.
    localSeconds = DaysFromCivil(year, month, day) * 86400 + f[3] * 3600 + f[4] * 60 + f[5];
    return true;
}

std::string_view RunFileName(std::string_view devicePath)
{
    const std::size_t slash = devicePath.rfind('\\');
    if (slash == std::string_view::npos)
        return {};
    // The view points into devicePath's characters and must not outlive them.
    return devicePath.substr(slash + 1);
}

std::string PeakFilePath(std::string_view chromPath)
{
    if (chromPath.size() < 3)
        return {};
    std::string path(chromPath.substr(0, chromPath.size() - 3));
    path += "pks";
    return path;
}
