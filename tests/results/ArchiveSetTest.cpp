/*
 * Exercises the set of archives as one unit: which files a start creates and how long they are,
 * which pairs of type and stream have an archive, what the group clears empty, and what is logged
 * or still possible when the folder or a file is in the way. The archives are reached through free
 * functions and shared by the whole process, so a test opens the set on its own temporary device
 * and the fixture closes it again. Apart from the test of the product lengths, the tests open the
 * set with tiny capacities.
 */
#include "results/ArchiveSet.h"

#include "core/log/DiagnosticLog.h"
#include "platform/files/File.h"
#include "results/StoreJournal.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The list is indexed by archive type, so type 2, the day archives, gets 4 entries. Each capacity
// leaves room for the single record that the clearing test appends.
ArchiveCapacities Small()
{
    ArchiveCapacities caps;
    caps.byType = {6, 5, 4, 3};
    caps.calibration = 2;
    return caps;
}

class ArchiveSetTest : public ::testing::Test {
protected:
    // The body runs before dev is destroyed, so the archives are closed while their folder still
    // exists, and the next test starts with none open.
    ~ArchiveSetTest() override { CloseAllArchives(); }
    std::filesystem::path Folder() const { return dev.Map(ARCHIVE_FOLDER); }
    TempDevice dev;
};

TEST_F(ArchiveSetTest, ProductSetHasTheTwentyOneFilesAtTheirLengthsSparse)
{
    OpenAllArchives();
    std::map<std::string, std::uintmax_t> lengths;
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
        lengths[entry.path().filename().string()] = entry.file_size();
    // Eight streams of the first type, four streams of each of the other three and the calibration
    // file make 8 + 12 + 1 = 21. A length is the header plus the full ring: for an hour file 20 +
    // 8760 * 336 = 2943380.
    std::map<std::string, std::uintmax_t> expected{{"cal_ext.dat", 10130900}};
    for (const char* s : {"all", "s1", "s2", "s3", "s4", "ref", "cal", "skip"})
        expected[std::string("all_") + s + ".dat"] = 118056980;
    for (const char* s : {"s1", "s2", "s3", "s4"}) {
        expected[std::string("hou_") + s + ".dat"] = 2943380;
        expected[std::string("day_") + s + ".dat"] = 62516;
        expected[std::string("mon_") + s + ".dat"] = 40340;
    }
    EXPECT_EQ(lengths, expected);
    // Made sparse: the 967 MB of the set take a few pages of the disk.
    std::uintmax_t allocated = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
        struct stat st {};
        ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
        // st_blocks counts units of 512 bytes, whatever block size the file system uses. Holes are
        // left out of it, whereas file_size above includes them.
        allocated += static_cast<std::uintmax_t>(st.st_blocks) * 512;
    }
    EXPECT_LT(allocated, 4u << 20);
    // Fresh hour header and the last byte.
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(Folder() / "hou_s1.dat", bytes));
    std::vector<std::uint8_t> header(bytes.begin(), bytes.begin() + 20);
    // Five little-endian 32-bit values: 1, 8760 (0x2238), 0, 0 and the record size 336 (0x150).
    EXPECT_EQ(header, (std::vector<std::uint8_t>{1, 0, 0, 0, 0x38, 0x22, 0,    0, 0, 0,
                                                 0, 0, 0, 0, 0,    0,    0x50, 1, 0, 0}));
    EXPECT_EQ(bytes.back(), 0xFF);
    // A second start verifies and keeps them.
    CloseAllArchives();
    OpenAllArchives();
    // A file that failed the check on reopening would have left a ".bak" beside it.
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
        EXPECT_EQ(entry.path().extension(), ".dat") << entry.path();
}

TEST_F(ArchiveSetTest, OnlyTheTwentyCombinationsAndTheCalibrationArchiveAreInUse)
{
    EXPECT_EQ(GetArchive(0, 0), nullptr); // nothing before the start-up opened them
    EXPECT_EQ(GetCalArchive(), nullptr);
    OpenAllArchives(Small());
    int inUse = 0;
    // Both loops run one step past the valid range at either end, so -1, type 4 and stream 8 must
    // give null as well. The 20 are 8 for type 0 and 4 for each of types 1 to 3.
    for (int type = -1; type <= 4; ++type)
        for (int stream = -1; stream <= 8; ++stream)
            inUse += GetArchive(type, stream) != nullptr;
    EXPECT_EQ(inUse, 20);
    EXPECT_EQ(GetArchive(1, 5), nullptr);
    EXPECT_EQ(GetArchive(4, 0), nullptr);
    ASSERT_NE(GetArchive(0, 7), nullptr);
    EXPECT_EQ(GetArchive(0, 7)->GetPath().filename(), "all_skip.dat");
    EXPECT_EQ(GetArchive(3, 4)->GetPath().filename(), "mon_s4.dat");
    EXPECT_EQ(GetArchive(2, 1)->Header().maxentries, 4u);
    ASSERT_NE(GetCalArchive(), nullptr);
    EXPECT_EQ(GetCalArchive()->GetPath().filename(), "cal_ext.dat");
}

