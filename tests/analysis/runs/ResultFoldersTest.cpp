/*
 * Runs the clean-up of old results on a temporary device and compares what is left with an
 * expected set. Make lays down files, folders and links with given ages, KeepResultFolders removes
 * what has reached the limit, and Tree lists the remains, so a wrong removal shows up as well as a
 * forgotten one. The entries depend on their order: contents before their folder, and a link's
 * target before the link.
 */
#include "analysis/runs/ResultFolders.h"

#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t DAY = 86400;

enum class Kind { File, Folder, Link };

struct Entry {
    std::string path; // below the device folder, '/'-separated
    Kind kind;
    std::int64_t ageSeconds = 0;
    std::string target = {}; // Link: below the device folder
};

// Makes the entries in order (a folder's contents first, so its own time is set last).
void Make(const TempDevice& dev, const std::vector<Entry>& entries)
{
    // One time is taken for the whole list, so the ages differ exactly as written, however long
    // the making takes.
    auto now = fs::file_time_type::clock::now();
    for (const auto& e : entries) {
        fs::path p = dev.Root() / e.path;
        fs::create_directories(p.parent_path());
        if (e.kind == Kind::Folder)
            fs::create_directories(p);
        else if (e.kind == Kind::File)
            std::ofstream(p) << "x";
        else
            fs::create_symlink(dev.Root() / e.target, p);
        // last_write_time follows a symbolic link and would set the time of its target: the 30
        // days of "keep" would become 0. Links are therefore left out.
        if (e.kind != Kind::Link)
            fs::last_write_time(p, now - std::chrono::seconds(e.ageSeconds));
    }
}

// Every entry below the device folder, without descending into links.
std::set<std::string> Tree(const TempDevice& dev)
{
    std::set<std::string> out;
    // By default the iterator does not enter linked folders, so a link appears as one entry and
    // its target's contents are not listed a second time.
    for (auto it = fs::recursive_directory_iterator(dev.Root());
         it != fs::recursive_directory_iterator(); ++it)
        out.insert(it->path().lexically_relative(dev.Root()).generic_string());
    return out;
}

} // namespace

TEST(ResultFolders, DayFoldersAgeOutAndNothingElseIsTouched)
{
    // Ages are set before the clean-up starts, so an entry of 7 * DAY has reached the limit when
    // it is looked at. With 7 * DAY - 2 the test has two seconds to get there before that entry
    // would be due as well.
    struct Case {
        const char* name;
        std::uint16_t days;
        // In the flush case with 2 days, the files of 2 and 3 days go and the one of 1 day stays.
        // F_2026.dat with its shorter name stays at 9 days, and so does the folder ending in
        // ".old".
        std::vector<Entry> entries;
        // The whole tree is given, parents included: Chrom itself must outlive its last day
        // folder. In the link case the links inside 20261102 go with their folder, while their
        // targets below "keep" stay.
        std::set<std::string> left;
    } cases[] = {
        {"keeping 0 days removes today's folder at once",
         0,
         {{"SDCard/Data/Chrom/20261214/00_261214101010.dat", Kind::File, 0},
          {"SDCard/Data/Chrom/20261214/BVars.bin", Kind::File, 0},
          {"SDCard/Data/Chrom/20261214", Kind::Folder, 0}},
         {"SDCard", "SDCard/Data", "SDCard/Data/Chrom"}},
        {"age exactly at the limit is removed, a second short is kept",
         7,
         {{"SDCard/Data/Chrom/20261207", Kind::Folder, 7 * DAY},
          {"SDCard/Data/Chrom/20261208", Kind::Folder, 7 * DAY - 2}},
         {"SDCard", "SDCard/Data", "SDCard/Data/Chrom", "SDCard/Data/Chrom/20261208"}},
        {"a plain file of eight characters goes, seven and nine character folders stay",
         1,
         {{"SDCard/Data/Chrom/12345678", Kind::File, 30 * DAY},
          {"SDCard/Data/Chrom/2026121", Kind::Folder, 30 * DAY},
          {"SDCard/Data/Chrom/202612141", Kind::Folder, 30 * DAY}},
         {"SDCard", "SDCard/Data", "SDCard/Data/Chrom", "SDCard/Data/Chrom/2026121",
          "SDCard/Data/Chrom/202612141"}},
        {"a folder with a foreign file is emptied but kept",
         1,
         {{"SDCard/Data/Chrom/20261101/E0_261101101010.pks", Kind::File, 30 * DAY},
          {"SDCard/Data/Chrom/20261101/ZVars.mac", Kind::File, 30 * DAY},
          {"SDCard/Data/Chrom/20261101/InfoFile.txt", Kind::File, 30 * DAY},
          {"SDCard/Data/Chrom/20261101/notes.txt", Kind::File, 30 * DAY},
          {"SDCard/Data/Chrom/20261101/0_261101101010.dat", Kind::File, 30 * DAY},
          {"SDCard/Data/Chrom/20261101", Kind::Folder, 30 * DAY}},
         {"SDCard", "SDCard/Data", "SDCard/Data/Chrom", "SDCard/Data/Chrom/20261101",
          "SDCard/Data/Chrom/20261101/notes.txt", "SDCard/Data/Chrom/20261101/0_261101101010.dat"}},
        {"links are neither followed nor descended into",
         1,
         {{"keep/BVars.bin", Kind::File, 30 * DAY},
          {"keep/00_261101101010.dat", Kind::File, 30 * DAY},
          {"keep", Kind::Folder, 30 * DAY},
          {"SDCard/Data/Chrom/20261101", Kind::Link, 0, "keep"},
          {"SDCard/Data/Chrom/20261102/EVars.bin", Kind::Link, 0, "keep/BVars.bin"},
          {"SDCard/Data/Chrom/20261102/01_261102101010.dat", Kind::Link, 0, "keep"},
          {"SDCard/Data/Chrom/20261102", Kind::Folder, 30 * DAY}},
         {"keep", "keep/BVars.bin", "keep/00_261101101010.dat", "SDCard", "SDCard/Data",
          "SDCard/Data/Chrom", "SDCard/Data/Chrom/20261101"}},
        {"flush chromatograms age out by the same rule",
         2,
         {{"SDCard/Data/ChromFlush/F_20261201101010.dat", Kind::File, 2 * DAY},
          {"SDCard/Data/ChromFlush/F_20261201101010.pks", Kind::File, 3 * DAY},
          {"SDCard/Data/ChromFlush/F_20261213101010.dat", Kind::File, DAY},
          {"SDCard/Data/ChromFlush/F_2026.dat", Kind::File, 9 * DAY},
          {"SDCard/Data/ChromFlush/F_20261201101010.old", Kind::Folder, 9 * DAY}},
         {"SDCard", "SDCard/Data", "SDCard/Data/ChromFlush",
          "SDCard/Data/ChromFlush/F_20261213101010.dat", "SDCard/Data/ChromFlush/F_2026.dat",
          "SDCard/Data/ChromFlush/F_20261201101010.old"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDevice dev;
        Make(dev, c.entries);
        KeepResultFolders(c.days);
        EXPECT_EQ(Tree(dev), c.left);
    }
}

TEST(ResultFolders, MissingFoldersAreNoFault)
{
    // Neither call may create the folder it looks for, so the tree is still empty afterwards.
    TempDevice dev;
    KeepResultFolders(0);
    ClearResultFolder("\\SDCard\\Data\\Chrom\\20261214\\");
    EXPECT_TRUE(Tree(dev).empty());
}
