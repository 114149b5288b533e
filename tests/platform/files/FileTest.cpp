#include "platform/files/File.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// While set, every change of a file's mode in this process first puts a link to target in the
// place of name (the file moving to aside), as a local user racing the start could: the moment
// between looking at a file and changing it, made certain instead of left to chance.
struct LinkSwap {
    std::filesystem::path name, target, aside;
    int done = 0;
};
LinkSwap* g_linkSwap = nullptr;

void SwapInLink()
{
    if (g_linkSwap == nullptr)
        return;
    LinkSwap& s = *g_linkSwap;
    if (::rename(s.name.c_str(), s.aside.c_str()) == 0 &&
        ::symlink(s.target.c_str(), s.name.c_str()) == 0)
        ++s.done;
}

} // namespace

// The C library's mode changes, with the swap before them.
extern "C" int chmod(const char* path, mode_t mode)
{
    SwapInLink();
    return static_cast<int>(::syscall(SYS_fchmodat, AT_FDCWD, path, mode));
}

extern "C" int fchmod(int fd, mode_t mode)
{
    SwapInLink();
    return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

namespace {

constexpr uid_t NOBODY = 65534;
constexpr int CANNOT_SWITCH_USER = 100;

// Root passes every permission check, so the part of a test that needs a refusal runs in a child
// process as "nobody" after prepare (still as root) ran. The child's exit code: the fault bits
// body returns, or CANNOT_SWITCH_USER.
int RunAsNobody(const std::function<bool()>& prepare, const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        if (!prepare() || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
            _exit(CANNOT_SWITCH_USER);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(WriteFileAtomic, TheFileHasTheAccessAskedForAfterTheRename)
{
    TempDevice dev;
    const std::filesystem::path path = dev.Root() / "key.bin";
    const std::uint8_t data[] = {1, 2, 3};
    struct Case {
        FileAccess access;
        mode_t bits;
    } cases[] = {
        {FileAccess::OwnerOnly, 0600}, {FileAccess::Shared, 0644}, {FileAccess::OwnerOnly, 0600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.bits));
        std::string error;
        ASSERT_TRUE(WriteFileAtomic(path, data, &error, c.access)) << error;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.bits);
    }
}

// The rename lives in the folder: a write whose folder cannot be synced is not known to survive a
// power cut, so it fails, although the new content is in place. "nobody" owns the folder and may
// create and rename in it, but not open it for reading.
TEST(WriteFileAtomic, FailsWhenTheFolderCannotBeSynced)
{
    TempDevice dev;
    const std::filesystem::path folder = dev.Root() / "data";
    std::filesystem::create_directory(folder);
    const std::filesystem::path file = folder / "values.bin";
    const std::vector<std::uint8_t> data{1, 2, 3};
    const int faults = RunAsNobody(
        [&] {
            return chown(folder.c_str(), NOBODY, NOBODY) == 0 && chmod(folder.c_str(), 0300) == 0;
        },
        [&] {
            std::string error;
            int bits = WriteFileAtomic(file, data, &error) ? 1 : 0;
            bits |= Contains(error, "open \"" + folder.string() + "\"") ? 0 : 2;
            bits |= Contains(error, "Permission denied") ? 0 : 4;
            return bits;
        });
    if (faults == CANNOT_SWITCH_USER)
        GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(faults, 0) << "fault bits of the child";
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    std::vector<std::uint8_t> read;
    ASSERT_TRUE(ReadWholeFile(file, read));
    EXPECT_EQ(read, data);
}

// A file that holds a secret loses the group's and others' bits and keeps the owner's: one left
// unreadable stays unreadable. What a link points to is not touched, and a missing file is no
// fault.
TEST(CloseToOwner, TakesTheOthersBitsAndNothingElse)
{
    TempDevice dev;
    const std::filesystem::path file = dev.Root() / "BVars.bin";
    struct Case {
        mode_t before, after;
    } cases[] = {{0644, 0600}, {0666, 0600}, {0755, 0700}, {0640, 0600}, {0604, 0600},
                 {0600, 0600}, {0400, 0400}, {0044, 0000}, {0000, 0000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before));
        std::ofstream(file) << "secret";
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        std::string error;
        EXPECT_TRUE(CloseToOwner(file, &error)) << error;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
    }
    const std::filesystem::path link = dev.Root() / "NVars.bin";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    std::filesystem::create_symlink(file, link);
    EXPECT_TRUE(CloseToOwner(link));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(CloseToOwner(dev.Root() / "EVars.bin"));
}

// A link put in the file's place between the look at it and the change is not followed: what it
// points to keeps its bits, and the file that was looked at is the one closed.
TEST(CloseToOwner, ALinkSwappedInBeforeTheChangeIsNotFollowed)
{
    TempDevice dev;
    LinkSwap swap{dev.Root() / "BVars.bin", dev.Root() / "other", dev.Root() / "BVars.bin.aside"};
    for (const std::filesystem::path& file : {swap.name, swap.target}) {
        std::ofstream(file) << "secret";
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
    g_linkSwap = &swap;
    std::string error;
    const bool closed = CloseToOwner(swap.name, &error);
    g_linkSwap = nullptr;
    EXPECT_TRUE(closed) << error;
    ASSERT_EQ(swap.done, 1);
    struct stat st {};
    ASSERT_EQ(::stat(swap.target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the file the link points to";
    ASSERT_EQ(::stat(swap.aside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the file that was there";
}

// A file another user owns cannot be closed: the failure names the file and the cause.
TEST(CloseToOwner, AFileThatCannotBeClosedIsAFailure)
{
    TempDevice dev;
    const std::filesystem::path file = dev.Root() / "pwprotected";
    const int faults = RunAsNobody(
        [&] {
            std::ofstream(file) << "secret";
            return chmod(file.c_str(), 0644) == 0 && chmod(dev.Root().c_str(), 0755) == 0;
        },
        [&] {
            std::string error;
            int bits = CloseToOwner(file, &error) ? 1 : 0;
            bits |= Contains(error, "chmod \"" + file.string() + "\"") ? 0 : 2;
            bits |= Contains(error, "Operation not permitted") ? 0 : 4;
            return bits;
        });
    if (faults == CANNOT_SWITCH_USER)
        GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(faults, 0) << "fault bits of the child";
}

// In a folder whose files are named as they are made, every temporary of an interrupted
// WriteFileAtomic goes, whatever file it was for; names that only look like one, folders and
// links stay.
TEST(RemoveAllAtomicWriteLeftovers, RemovesTheTemporariesOfAnyFileAndNothingElse)
{
    TempDevice dev;
    const std::filesystem::path folder = dev.Root() / "20240305";
    std::filesystem::create_directories(folder);
    // Named as mkstemp names WriteFileAtomic's temporaries.
    std::vector<std::filesystem::path> leftovers;
    for (const char* file : {"00_240305143012.pks", "Chrom_0001.dat", "InfoFile.txt", "x"}) {
        std::string name = (folder / ("." + std::string(file) + ".tmpXXXXXX")).string();
        const int fd = mkstemp(name.data());
        ASSERT_GE(fd, 0);
        close(fd);
        leftovers.emplace_back(name);
    }
    const char* kept[] = {
        "00_240305143012.pks",             // the file itself
        "00_240305143012.pks.tmpA1b2C3",   // no leading dot
        ".00_240305143012.pks.tmpA1b2C",   // five characters after the mark
        ".00_240305143012.pks.tmpA1b2C34", // seven
        ".00_240305143012.pks.tmpA1-2C3",  // not a character of mkstemp
        ".00_240305143012.pks.TMPA1b2C3",  // another mark
        "..tmpA1b2C3",                     // no file name
    };
    for (const char* name : kept)
        std::ofstream(folder / name) << "kept";
    std::filesystem::create_directories(folder / ".sub.dat.tmpA1b2C3");
    std::ofstream(dev.Root() / "target") << "kept";
    std::filesystem::create_symlink(dev.Root() / "target", folder / ".link.dat.tmpA1b2C3");

    std::vector<AtomicWriteLeftover> found = RemoveAllAtomicWriteLeftovers(folder);
    std::vector<std::filesystem::path> removed;
    for (const AtomicWriteLeftover& f : found) {
        EXPECT_EQ(f.error, "") << f.path;
        removed.push_back(f.path);
    }
    std::sort(removed.begin(), removed.end());
    std::sort(leftovers.begin(), leftovers.end());
    EXPECT_EQ(removed, leftovers);
    for (const auto& leftover : leftovers)
        EXPECT_FALSE(std::filesystem::exists(leftover)) << leftover;
    for (const char* name : kept)
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(folder / ".sub.dat.tmpA1b2C3"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ".link.dat.tmpA1b2C3"));
    EXPECT_TRUE(std::filesystem::exists(dev.Root() / "target"));
}

// Each temporary file found is reported: removed, or with the operation, the file and the cause
// that kept it.
TEST(RemoveAtomicWriteLeftovers, ReportsEachLeftoverRemovedOrKept)
{
    TempDevice dev;
    const std::filesystem::path file = dev.Root() / "BVars.bin";
    struct Case {
        const char* name;
        bool exact;  // a leftover of "BVars.bin" as written
        bool folded; // ... without regard to letter case
    } cases[] = {
        {".BVars.bin.tmpA1b2C3", true, true},  {".bvars.BIN.TMPzzzzzz", false, true},
        {".BVars.bin.tmpA1b2C", false, false}, {".BVars.bin.tmpA1b2C34", false, false},
        {"BVars.bin.tmpA1b2C3", false, false}, {".EVars.bin.tmpA1b2C3", false, false},
    };
    for (NameCase nameCase : {NameCase::Exact, NameCase::Folded}) {
        SCOPED_TRACE(nameCase == NameCase::Exact ? "exact" : "folded");
        for (const Case& c : cases)
            std::ofstream(dev.Root() / c.name) << "half a save";
        std::vector<AtomicWriteLeftover> found = RemoveAtomicWriteLeftovers(file, nameCase);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const bool leftover = nameCase == NameCase::Exact ? c.exact : c.folded;
            const auto it = std::find_if(found.begin(), found.end(), [&](const auto& f) {
                return f.path == dev.Root() / c.name;
            });
            EXPECT_EQ(it != found.end(), leftover);
            if (it != found.end()) {
                EXPECT_EQ(it->error, "");
            }
            EXPECT_EQ(std::filesystem::exists(dev.Root() / c.name), !leftover);
        }
        EXPECT_EQ(found.size(), nameCase == NameCase::Exact ? 1u : 2u);
    }

    // A folder that "nobody" may not change keeps the leftover.
    const std::filesystem::path kept = dev.Root() / ".BVars.bin.tmpKept01";
    std::ofstream(kept) << "half a save";
    const int faults = RunAsNobody(
        [] { return true; },
        [&] {
            std::vector<AtomicWriteLeftover> found = RemoveAtomicWriteLeftovers(file);
            if (found.size() != 1 || found[0].path != kept)
                return 1;
            return Contains(found[0].error, "remove \"" + kept.string() + "\": Permission denied")
                       ? 0
                       : 2;
        });
    if (faults == CANNOT_SWITCH_USER)
        GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(faults, 0) << "fault bits of the child";
    EXPECT_TRUE(std::filesystem::exists(kept));
}

// A source that cannot be read fails the copy, names the source and leaves the target as it was:
// never an empty or cut copy in its place.
TEST(CopyFileAtomic, ASourceThatCannotBeReadFailsAndLeavesTheTarget)
{
    TempDevice dev;
    const std::filesystem::path target = dev.Root() / "F_20261216120000.dat";
    const std::filesystem::path missing = dev.Root() / "missing.dat";
    const std::filesystem::path large = dev.Root() / "large.dat";
    std::ofstream(large, std::ios::binary) << std::string(100, 'x');
    struct Case {
        const std::filesystem::path* source;
        const char* cause;
    } cases[] = {
        {&missing, "No such file or directory"},
        {&large, "file too large"},
    };
    std::ofstream(target) << "old";
    const auto files = std::distance(std::filesystem::directory_iterator(dev.Root()), {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source->string());
        std::string error;
        EXPECT_FALSE(CopyFileAtomic(*c.source, target, &error, 99));
        EXPECT_TRUE(Contains(error, c.source->string())) << error;
        EXPECT_TRUE(Contains(error, c.cause)) << error;
        std::ifstream in(target, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dev.Root()), {}), files);
    }
}

// A copy killed at a chosen byte of its temporary file (the limit on the size of the files the
// process writes ends it there) leaves the target with its old content or the last whole copy,
// never a cut one, and beside it one temporary file that the start's sweep removes.
TEST(CopyFileAtomic, AKilledCopyLeavesTheOldFileOrAWholeCopy)
{
    TempDevice dev;
    const std::filesystem::path folder = dev.Root() / "flush";
    std::filesystem::create_directories(folder);
    const std::string old = "old", small(64u << 10, 'a'), big(2u << 20, 'b');
    const std::filesystem::path smallFile = dev.Root() / "a.dat", bigFile = dev.Root() / "b.dat";
    std::ofstream(smallFile, std::ios::binary) << small;
    std::ofstream(bigFile, std::ios::binary) << big;
    const std::filesystem::path target = folder / "F_20261216120000.dat";
    // The child copies the small file, then the big one, over the target.
    struct Case {
        std::uint64_t limit; // bytes the child may write into one file
        const std::string* left;
        bool killed;
    } cases[] = {
        {0, &old, true},
        {1, &old, true},
        {small.size() - 1, &old, true},
        {small.size(), &small, true},
        {small.size() + 1, &small, true},
        {big.size() / 2, &small, true},
        {big.size() - 1, &small, true},
        {big.size(), &big, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        std::ofstream(target) << old;
        const int ended = RunWithFileSizeLimit(c.limit, [&] {
            return CopyFileAtomic(smallFile, target) && CopyFileAtomic(bigFile, target) ? 0 : 4;
        });
        EXPECT_EQ(ended, c.killed ? KILLED_AT_THE_LIMIT : 0);
        std::ifstream in(target, std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        EXPECT_TRUE(content == *c.left) << "a copy of " << content.size() << " bytes";
        EXPECT_EQ(RemoveAllAtomicWriteLeftovers(folder).size(), c.killed ? 1u : 0u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    }
}
