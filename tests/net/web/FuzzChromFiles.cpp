// The "date" of a chromatogram listing comes from any client, and the file names it lists are
// read back as run times. Input: the query string. A listing names only files that lie directly
// in the day folder the date names, the date as its folder; the day folders of the fixture list
// exactly their chromatograms and peak files, and nothing beside or above them is ever listed. A
// run time read from the date, or from a listed name, is a real calendar instant whose fields
// are the twelve digits of the name.
#include "core/time/TimeZone.h"
#include "net/web/ChromListings.h"
#include "net/web/WebHelpers.h"
#include "platform/files/DevicePath.h"
#include "results/RunFile.h"
#include "tests/support/fuzz/FuzzTempFolder.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace {

// The listing lines of each day folder, by its name in small letters.
using Listings = std::map<std::string, std::set<std::string>>;

void Put(const std::filesystem::path& file, std::size_t size)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(size, 'x');
}

Listings SetUpFolders()
{
    static const FuzzTempFolder device("chrom", FuzzTempFolder::Place::Memory);
    DevicePath::SetRoot(device.Path());
    const std::filesystem::path chrom = device.Path() / "SDCard" / "Data" / "Chrom";
    Put(chrom / "20240131" / "00_240131120000.dat", 5);
    Put(chrom / "20240131" / "E1_240131120500.pks", 7);
    Put(chrom / "20240131" / "notes.txt", 3);
    Put(chrom / "20240131" / "x.dat" / "inner.dat", 2);
    Put(chrom / "20240229" / "01_240229235959.dat", 11);
    Put(chrom / "Day" / "y.dat", 1);
    Put(chrom / "root.dat", 4);
    Put(device.Path() / "SDCard" / "Data" / "secret.dat", 6);
    Put(device.Path() / "SDCard" / "secret.pks", 6);
    return {{"20240131", {"00_240131120000.dat;5", "E1_240131120500.pks;7"}},
            {"20240229", {"01_240229235959.dat;11"}},
            {"day", {"y.dat;1"}}};
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int Two(std::string_view text, std::size_t at)
{
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// The prefix of a run file name before its '_': two digits, or a letter and digits.
bool IsRunPrefix(std::string_view prefix)
{
    if (prefix.size() < 2)
        return false;
    const char first = prefix[0];
    if (!IsDigit(first) && !((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        return false;
    for (char c : prefix.substr(1))
        if (!IsDigit(c))
            return false;
    return IsDigit(first) ? prefix.size() == 2 : true;
}

// A time read from a name is the calendar instant its digits write, in 2000..2099.
void CheckRunTime(std::string_view name)
{
    std::int64_t seconds = -1;
    if (!ParseRunFileTime(name, seconds))
        return;
    const std::size_t mark = name.find('_');
    if (mark == std::string_view::npos || !IsRunPrefix(name.substr(0, mark)) ||
        name.size() < mark + 13)
        __builtin_trap();
    const std::size_t at = mark + 1;
    for (std::size_t i = at; i < at + 12; ++i)
        if (!IsDigit(name[i]))
            __builtin_trap();
    if (name.size() > at + 12 && IsDigit(name[at + 12]))
        __builtin_trap();
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : -1;
    if (days < 0)
        __builtin_trap();
    std::int64_t year = 0;
    int month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    const std::int64_t inDay = seconds % 86400;
    if (year != 2000 + Two(name, at) || month != Two(name, at + 2) || day != Two(name, at + 4) ||
        inDay / 3600 != Two(name, at + 6) || inDay / 60 % 60 != Two(name, at + 8) ||
        inDay % 60 != Two(name, at + 10))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Listings listings = SetUpFolders();
    // The library hands over C strings: a NUL ends them.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string query = input.substr(0, input.find('\0'));

    char value[100];
    const bool dated = GetQueryVar(query.c_str(), "date", value, sizeof value) > 0;
    const std::string date = dated ? value : "";
    CheckRunTime(date);

    ExportAnswer answer = HandleGetChromFiles(query.c_str());
    answer.Complete();
    const auto known = listings.find(Lower(date));
    if (known != listings.end() && answer.kind != ExportAnswer::Kind::Content)
        __builtin_trap();
    if (answer.kind != ExportAnswer::Kind::Content)
        return 0;
    if (!dated || date == "." || date.find_first_of("/\\") != std::string::npos ||
        date.find("..") != std::string::npos)
        __builtin_trap();

    const std::string head = "File;Dir;Size\r\n";
    if (answer.body.compare(0, head.size(), head) != 0)
        __builtin_trap();
    std::set<std::string> listed;
    for (std::size_t at = head.size(); at < answer.body.size();) {
        const std::size_t end = answer.body.find("\r\n", at);
        if (end == std::string::npos)
            __builtin_trap();
        const std::string line = answer.body.substr(at, end - at);
        at = end + 2;
        const std::size_t first = line.find(';');
        const std::size_t last = line.rfind(';');
        if (first == std::string::npos || first == last ||
            line.substr(first + 1, last - first - 1) != date)
            __builtin_trap();
        const std::string name = line.substr(0, first);
        if (!listed.insert(name + line.substr(last)).second)
            __builtin_trap();
        CheckRunTime(name);
    }
    const std::set<std::string> none;
    if (listed != (known == listings.end() ? none : known->second))
        __builtin_trap();
    return 0;
}
