/*
 * Checks how run file names are turned into times and how device paths are split. Name parsing is
 * tested from both sides: accepted names are formatted back to text, and rejected ones must leave
 * the caller's value alone. Fixed second counts then pin the epoch and the absence of any zone
 * shift, which a round trip through the formatter alone could not show. The path cases are plain
 * string work and need no file on disk.
 */
#include "results/RunFile.h"

#include "core/time/TimeConversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(RunFile, FileNameTimeIsStrict)
{
    // The accepted prefixes are two digits, or E or e followed by one or two digits. Two-digit
    // years count from 2000, so 99 gives 2099, and the extension may be absent.
    struct Case {
        const char* name;
        bool ok;
        const char* text; // "%H:%M:%S %d.%m.%Y" of the result
    } cases[] = {
        {"00_240131120000.dat", true, "12:00:00 31.01.2024"},
        {"06_991231235959.dat", true, "23:59:59 31.12.2099"},
        {"01_240229000000.dat", true, "00:00:00 29.02.2024"},
        {"00_000101000000", true, "00:00:00 01.01.2000"},
        {"E0_240305143012.dat", true, "14:30:12 05.03.2024"},
        {"e12_240305143012.dat", true, "14:30:12 05.03.2024"},
        // Fields outside the calendar.
        {"00_241301120000.dat", false, ""},
        {"00_240001120000.dat", false, ""},
        {"00_240100120000.dat", false, ""},
        {"00_230229120000.dat", false, ""},
        {"00_240431120000.dat", false, ""},
        {"00_240131240000.dat", false, ""},
        {"00_240131126000.dat", false, ""},
        {"00_240131120060.dat", false, ""},
        // Signs, blanks and short or long fields that a "%2d" reading would take.
        {"00_24-131120000.dat", false, ""},
        {"00_24 131120000.dat", false, ""},
        {"00_2401311200+0.dat", false, ""},
        {"-1_240131120000.dat", false, ""},
        {"0_240131120000.dat", false, ""},
        {"00_24013112000.dat", false, ""},
        {"00_2401311200000.dat", false, ""},
        // Neither form.
        {"F_20240131120000.dat", false, ""},
        {"E_240131120000.dat", false, ""},
        {"_0_240131120000.dat", false, ""},
        {"000_240131120000.dat", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A value no accepted name can yield, since the earliest year is 2000; a rejected name
        // that still wrote a result, even 0, would show.
        std::int64_t seconds = -7;
        ASSERT_EQ(ParseRunFileTime(c.name, seconds), c.ok);
        if (c.ok)
            EXPECT_EQ(FormatDateTime(seconds, 0, false), c.text);
        else
            EXPECT_EQ(seconds, -7);
    }
}

TEST(RunFile, FileNameTimeIsLocalSecondsWithoutZone)
{
    std::int64_t seconds = 0;
    ASSERT_TRUE(ParseRunFileTime("00_000101000001.dat", seconds));
    EXPECT_EQ(seconds, 946684801);
    // The hour that a spring change of daylight time skips still has its own seconds.
    ASSERT_TRUE(ParseRunFileTime("00_240331023000.dat", seconds));
    // 1711843200 is midnight of 31 March 2024 counted as UTC, plus 9000 seconds for 02:30.
    EXPECT_EQ(seconds, 1711852200);
}

TEST(RunFile, NameAndPeakPathOfADevicePath)
{
    // Without a backslash the name comes back empty, yet the peak path is still formed by swapping
    // .dat for .pks.
    struct Case {
        const char* path;
        const char* name;
        const char* peaks;
    } cases[] = {
        {"\\SDCard\\Data\\Chrom\\20240131\\01_240131120000.dat", "01_240131120000.dat",
         "\\SDCard\\Data\\Chrom\\20240131\\01_240131120000.pks"},
        {"01_240131120000.dat", "", "01_240131120000.pks"},
        {"ab", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RunFileName(c.path), c.name);
        EXPECT_EQ(PeakFilePath(c.path), c.peaks);
    }
}
