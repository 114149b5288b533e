/*
 * Tests the system helpers one by one: string splitting, error texts, table lookup, binary search,
 * directory creation and worker threads. The directory tests work inside a TempDevice, where
 * device paths with backslashes lead to real directories below its root. The thread test covers
 * both a normal join and a thread that destroys its own owner.
 */
#include "core/SystemHelpers.h"

#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>

TEST(SystemHelpers, SplitString)
{
    // Parts followed by a separator are trimmed, while the last one only loses a single line feed:
    // " a ; b " gives "a" and " b ".
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> parts;
    } cases[] = {
        {"trimmed parts and line feed", "a; b;c\n", {"a", "b", "c"}},
        {"empty text", "", {}},
        {"two separators only", ";;", {"", ""}},
        {"trailing separator gives no empty part", "x;y;", {"x", "y"}},
        {"last part stays untrimmed", " a ; b ", {"a", " b "}},
        {"only one line feed dropped", "a;b\n\n", {"a", "b\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old entry shows that the output is replaced, not appended to, even when the text is
        // empty.
        std::vector<std::string> out{"stale"};
        EXPECT_EQ(SplitString(c.text, ';', out), static_cast<int>(c.parts.size()));
        EXPECT_EQ(out, c.parts);
    }
}

TEST(SystemHelpers, WinsockErrorTexts)
{
    EXPECT_EQ(WinsockErrorText(10060), "Operation timed out");
    EXPECT_EQ(WinsockErrorText(10091), "Network subsystem is unvailable");
    EXPECT_EQ(WinsockErrorText(10010), "Error 10010");
    // The call without an argument takes its code from errno, so nothing may come between this
    // line and the call.
    errno = ECONNREFUSED;
    EXPECT_EQ(WinsockErrorText(), "Connection refused");
}

TEST(SystemHelpers, IndexOfStringAndFormatIPv4)
{
    // The table carries no length; the null entry ends the search, as for "time", which differs
    // from "Time" in case.
    const char* const table[] = {"Gc", "Time", "TraceMem", nullptr};
    EXPECT_EQ(IndexOfString("Gc", table), 0);
    EXPECT_EQ(IndexOfString("TraceMem", table), 2);
    EXPECT_EQ(IndexOfString("time", table), -1);
    const std::uint8_t bytes[4] = {10, 0, 0, 255};
    EXPECT_EQ(FormatIPv4(bytes), "10.0.0.255");
}

TEST(SystemHelpers, BinarySearchPassesOffsets)
{
    // Being static, the counter can be used by the lambda without a capture.
    static std::atomic<int> calls{0};
    const int values[] = {2, 3, 5, 7, 11, 13};
    auto compare = [](const void* key, const void* element, std::size_t offset) {
        ++calls;
        int k = *static_cast<const int*>(key);
        int e = *static_cast<const int*>(element);
        // The offset counts bytes, not elements, so it must be a multiple of the element size.
        EXPECT_EQ(offset % sizeof(int), 0u);
        return k < e ? -1 : k > e ? 1 : 0;
    };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(BinarySearch(&values[i], values, 6, sizeof(int), compare), &values[i]);
    int missing = 6;
    EXPECT_EQ(BinarySearch(&missing, values, 6, sizeof(int), compare), nullptr);
    // The searches above have counted calls; from zero, the check shows that an empty array never
    // reaches the comparison.
    calls = 0;
    EXPECT_EQ(BinarySearch(&missing, values, 0, sizeof(int), compare), nullptr);
    EXPECT_EQ(calls, 0);
}

TEST(SystemHelpers, CreateDirectoryPathCreatesMissingLevels)
{
    TempDevice dev;
    // The directory exists with this spelling, so \SDCARD must resolve to it and not create a
    // second one beside it.
    std::filesystem::create_directory(dev.Root() / "SDCard");
    EXPECT_TRUE(CreateDirectoryPath("\\SDCARD\\gclogs"));
    EXPECT_TRUE(std::filesystem::is_directory(dev.Root() / "SDCard" / "gclogs"));
    EXPECT_FALSE(std::filesystem::exists(dev.Root() / "SDCARD"));
    EXPECT_TRUE(CreateDirectoryPath("\\SDCARD\\gcarch\\"));
    EXPECT_TRUE(DirectoryExists("\\sdcard\\GCARCH"));
    // Both paths would end in a directory straight below the root, the second by stepping back up,
    // and both return false.
    EXPECT_FALSE(CreateDirectoryPath("\\a"));
    EXPECT_FALSE(CreateDirectoryPath("\\SDCard\\..\\x"));
}

TEST(SystemHelpers, CreateDirectoriesForFile)
{
    TempDevice dev;
    EXPECT_TRUE(CreateDirectoriesForFile("\\SDCard\\Data\\Chrom\\x.dat"));
    EXPECT_TRUE(IsExistingDirectory("\\SDCard\\Data\\Chrom"));
    // A file in the root has no directory to create and succeeds, whereas a name without a leading
    // separator fails.
    EXPECT_TRUE(CreateDirectoriesForFile("\\file.txt"));
    EXPECT_FALSE(CreateDirectoriesForFile("file.txt"));
    EXPECT_TRUE(CreateDirectories("/SDCard/help/01"));
    EXPECT_TRUE(IsExistingDirectory("\\SDCard\\help\\01"));
}

TEST(SystemHelpers, StartWorkerThreadRunsAndStopsFromItself)
{
    std::atomic<bool> ran{false};
    auto t = StartWorkerThread([&] { ran = true; });
    ASSERT_NE(t, nullptr);
    t.reset(); // joins
    EXPECT_TRUE(ran);

    // A thread whose owner is destroyed from the thread itself must neither deadlock nor abort.
    // The thread outlives its owner, so what it touches afterwards is shared, not on this stack.
    std::unique_ptr<WorkerThread> self;
    auto started = std::make_shared<Event>();
    auto done = std::make_shared<Event>();
    // The thread waits for the event because self is still being assigned while it may already
    // run; resetting it earlier would race with that assignment.
    self = StartWorkerThread([&self, started, done] {
        (void)started->Wait(-1);
        self.reset();
        done->Set();
    });
    ASSERT_NE(self, nullptr);
    started->Set();
    // The limit turns a deadlock into a failed check.
    EXPECT_TRUE(done->Wait(5000));
}
