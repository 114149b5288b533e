/*
 * Checks how chromatogram folders are recognised, listed and addressed. The first three tests pass
 * plain strings to the name functions; the last builds a folder tree on a temporary device and
 * compares the listings as sets, because the order of directory entries is not fixed.
 */
#include "net/web/ChromListings.h"

#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

TEST(ChromListings, DayFoldersStartWithExactlyEightDigits)
{
    // The character after the eighth digit counts too: "_old" may follow, but a ninth digit makes
    // the result empty.
    struct Case {
        const char* name;
        const char* digits;
    } cases[] = {
        {"20261214", "20261214"}, {"20261214_old", "20261214"},
        {"2026121", ""},          {"202612140", ""},
        {"x20261214", ""},        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DayFolderDigits(c.name), c.digits);
    }
}

TEST(ChromListings, OnlyAPlainFolderNameIsADate)
{
    // Two dots in a row are refused even inside a name, so "a..b" fails where "a.b" passes.
    struct Case {
        const char* value;
        bool plain;
    } cases[] = {
        {"20261214", true}, {"a.b", true},  {"", false},     {".", false}, {"..", false},
        {"a..b", false},    {"a/b", false}, {"a\\b", false}, {"/", false}, {"\x01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(IsPlainFolderName(c.value), c.plain);
    }
}

TEST(ChromListings, NewestChromatogramRelativeToTheChromatogramFolder)
{
    EXPECT_EQ(LatestChromRelative("\\SDCard\\Data\\Chrom\\20261215\\00_261215100000.dat"),
              "20261215/00_261215100000.dat");
    EXPECT_EQ(LatestChromRelative(""), "");
    // Only the exact spelling is taken off.
    EXPECT_EQ(LatestChromRelative("\\SDCARD\\Data\\Chrom\\D\\a.dat"), "/SDCARD/Data/Chrom/D/a.dat");
}

TEST(ChromListings, ListsDayFoldersAndTheirChromatogramFilesWithFullSizes)
{
    TempDevice device;
    const std::filesystem::path chrom = device.Map(CHROM_FOLDER);
    // The stream is a temporary that closes at the end of its statement, so the byte is on file
    // before the resize.
    auto file = [](const std::filesystem::path& path, std::uintmax_t size) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path).put('x');
        std::filesystem::resize_file(path, size);
    };
    file(chrom / "20261214" / "a.dat", 10);
    file(chrom / "20261214" / "a.pks", 11);
    file(chrom / "20261214" / "x.DAT", 12);
    file(chrom / "20261214" / "dat", 13);
    file(chrom / "20261214" / "sub.dat" / "inner.dat", 14); // a folder is no file
    // 5ull << 30 is 5368709120; a size cut to 32 bits would come back as 1073741824.
    file(chrom / "20261214" / "big.dat", 5ull << 30);       // sparse
    file(chrom / "2026121" / "c.dat", 1);
    file(chrom / "202612140" / "d.dat", 1);
    file(chrom / "top.dat", 1);

    const std::vector<std::string> days = ListDayFolders();
    EXPECT_EQ(std::set<std::string>(days.begin(), days.end()), std::set<std::string>{"20261214"});

    std::vector<ChromFileEntry> entries;
    // The second argument returns as the folder of each entry, here "D" rather than the day.
    ListChromFiles("20261214", "D", entries);
    std::set<std::string> lines;
    for (const ChromFileEntry& e : entries)
        lines.insert(e.name + ";" + e.folder + ";" + std::to_string(e.size));
    EXPECT_EQ(lines, (std::set<std::string>{"a.dat;D;10", "a.pks;D;11",
                                            "big.dat;D;" + std::to_string(5ull << 30)}));
    entries.clear();
    ListChromFiles("20990101", "20990101", entries);
    EXPECT_TRUE(entries.empty());
}
