/*
 * Checks how device paths, written with either slash, map to host files under a temporary root,
 * and which strings pass as bare file names. The mapping tests create a TempDevice first, because
 * their expected paths start from its Root().
 */
#include "platform/files/DevicePath.h"

#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(DevicePath, DifferentLetterCaseNamesOneFile)
{
    TempDevice dev;
    std::filesystem::create_directories(dev.Root() / "SDCard" / "config");
    std::ofstream(dev.Root() / "SDCard" / "config" / "x") << "1";
    std::filesystem::path a, b;
    ASSERT_TRUE(DevicePath::Map("\\SDCard\\config\\x", a));
    ASSERT_TRUE(DevicePath::Map("\\SDCARD\\CONFIG\\x", b));
    EXPECT_EQ(a, b);
    // The spelling on disk wins: \SDCARD\CONFIG\x comes back as SDCard/config/x.
    EXPECT_EQ(a, dev.Root() / "SDCard" / "config" / "x");
}

TEST(DevicePath, MissingComponentsAreUsedAsWritten)
{
    TempDevice dev;
    std::filesystem::path p;
    // This test creates no folders, so SDCARD has no existing spelling to adopt and keeps its
    // capitals.
    ASSERT_TRUE(DevicePath::Map("\\SDCARD\\gcarch\\all_all.dat", p));
    EXPECT_EQ(p, dev.Root() / "SDCARD" / "gcarch" / "all_all.dat");
}

TEST(DevicePath, RefusesPathsThatLeaveTheDeviceFolder)
{
    TempDevice dev;
    struct Case {
        const char* path;
        bool ok;
    } cases[] = {
        {"\\SDCard\\..\\..\\etc\\passwd", false},
        {"..", false},
        {"/SDCard/./x", false},
        {"C:\\Windows", false},
        {"\\SDCard\\config\\", true},
        {"SDCard/config//x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::filesystem::path out;
        EXPECT_EQ(DevicePath::Map(c.path, out), c.ok);
        if (c.ok) {
            // Searching from position 0 can match only at the start, so 0 means the result begins
            // with the root.
            EXPECT_EQ(out.string().rfind(dev.Root().string(), 0), 0u);
        }
    }
}

TEST(DevicePath, SafeFileNames)
{
    EXPECT_TRUE(DevicePath::IsSafeFileName("Chrom_0001.dat"));
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "x\ny"})
        EXPECT_FALSE(DevicePath::IsSafeFileName(bad)) << bad;
}
