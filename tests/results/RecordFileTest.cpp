#include "results/RecordFile.h"

#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/files/File.h"
#include "results/ArchiveSet.h"
#include "results/CEventLog.h"
#include "results/CParamLog.h"
#include "results/Logs.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <vector>

namespace {

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& p)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(p, bytes)) << p;
    return bytes;
}

// The device's SD card is a 2 MB tmpfs, mounted in a mount namespace of this test process alone
// (ctest runs every test in a process of its own). Skipped where that is not allowed.
class FullDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetU16(Var::Language, 1);
        std::filesystem::create_directories(Card());
        if (unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", Card().c_str(), "tmpfs", 0, "size=2m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        m_mounted = true;
    }
    void TearDown() override
    {
        CloseAllArchives();
        CloseLogs();
        if (m_mounted)
            umount2(Card().c_str(), MNT_DETACH);
    }

    std::filesystem::path Card() const { return dev.Root() / "SDCARD"; }
    std::filesystem::path Archive() const { return Card() / "gcarch" / "mon_s1.dat"; }
    std::filesystem::path EventLog() const { return Card() / "gclogs" / "evtlog.dat"; }
    std::filesystem::path ParamLog() const { return Card() / "gclogs" / "parlog.dat"; }

    void StartUp()
    {
        CloseAllArchives();
        CloseLogs();
        // The archives at their product sizes: made sparse, the set fits the small disk.
        OpenAllArchives();
        OpenLogs();
    }
    // Takes every free page of the disk.
    void FillDisk()
    {
        File filler;
        ASSERT_TRUE(filler.Open(Card() / "filler", File::Mode::ReadWriteCreate));
        std::vector<std::uint8_t> chunk(64 * 1024, 0x55);
        std::uint64_t at = 0;
        while (filler.WriteAt(at, chunk))
            at += chunk.size();
    }
    void FreeDisk() { std::filesystem::remove(Card() / "filler"); }
    // Every file on the card but the filler, by its path below the card.
    std::set<std::string> Files() const
    {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(Card())) {
            if (e.is_regular_file() && e.path().filename() != "filler")
                names.insert(std::filesystem::relative(e.path(), Card()).string());
        }
        return names;
    }

    TempDevice dev;
    bool m_mounted = false;
};

// A record file that fails its check is replaced only by a complete new one: on a full disk the
// new file cannot be made, and the next start after the disk was freed must not take the
// half-made file for a damaged one and put it in the place of the kept records.
TEST_F(FullDiskTest, NoHalfMadeFileEverTakesThePlaceOfTheRecords)
{
    FillDisk();
    StartUp();
    EXPECT_EQ(Files(), std::set<std::string>{});
    // In use, failing until its file can be made.
    ASSERT_NE(GetArchive(ARCHIVE_MONTH, STREAM_S1), nullptr);
    EXPECT_FALSE(GetArchive(ARCHIVE_MONTH, STREAM_S1)->Known());
    FreeDisk();

    // Records, then damaged headers.
    StartUp();
    for (std::int64_t t = 1; t <= 3; ++t) {
        ArchiveRecord r;
        r.time = t;
        ASSERT_TRUE(GetArchive(ARCHIVE_MONTH, STREAM_S1)->AppendLocked(r));
        ASSERT_TRUE(TheEventLog().Add("event " + std::to_string(t)));
        ASSERT_TRUE(TheParamLog().Add(static_cast<std::uint16_t>(t), "old", "new"));
    }
    CloseAllArchives();
    CloseLogs();
    struct Damaged {
        std::filesystem::path path;
        std::size_t at; // a header field that makes the check fail
        std::vector<std::uint8_t> bytes;
    } damaged[] = {{Archive(), 16, {}}, {EventLog(), 2, {}}, {ParamLog(), 4, {}}};
    for (auto& d : damaged) {
        d.bytes = FileBytes(d.path);
        d.bytes[d.at] ^= 0x40;
        ASSERT_TRUE(WriteFileAtomic(d.path, d.bytes));
    }

    FillDisk();
    StartUp();
    FreeDisk();
    StartUp();
    StartUp();
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.path.filename().string());
        EXPECT_EQ(FileBytes(d.path.string() + ".bak"), d.bytes);
    }
    EXPECT_EQ(GetArchive(ARCHIVE_MONTH, STREAM_S1)->Count(), 0u);
    EXPECT_EQ(TheParamLog().Count(), 0);
    // 21 archives, two logs and the three kept files; nothing half-made or temporary.
    EXPECT_EQ(Files().size(), 26u);
}

// A new file is made under path + ".new"; one that a kill cut off is removed by the next open,
// whether the file itself passes or is made again.
TEST(RecordFile, LeftoverNewFilesAreRemovedAtOpen)
{
    TempDevice dev;
    const std::filesystem::path path = dev.Root() / "a.dat";
    const std::filesystem::path leftover = path.string() + ".new";
    for (const char* name : {"file made", "file verified"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(WriteFileAtomic(leftover, std::vector<std::uint8_t>(100, 0)));
        CRingArchive<ArchiveRecord> archive;
        ASSERT_TRUE(archive.Open(0, path, 4));
        EXPECT_FALSE(std::filesystem::exists(leftover));
        EXPECT_EQ(std::filesystem::file_size(path), 20u + 4 * 336);
    }
}

} // namespace
