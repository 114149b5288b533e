// The archive's fuzz target runs the group files on files held in memory; what it finds means
// something only if they live through the same steps there as on disk. The memory store stays on
// for the rest of the process once used, so this program's one test walks the disk first.
#include "dsfg/archive/DsfgGroupFile.h"
#include "platform/files/File.h"
#include "platform/files/FileStore.h"
#include "tests/support/TempDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

DsfgArchiveRecord Rec(std::uint32_t time)
{
    DsfgArchiveRecord r;
    r.time = time;
    r.channels[0] = {'F', 0, time * 7};
    return r;
}

std::string Bytes(const std::filesystem::path& path)
{
    File file;
    std::uint64_t size = 0;
    if (!file.Open(path, File::Mode::Read) || !file.Size(size))
        return "none";
    std::vector<std::uint8_t> bytes(size);
    if (!file.ReadAt(0, bytes))
        return "unreadable";
    return std::string(bytes.begin(), bytes.end());
}

std::string Kind(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::filesystem::file_status status = PathStatus(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return ec == std::errc::no_such_file_or_directory ? "missing" : "missing, " + ec.message();
    return std::filesystem::is_regular_file(status) ? "file"
           : std::filesystem::is_directory(status)  ? "folder"
                                                    : "other";
}

// One line per step; no line names the folder, so a walk on disk and one in memory compare.
std::vector<std::string> Walk(const std::filesystem::path& root)
{
    std::vector<std::string> seen;
    auto note = [&seen](const std::string& step, const auto& value) {
        seen.push_back(step + ": " + std::to_string(value));
    };
    const std::filesystem::path folder = root / "archives";
    const std::filesystem::path path = folder / "AG01_S1.DAT";
    std::error_code ec;
    note("folder made", CreateFolders(folder, ec));
    note("folder made again", CreateFolders(folder, ec));
    DsfgGroupFile group;
    note("set-up in a missing folder",
         static_cast<int>(group.Setup(root / "none" / "AG01_S1.DAT", 3, 0)));
    note("set-up", static_cast<int>(group.Setup(path, 3, 0)));
    // Five records in a ring of three: the last two go over the oldest, through the journal.
    for (std::uint32_t t = 1; t <= 5; ++t)
        note("append " + std::to_string(t), group.Append(Rec(t * 900)));
    group.Close();
    const std::string full = Bytes(path);
    note("length", full.size());
    note("set-up again", static_cast<int>(group.Setup(path, 3, 0)));
    note("newest", group.Header().newest);
    note("count", group.Header().count);
    {
        File file;
        const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF};
        note("damaged", file.Open(path, File::Mode::ReadWrite) && file.WriteAt(0, garbage));
    }
    const std::string damaged = Bytes(path);
    note("damaged set-up", static_cast<int>(group.Setup(path, 3, 0)));
    note("kept as .bak", Bytes(folder / "AG01_S1.DAT.bak") == damaged);
    note("new file empty", group.Header().count);
    note("no .new left", Kind(folder / "AG01_S1.DAT.new") == "missing");
    note("append after replace", group.Append(Rec(9000)));
    note("clear", group.Clear());
    note("count after clear", group.Header().count);
    note("kind of file", Kind(path) == "file");
    note("kind of folder", Kind(folder) == "folder");
    note("size", PathSize(path, ec));
    note("removed", RemovePath(path, ec));
    note("removed again", RemovePath(path, ec));
    note("kind after removal", Kind(path) == "missing");
    // A file opened before a rename over it keeps what it held.
    {
        File bak;
        note("bak opened", bak.Open(folder / "AG01_S1.DAT.bak", File::Mode::Read));
        RenamePath(folder / "AG01_S1.DAT.bak", path, ec);
        note("renamed", !ec);
        std::vector<std::uint8_t> head(4);
        note("old handle reads", bak.ReadAt(0, head) && head[0] == 0xFF);
        note("read past the end", bak.ReadAt(full.size(), head));
        note("write to a read-only file", bak.WriteAt(0, head));
        RenamePath(folder / "none", path, ec);
        note("rename of nothing fails", static_cast<bool>(ec));
        RenamePath(path, folder / "none" / "AG01_S1.DAT", ec);
        note("rename into a missing folder fails", ec == std::errc::no_such_file_or_directory);
        note("nor moves the file", Kind(path) == "file");
    }
    {
        File file;
        note("opened to write", file.Open(path, File::Mode::ReadWrite));
        note("write of nothing past the end", file.WriteAt(full.size() + 100, {}));
        std::uint64_t size = 0;
        note("length after it", file.Size(size) ? size : 0);
    }
    note("file below a file", CreateFolders(path / "sub", ec));
    note("its error", ec == std::errc::not_a_directory);
    File missing;
    note("open missing", missing.Open(folder / "missing", File::Mode::ReadWrite));
    note("open missing names it", missing.LastError().find("missing") != std::string::npos);
    return seen;
}

} // namespace

TEST(DsfgGroupFileInMemory, LivesThroughTheSameStepsAsOnDisk)
{
    ASSERT_FALSE(MemoryFilesInUse());
    std::vector<std::string> onDisk;
    {
        TempDevice dev;
        onDisk = Walk(dev.Root());
    }
    UseMemoryFiles();
    const std::vector<std::string> inMemory = Walk("/gc-memory-test");
    // The matcher names the first step that differs.
    EXPECT_THAT(inMemory, ::testing::ElementsAreArray(onDisk));
    // Nothing of the walk in memory reached the disk.
    EXPECT_FALSE(std::filesystem::exists("/gc-memory-test"));
}
