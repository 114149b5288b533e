/*
 * Drives the mean calculation with hand-set input and reads its results back from the same fake
 * values. A test stores a sample and its status word, addAnalysis takes them into the running
 * sums, publishAll writes the means of the named cycle, and resetCycle empties that cycle's sums.
 * addHourToDayMonth carries the published hour mean on, so the day test calls it after publishing
 * the hour and before resetting it. The last test follows the same sums into the state file on a
 * temporary device.
 */
#include "dsfg/means/C_Mittelwert.h"

#include "core/time/TimeConversion.h"
#include "platform/Clock.h"
#include "platform/files/File.h"
#include "tests/dsfg/FakeDsfgValues.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int HO = 206;      // Ho of the stream's analysis
constexpr int HO_HOUR = 209; // its hour mean
constexpr int HO_DAY = 208;  // its day mean
constexpr int STATUS = 21;   // the analysis's status word
constexpr int HOUR_STATUS = 19;
constexpr std::uint32_t HOUR = 256;
constexpr std::uint32_t DAY = 512;

class MittelwertTest : public ::testing::Test {
protected:
    MittelwertTest()
    {
        SetActiveTimeZone(TimeZoneInfo{});
        means.setStreams(2);
    }
    // Both values must be in place before addAnalysis, which reads them from the fake. The stream
    // must be below the number given to setStreams, otherwise the call returns 0 and the
    // expectation here fails.
    void Analysis(int stream, float ho, std::uint32_t status)
    {
        values.floats[{HO, stream}] = ho;
        values.ints[{STATUS, stream}] = status;
        EXPECT_EQ(means.addAnalysis(stream), 1);
    }
    // A file that cannot be read gives "(none)", which keeps it apart from the empty file that
    // save leaves when no set has samples.
    std::string StateFile() const
    {
        std::vector<std::uint8_t> bytes;
        if (!ReadWholeFile(dev.Map("\\SDCARD\\archives\\miw.txt"), bytes))
            return "(none)";
        return {bytes.begin(), bytes.end()};
    }

    // Members are built in this order, and the constructor of the means already touches the state
    // file, so the device, clock and values have to come before it.
    TempDevice dev;
    // Milliseconds; the state file is expected to carry the same instant in whole seconds,
    // 1718014507.
    FakeClock clock{1718014507000};
    ScopedClock clockGuard{clock};
    FakeDsfgValues values;
    C_Mittelwert means{&values};
};

TEST_F(MittelwertTest, HourMeanAveragesTheAnalysesAndOrsTheirStatus)
{
    // Stream 0 gives (10 + 11 + 12) / 3 = 11 and 0x0100 | 0x0020 = 0x0120. The 50 of stream 1
    // would show up in that mean if the streams shared a sum.
    Analysis(0, 10.0f, 0x0100);
    Analysis(0, 11.0f, 0x0020);
    Analysis(0, 12.0f, 0x0000);
    Analysis(1, 50.0f, 0x0000);
    means.publishAll(HOUR);
    EXPECT_EQ(values.F(HO_HOUR, 0), 11.0f);
    EXPECT_EQ(values.S(HO_HOUR, 0), 0);
    EXPECT_EQ(values.I(HOUR_STATUS, 0), 0x0120u);
    EXPECT_EQ(values.S(HOUR_STATUS, 0), 0);
    EXPECT_EQ(values.F(HO_HOUR, 1), 50.0f);
    // Only the hour was published.
    EXPECT_EQ(values.floats.count(FakeDsfgValues::Key(211, 0)), 0u);
}

