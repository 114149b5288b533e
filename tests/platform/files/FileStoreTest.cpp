// The memory store's card: what a power cut leaves of what was synced and what was not, and the
// steps of an atomic write. The memory store stays on for the rest of the process once used, so
// this program holds only tests of it.
#include "platform/files/FileStore.h"

#include "platform/files/File.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

const std::filesystem::path FOLDER = "/card";
const std::filesystem::path FILE_A = "/card/a.dat";

std::string Content(const std::filesystem::path& path)
{
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
        return "<none>";
    return std::string(bytes.begin(), bytes.end());
}

bool Write(File& f, std::uint64_t offset, const std::string& text)
{
    return f.WriteAt(offset, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// A fresh card holding the folder and a.dat, synced with "old!", then "new" written at 0 (and a
// write across two pages) without a sync; when syncFailsOnce, a sync that fails follows.
void Prepare(bool syncFailsOnce)
{
    ClearMemoryFiles();
    std::error_code ec;
    ASSERT_TRUE(CreateFolders(FOLDER, ec));
    File f;
    ASSERT_TRUE(f.Open(FILE_A, File::Mode::ReadWriteCreate));
    ASSERT_TRUE(Write(f, 0, "old!"));
    SetMemoryCard([syncFailsOnce](const FileStepEvent& e) {
        return syncFailsOnce && e.step == FileStep::Sync ? EIO : 0;
    });
    ASSERT_TRUE(Write(f, 0, "new"));
    ASSERT_TRUE(Write(f, 4094, "xyzw"));
    if (syncFailsOnce) {
        EXPECT_FALSE(f.Sync());
    }
}

TEST(FileStoreCard, APowerCutLeavesWhatWasSyncedAndOfTheRestWhatItsKindKeeps)
{
    UseMemoryFiles();
    struct Case {
        const char* name;
        bool syncFailed;
        PowerCut cut;
        std::string begin;  // the first four bytes after the cut
        std::string inPage; // bytes 4094..4097: the write that spans two pages
    };
    const std::string zeros(2, '\0');
    const Case cases[] = {
        {"lost", false, PowerCut::Lost, "old!", ""},
        {"kept", false, PowerCut::Kept, "new!", "xyzw"},
        // Units in order: "new" (kept), the first page's part of "xyzw" (lost), its second
        // page's part (kept).
        {"page by page", false, PowerCut::Pages, "new!", zeros + "zw"},
        // The same from the second unit: a later page kept without the one before it.
        {"page by page from the second", false, PowerCut::LaterPages, "old!", "xy"},
        // The length the writes gave the file, none of their data.
        {"lengths without data", false, PowerCut::Zeros, "old!", zeros + zeros},
        // A sync that failed lost its changes for good: a cut that keeps what is not synced has
        // nothing of them to keep.
        {"kept after a failed sync", true, PowerCut::Kept, "old!", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.syncFailed);
        CutMemoryPower(c.cut);
        const std::string after = Content(FILE_A);
        EXPECT_EQ(after.substr(0, 4), c.begin);
        EXPECT_EQ(after.size() > 4094 ? after.substr(4094) : "", c.inPage);
        SetMemoryCard(nullptr);
    }
}

TEST(FileStoreCard, AFolderEntryOutlivesAPowerCutOnlyOnceItsFolderWasSynced)
{
    UseMemoryFiles();
    for (const bool synced : {false, true}) {
        SCOPED_TRACE(synced);
        Prepare(false);
        std::error_code ec;
        ASSERT_TRUE(RemovePath(FILE_A, ec));
        if (synced) {
            ASSERT_TRUE(SyncFolder(FOLDER, ec));
        }
        CutMemoryPower(PowerCut::Lost);
        EXPECT_EQ(PathExists(FILE_A, ec), !synced);
        SetMemoryCard(nullptr);
    }
}

// A cut chosen per file: each file's unsynced changes, and each folder's unsynced entries, are
// what its own kind leaves, whatever the others'.
TEST(FileStoreCard, APowerCutPerFileLeavesEachFileWhatItsOwnKindKeeps)
{
    UseMemoryFiles();
    const std::filesystem::path fileB = FOLDER / "b.dat";
    const std::filesystem::path fileC = FOLDER / "c.dat"; // made after the folder's last sync
    struct Case {
        const char* name;
        PowerCut a, b, folder;
        std::string afterA, afterB;
        bool cThere;
    };
    const Case cases[] = {
        {"a lost, the rest kept", PowerCut::Lost, PowerCut::Kept, PowerCut::Kept, "old!", "new!",
         true},
        {"a kept, the rest lost", PowerCut::Kept, PowerCut::Lost, PowerCut::Lost, "new!", "old!",
         false},
        {"the folder lost, the files kept", PowerCut::Kept, PowerCut::Kept, PowerCut::Lost, "new!",
         "new!", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(false);
        std::error_code ec;
        {
            File b;
            ASSERT_TRUE(b.Open(fileB, File::Mode::ReadWriteCreate));
            ASSERT_TRUE(Write(b, 0, "old!"));
            ASSERT_TRUE(b.Sync());
            ASSERT_TRUE(SyncFolder(FOLDER, ec));
            ASSERT_TRUE(Write(b, 0, "new"));
            File made;
            ASSERT_TRUE(made.Open(fileC, File::Mode::ReadWriteCreate));
        }
        CutMemoryPower([&](const std::string& path) {
            return path == FILE_A.native() ? c.a : path == fileB.native() ? c.b : c.folder;
        });
        EXPECT_EQ(Content(FILE_A).substr(0, 4), c.afterA);
        EXPECT_EQ(Content(fileB), c.afterB);
        EXPECT_EQ(PathExists(fileC, ec), c.cThere);
        SetMemoryCard(nullptr);
    }
}

// Of a folder's name changes since its last sync, a cut keeps any, each on its own, in the order
// they were made: a file made, a rename, a removal.
TEST(FileStoreCard, APowerCutKeepsEachNameChangeNotFollowedByAFolderSyncOrNot)
{
    UseMemoryFiles();
    const std::filesystem::path fileB = FOLDER / "b.dat";
    const std::filesystem::path fileC = FOLDER / "c.dat";
    const std::filesystem::path fileD = FOLDER / "d.dat";
    struct Case {
        const char* name;
        bool made, renamed, removed; // the changes kept
        std::string a, b, c, d;      // what each file holds after the cut
    };
    const std::string none = "<none>";
    const Case cases[] = {
        {"none kept", false, false, false, "old!", none, none, "d"},
        {"all kept", true, true, true, none, "b", "old!", none},
        {"the rename alone", false, true, false, none, none, "old!", "d"},
        {"the file made and the removal, not the rename", true, false, true, "old!", "b", none,
         none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearMemoryFiles();
        std::error_code ec;
        ASSERT_TRUE(CreateFolders(FOLDER, ec));
        for (const auto& [path, text] : {std::pair{FILE_A, "old!"}, std::pair{fileD, "d"}}) {
            File f;
            ASSERT_TRUE(f.Open(path, File::Mode::ReadWriteCreate));
            ASSERT_TRUE(Write(f, 0, text));
        }
        SetMemoryCard([](const FileStepEvent&) { return 0; });
        {
            File b;
            ASSERT_TRUE(b.Open(fileB, File::Mode::ReadWriteCreate));
            ASSERT_TRUE(Write(b, 0, "b"));
            ASSERT_TRUE(b.Sync());
        }
        RenamePath(FILE_A, fileC, ec);
        ASSERT_FALSE(ec);
        ASSERT_TRUE(RemovePath(fileD, ec));
        CutMemoryPower(PowerCutPlan{[](const std::string&) { return PowerCut::Kept; },
                                    [&](const NameChange& change) {
                                        switch (change.kind) {
                                        case NameChange::Kind::Made:
                                            return c.made;
                                        case NameChange::Kind::Renamed:
                                            return c.renamed;
                                        case NameChange::Kind::Removed:
                                            return c.removed;
                                        }
                                        return false;
                                    }});
        EXPECT_EQ(Content(FILE_A), c.a);
        EXPECT_EQ(Content(fileB), c.b);
        EXPECT_EQ(Content(fileC), c.c);
        EXPECT_EQ(Content(fileD), c.d);
        SetMemoryCard(nullptr);
    }
}

// A file that grows past what was synced, its new length kept without its data, shows in its new
// part what the card holds there: the bytes a file that gave its clusters back held at those
// places (removed, replaced by a rename, or made and lost by a cut), the most recently freed
// first; 0xFF where no file held them; or zeros or 0xFF by the cut's kind.
TEST(FileStoreCard, ALengthKeptWithoutItsDataShowsWhatTheClustersHeld)
{
    UseMemoryFiles();
    const std::filesystem::path old = FOLDER / "old.dat";
    const std::filesystem::path next = FOLDER / "next.dat";
    enum class Gone { Removed, Replaced, LostByACut, None };
    struct Case {
        const char* name;
        Gone gone;
        PowerCut cut;
        std::string tail; // bytes 4..7 of next.dat after the cut that keeps its length 8
    };
    const std::string erased(4, '\xFF');
    const Case cases[] = {
        {"a removed file's bytes", Gone::Removed, PowerCut::Stale, "OLD2"},
        {"a replaced file's bytes", Gone::Replaced, PowerCut::Stale, "OLD2"},
        {"a file made and lost by a cut", Gone::LostByACut, PowerCut::Stale, "OLD2"},
        {"no file held them", Gone::None, PowerCut::Stale, erased},
        {"erased flash", Gone::Removed, PowerCut::Erased, erased},
        {"zeros", Gone::Removed, PowerCut::Zeros, std::string(4, '\0')},
        {"kept", Gone::Removed, PowerCut::Kept, "new2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearMemoryFiles();
        std::error_code ec;
        ASSERT_TRUE(CreateFolders(FOLDER, ec));
        SetMemoryCard([](const FileStepEvent&) { return 0; });
        // Another file first, so that the old file's clusters are not the card's first.
        {
            File other;
            ASSERT_TRUE(other.Open(FOLDER / "other.dat", File::Mode::ReadWriteCreate));
            ASSERT_TRUE(Write(other, 0, "othr4567"));
            ASSERT_TRUE(other.Sync());
            ASSERT_TRUE(SyncFolder(FOLDER, ec));
        }
        if (c.gone != Gone::None) {
            File f;
            ASSERT_TRUE(f.Open(old, File::Mode::ReadWriteCreate));
            ASSERT_TRUE(Write(f, 0, "OLD1OLD2"));
            ASSERT_TRUE(f.Sync());
        }
        // The old file's name made durable, but where the cut is to lose it.
        if (c.gone != Gone::LostByACut) {
            ASSERT_TRUE(SyncFolder(FOLDER, ec));
        } else {
            CutMemoryPower(PowerCutPlan{[](const std::string&) { return PowerCut::Kept; },
                                        [](const NameChange&) { return false; }});
            ASSERT_FALSE(PathExists(old, ec));
        }
        if (c.gone == Gone::Removed) {
            ASSERT_TRUE(RemovePath(old, ec));
        }
        if (c.gone == Gone::Replaced) {
            ASSERT_TRUE(WriteFileAtomic(old, std::vector<std::uint8_t>{'r'}));
        }
        ASSERT_TRUE(SyncFolder(FOLDER, ec));
        {
            File f;
            ASSERT_TRUE(f.Open(next, File::Mode::ReadWriteCreate));
            ASSERT_TRUE(Write(f, 0, "new1"));
            ASSERT_TRUE(f.Sync());
        }
        ASSERT_TRUE(SyncFolder(FOLDER, ec));
        {
            File f;
            ASSERT_TRUE(f.Open(next, File::Mode::ReadWrite));
            ASSERT_TRUE(Write(f, 4, "new2"));
        }
        CutMemoryPower(c.cut);
        const std::string after = Content(next);
        EXPECT_EQ(after.substr(0, 4), "new1");
        EXPECT_EQ(after.size() > 4 ? after.substr(4) : "", c.tail);
        SetMemoryCard(nullptr);
    }
}

// Of a file's unsynced writes a cut keeps any 512-byte sectors: every mask over the units of a
// write across four sectors leaves each sector new where kept, else old (or, past the old length,
// what the card held there), at the length last synced or at the last one set.
TEST(FileStoreCard, ASectorCutKeepsAnySubsetOfTheUnsyncedSectors)
{
    UseMemoryFiles();
    constexpr std::size_t UNITS = 4;
    const std::size_t oldSize = 2 * CARD_SECTOR + 10; // sectors 0, 1 and part of 2 were synced
    const std::string oldText(oldSize, 'o');
    const std::string newText(UNITS * CARD_SECTOR - 100, 'n'); // written at 100
    for (const bool lengths : {false, true}) {
        for (unsigned mask = 0; mask < (1u << UNITS); ++mask) {
            SCOPED_TRACE(testing::Message() << "mask " << mask << (lengths ? ", lengths" : ""));
            ClearMemoryFiles();
            std::error_code ec;
            ASSERT_TRUE(CreateFolders(FOLDER, ec));
            SetMemoryCard([](const FileStepEvent&) { return 0; });
            File f;
            ASSERT_TRUE(f.Open(FILE_A, File::Mode::ReadWriteCreate));
            ASSERT_TRUE(Write(f, 0, oldText));
            ASSERT_TRUE(f.Sync());
            ASSERT_TRUE(SyncFolder(FOLDER, ec));
            ASSERT_TRUE(Write(f, 100, newText));
            f.Close();
            CutMemoryPower(SectorCutPlan{[mask, lengths](const std::string&) {
                                             return SectorCut{[mask](std::size_t unit) {
                                                                  return (mask >> unit & 1) != 0;
                                                              },
                                                              lengths, PowerCut::Erased};
                                         },
                                         [](const NameChange&) { return true; }});
            // The model: sector by sector, new where its unit is kept.
            std::string expected = oldText;
            expected.resize(lengths ? UNITS * CARD_SECTOR : oldSize, '\xFF');
            for (std::size_t unit = 0; unit < UNITS; ++unit)
                if ((mask >> unit & 1) != 0)
                    for (std::size_t i = std::max<std::size_t>(unit * CARD_SECTOR, 100);
                         i < std::min((unit + 1) * CARD_SECTOR, expected.size()); ++i)
                        expected[i] = 'n';
            EXPECT_EQ(Content(FILE_A), expected);
            SetMemoryCard(nullptr);
        }
    }
}

TEST(FileStoreCard, AnAtomicWriteMakesItsStepsOnTheCardAndFailsWithTheStepTheCardFails)
{
    UseMemoryFiles();
    ClearMemoryFiles();
    std::error_code ec;
    ASSERT_TRUE(CreateFolders(FOLDER, ec));
    std::vector<std::string> steps;
    SetMemoryCard([&](const FileStepEvent& e) {
        steps.push_back(FileStepName(e.step));
        return e.step == FileStep::SyncFolder && steps.size() > 6 ? EROFS : 0;
    });
    const std::vector<std::uint8_t> data = {'o', 'k'};
    ASSERT_TRUE(WriteFileAtomic(FILE_A, data));
    EXPECT_EQ(steps, (std::vector<std::string>{"open", "write", "sync", "rename", "folder sync"}));
    std::string error;
    EXPECT_FALSE(WriteFileAtomic(FILE_A, std::vector<std::uint8_t>{'n', 'o'}, &error));
    EXPECT_EQ(Content(FILE_A), "no");
    EXPECT_NE(error.find("Read-only file system"), std::string::npos) << error;
    // Unsynced, the second rename is lost with a cut; the first stays.
    CutMemoryPower(PowerCut::Lost);
    EXPECT_EQ(Content(FILE_A), "ok");
    SetMemoryCard(nullptr);
}

} // namespace