TEST_F(ArchiveSetTest, ClearingGroupsClearTheirArchivesOnly)
{
    OpenAllArchives(Small());
    // A failed ASSERT leaves only the lambda, not the test; the comparison with "11111" after the
    // call then shows the missing record.
    auto fill = [] {
        CArchiveLock lock;
        for (int type = 0; type < ARCHIVE_TYPES; ++type) {
            for (int stream = 0; stream < ARCHIVE_STREAMS; ++stream) {
                if (auto* a = GetArchive(type, stream)) {
                    ASSERT_TRUE(a->Append(ArchiveRecord{}));
                }
            }
        }
        ASSERT_TRUE(ArchiveAddCalibration(CalExtRecord{}));
    };
    // One digit per archive, in the order all, hour, day, month, calibration, with stream 1
    // standing for its type. "11011" therefore means that only the day archive was emptied.
    auto counts = [] {
        std::string s;
        for (int type = 0; type < ARCHIVE_TYPES; ++type)
            s += std::to_string(GetArchive(type, 1)->Count());
        return s + std::to_string(GetCalArchive()->Count());
    };
    struct Case {
        const char* name;
        bool (*clear)();
        const char* after;
    } cases[] = {
        {"day", ClearDayArchives, "11011"},
        {"month", ClearMonthArchives, "11101"},
        {"analysis", ClearAnalysisArchives, "00001"},
        {"all", ClearAllArchives, "00000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from empty gives each case exactly one record per archive, whatever the clear
        // before it left behind.
        ASSERT_TRUE(ClearAllArchives());
        fill();
        EXPECT_EQ(counts(), "11111");
        EXPECT_TRUE(c.clear());
        EXPECT_EQ(counts(), c.after);
    }
}

// A start logs what stands in the way and nothing else: the folder when it cannot be made (its
// archives then keep quiet), else each archive that cannot be opened. A folder that is already
// there is no failure.
TEST_F(ArchiveSetTest, AStartLogsTheFolderOrTheArchiveThatFailsAndNothingElse)
{
    const std::string folder = Folder().string();
    // Leaves a complete, valid set on disk, as an earlier run would.
    const auto keepSet = [this] {
        OpenAllArchives(Small());
        CloseAllArchives();
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> lines;
    } cases[] = {
        {"a fresh card", [] {}, {}},
        {"a second start", keepSet, {}},
        {"an archive that cannot be moved aside in a folder that is there",
         [&] {
             keepSet();
             // A folder in the archive's place, and a full one in the place of its ".bak".
             std::filesystem::remove(Folder() / "hou_s2.dat");
             std::filesystem::create_directories(Folder() / "hou_s2.dat");
             // A directory that is not empty cannot be replaced by a rename, so moving the failing
             // entry aside fails too.
             std::filesystem::create_directories(Folder() / "hou_s2.dat.bak" / "kept");
         },
         {folder +
          "/hou_s2.dat failed (not a regular file) and cannot be moved to .bak: Directory not "
          "empty; left as it is"}},
        {"a file where the folder should be",
         [&] {
             std::filesystem::create_directories(Folder().parent_path());
             ASSERT_TRUE(WriteFileAtomic(Folder(), std::vector<std::uint8_t>{1}));
         },
         {"cannot create the archive folder " + folder +
          ": Not a directory; every archive fails until it can be"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        c.prepare();
        // Emptied after prepare, because keepSet opens the archives itself and its log lines must
        // not count.
        ClearLogQueue();
        OpenAllArchives(Small());
        std::vector<std::string> lines;
        for (const LogEntry& e : LogSnapshot())
            if (e.channel == ArchiveLogChannel())
                lines.push_back(e.text);
        EXPECT_EQ(lines, c.lines);
        CloseAllArchives();
    }
}

// A folder that cannot be made leaves every archive failing, in use and unread, never out of use:
// nothing is written, and once the folder can be made the next open of each archive makes it.
TEST_F(ArchiveSetTest, AFolderThatCannotBeMadeLeavesEveryArchiveFailingUntilItCanBe)
{
    // A file where the folder should be.
    const std::filesystem::path blocker = dev.Root() / "SDCARD" / "gcarch";
    std::filesystem::create_directories(blocker.parent_path());
    ASSERT_TRUE(WriteFileAtomic(blocker, std::vector<std::uint8_t>{1}));
    OpenAllArchives(Small());
    for (int type = 0; type < ARCHIVE_TYPES; ++type) {
        // Only the first type has an archive for STREAM_ALL; the other types try STREAM_S2 in its
        // place, since a null there would look like an archive out of use.
        for (const int stream :
             {STREAM_S1, STREAM_S4, type == ARCHIVE_ALL ? STREAM_ALL : STREAM_S2}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " stream " << stream);
            auto* archive = GetArchive(type, stream);
            ASSERT_NE(archive, nullptr) << "out of use";
            EXPECT_FALSE(archive->Known());
            // Trying again while the blocking file is still there must fail without giving the
            // archive up.
            EXPECT_FALSE(archive->OpenAgain());
        }
    }
    ASSERT_NE(GetCalArchive(), nullptr) << "out of use";
    EXPECT_FALSE(ArchiveAddCalibration(CalExtRecord{}));
    EXPECT_TRUE(std::filesystem::is_regular_file(blocker))
        << "the file in the way is left as it is";

    std::filesystem::remove(blocker);
    // No second OpenAllArchives is needed: opening this one archive creates the missing folder
    // too, and the add after it succeeds.
    ASSERT_TRUE(GetCalArchive()->OpenAgain());
    EXPECT_TRUE(ArchiveAddCalibration(CalExtRecord{}));
    EXPECT_EQ(GetCalArchive()->Count(), 1u);
}

} // namespace