// A sample whose status word has any of 0x1A09 is left out; a period without a sample keeps its
// previous mean, marked 4, unless it carries another status already.
TEST_F(MittelwertTest, SkippedSamplesKeepTheMeanWithStatusFour)
{
    struct Case {
        const char* name;
        std::uint8_t statusBefore;
        std::uint32_t status;
        float mean;
        std::uint8_t meanStatus;
    } cases[] = {
        {"0x0008 skipped", 0, 0x0008, 7.5f, 4},  {"0x0800 skipped", 0, 0x0800, 7.5f, 4},
        {"0x1000 skipped", 0, 0x1000, 7.5f, 4},  {"0x0200 skipped", 0, 0x0200, 7.5f, 4},
        {"0x0001 skipped", 0, 0x0001, 7.5f, 4},  {"status kept", 1, 0x0008, 7.5f, 1},
        {"0x0400 averaged", 0, 0x0400, 9.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because the fixture's values and means live through the whole
        // loop and an averaged case overwrites the mean with 9.
        values.floats[{HO_HOUR, 0}] = 7.5f;
        values.statuses[{HO_HOUR, 0}] = c.statusBefore;
        Analysis(0, 9.0f, c.status);
        means.publishAll(HOUR);
        means.resetCycle(HOUR);
        EXPECT_EQ(values.F(HO_HOUR, 0), c.mean);
        EXPECT_EQ(values.S(HO_HOUR, 0), c.meanStatus);
        // The status word is marked 4 whenever no sample counted, even in the case where the mean
        // itself keeps its earlier status 1.
        EXPECT_EQ(values.S(HOUR_STATUS, 0), c.meanStatus == 0 ? 0 : 4);
    }
}

TEST_F(MittelwertTest, DayAveragesTheHourMeansIncludingRepeatedOnes)
{
    Analysis(0, 10.0f, 0);
    means.publishAll(HOUR);
    means.addHourToDayMonth();
    // Clears the hour alone: the 10 already carried into the day has to survive. Without the reset
    // the third hour would average 10 and 13.
    means.resetCycle(HOUR);
    // An hour without analyses repeats its mean into the day.
    means.publishAll(HOUR);
    means.addHourToDayMonth();
    means.resetCycle(HOUR);
    Analysis(0, 13.0f, 0);
    means.publishAll(HOUR);
    means.addHourToDayMonth();
    means.publishAll(DAY);
    // (10 + 10 + 13) / 3 = 11; leaving out the hour without analyses would give 11.5.
    EXPECT_EQ(values.F(HO_DAY, 0), 11.0f);
    EXPECT_EQ(values.F(210, 0), 0.0f); // the month is not published
}

TEST_F(MittelwertTest, StateFileHoldsTheSumsOfTheSetsWithSamples)
{
    // The file of an earlier run goes at the start.
    std::filesystem::create_directories(dev.Map("\\SDCARD\\archives"));
    ASSERT_TRUE(WriteFileAtomic(dev.Map("\\SDCARD\\archives\\miw.txt"),
                                std::vector<std::uint8_t>{'o', 'l', 'd'}));
    C_Mittelwert fresh(&values);
    EXPECT_EQ(StateFile(), "(none)");
    fresh.setStreams(1);
    EXPECT_EQ(fresh.save(), 1);
    // Saving without a sample still creates the file, but writes no set into it.
    EXPECT_EQ(StateFile(), "");

    values.floats[{HO, 0}] = 11.2f;
    values.ints[{STATUS, 0}] = 0;
    ASSERT_EQ(fresh.addAnalysis(0), 1);
    // No save call is needed here, as addAnalysis has written the file itself.
    const std::string file = StateFile();
    const std::uint32_t stamp = 1718014507;
    const std::string head = "MittelwertQ CheckSum 0 = " + std::to_string(stamp ^ 1) +
                             "\r\nMittelwertQ TimeStamp 0 = " + std::to_string(stamp) +
                             "\r\nMittelwertQ Weight 0 = 1\r\nHoAq 0 = 11.2\r\n";
    EXPECT_EQ(file.substr(0, head.size()), head);
    EXPECT_NE(file.find("\r\nArgonConcAq 0 = 0\r\nMittelwertH CheckSum 0 = "), std::string::npos);
    EXPECT_NE(file.find("\r\nHoAh 0 = 11.2\r\n"), std::string::npos);
    // No hour has been carried into the day yet, so the day set has no samples and is left out.
    EXPECT_EQ(file.find("MittelwertD"), std::string::npos);
    std::size_t lines = 0;
    for (char ch : file)
        lines += ch == '\n' ? 1 : 0;
    // Two sets, each with 3 head lines (checksum, time stamp, weight) and 27 values, make 60
    // lines.
    EXPECT_EQ(lines, 2u * (3 + 27));
    EXPECT_EQ(fresh.addAnalysis(1), 0); // a stream not in use
}

} // namespace
