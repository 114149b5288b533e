// The takeover of a finished run's peak table into the run's peak tables: the split into named
// and unnamed peaks, their alignment onto the name table, and the analyser's counts clamped.
#include "analysis/control/CAnalysisController.h"
#include "analysis/link/AnalyserImage.h"
#include "analysis/runs/RunPeakTables.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One channel's peak table and name table.
struct ChannelTable {
    int numberPeak = 0;
    int numberNamedPeak = 0;
    std::vector<int> named;    // NamedPeak flag per peak; area 10 x (n + 1), RT (n + 1) / 60 min
    std::vector<float> starts; // PeakStart per name slot
};

AnalyserImage Image(const ChannelTable& table, int channel = 0)
{
    AnalyserImage image;
    image.numberPeak[channel] = table.numberPeak;
    image.numberNamedPeak[channel] = table.numberNamedPeak;
    for (std::size_t n = 0; n < table.named.size(); ++n) {
        image.namedPeak[channel][n] = table.named[n];
        image.peakArea[channel][n] = 10.0f * static_cast<float>(n + 1);
        image.peakRt[channel][n] = static_cast<float>(n + 1) / 60.0f;
    }
    for (std::size_t s = 0; s < table.starts.size(); ++s)
        image.peakStart[channel][s] = table.starts[s];
    return image;
}

struct TakeoverCase {
    const char* what;
    ChannelTable table;
    int peakCount, namedCount, unnamedCount, gapCount;
    std::vector<float> alignedArea; // the first slots; the rest must be 0
};

TEST(PeakTakeover, SplitAlignmentAndClampsPerChannel)
{
    const std::vector<float> thirty(30, 1.0f);
    const std::vector<int> thirtyNamed(30, 1);
    std::vector<float> aligned30;
    for (int n = 1; n <= 30; ++n)
        aligned30.push_back(10.0f * n);
    const TakeoverCase cases[] = {
        {"A, gap, B", {2, 2, {1, 1}, {1.0f, 0.0f, 2.0f}}, 3, 3, 0, 1, {10, 0, 20}},
        {"named and unnamed interleaved", {4, 2, {0, 1, 0, 1}, {1.0f, 1.0f}}, 4, 2, 2, 0, {20, 40}},
        {"31 peaks: the first 30 only", {31, 30, thirtyNamed, thirty}, 30, 30, 0, 0, aligned30},
        {"negative counts take nothing", {-3, -1, {1, 1}, {1.0f, 1.0f}}, 0, 0, 0, 0, {}},
        // The analyser announces more named peaks than its table flags: the walk still covers
        // the announced slots, those beyond the split stay empty instead of reading past it, and
        // a gap after the split's last named peak counts.
        {"trailing gap after the split's named peaks",
         {2, 3, {1, 1}, {1.0f, 1.0f, 0.0f, 1.0f}},
         3,
         3,
         0,
         1,
         {10, 20, 0, 0}},
        {"named count above the split, name table shorter",
         {1, 5, {1}, {1.0f, 1.0f, 1.0f}},
         28,
         28,
         0,
         27,
         {10, 0, 0}},
        {"named count beyond 30", {2, 1000, {1, 1}, thirty}, 2, 2, 0, 0, {10, 20, 0}},
        {"every slot a gap", {2, 2, {1, 1}, {}}, 32, 30, 0, 30, {}},
    };
    for (const TakeoverCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (int channel = 0; channel < 3; ++channel) {
            RunPeakTables peaks;
            peaks.alignedArea[channel][29] = 99.0f; // zeroed by the takeover
            TakeOverPeakTables(Image(c.table, channel), peaks);
            EXPECT_EQ(peaks.peakCount[channel], c.peakCount);
            EXPECT_EQ(peaks.namedCount[channel], c.namedCount);
            EXPECT_EQ(peaks.unnamedCount[channel], c.unnamedCount);
            EXPECT_EQ(peaks.gapCount[channel], c.gapCount);
            for (int s = 0; s < 30; ++s) {
                float want = s < static_cast<int>(c.alignedArea.size()) ? c.alignedArea[s] : 0.0f;
                EXPECT_FLOAT_EQ(peaks.alignedArea[channel][s], want) << "slot " << s + 1;
            }
            for (int other = 0; other < 3; ++other) {
                if (other != channel) {
                    EXPECT_EQ(peaks.peakCount[other], 0);
                }
            }
        }
    }
}

TEST(PeakTakeover, RetentionTimesInSecondsAndTablesCopied)
{
    AnalyserImage image = Image({3, 1, {0, 1, 0}, {0.0f, 4.5f}});
    image.peakName[0][1] = {u'C', u'1'};
    image.peakEnd[0][1] = 5.5f;
    image.peakStart[0][25] = 7.0f; // beyond what the analyser announced: copied, not aligned
    RunPeakTables peaks;
    TakeOverPeakTables(image, peaks);
    EXPECT_FLOAT_EQ(peaks.namedRt[0][0], 2.0f);
    EXPECT_FLOAT_EQ(peaks.namedArea[0][0], 20.0f);
    EXPECT_FLOAT_EQ(peaks.unnamedRt[0][0], 1.0f);
    EXPECT_FLOAT_EQ(peaks.unnamedRt[0][1], 3.0f);
    EXPECT_FLOAT_EQ(peaks.unnamedArea[0][1], 30.0f);
    // Slot 1 is a gap, slot 2 takes the named peak.
    EXPECT_FLOAT_EQ(peaks.alignedRt[0][0], 0.0f);
    EXPECT_FLOAT_EQ(peaks.alignedRt[0][1], 2.0f);
    EXPECT_EQ(peaks.nameCopy[0][1][0], u'C');
    EXPECT_FLOAT_EQ(peaks.startCopy[0][1], 4.5f);
    EXPECT_FLOAT_EQ(peaks.startCopy[0][25], 7.0f);
    EXPECT_FLOAT_EQ(peaks.endCopy[0][1], 5.5f);
    EXPECT_FLOAT_EQ(peaks.alignedArea[0][25], 0.0f);
}

TEST(PeakFilePath, ReplacesTheFileNamesExtensionOnly)
{
    const struct {
        const char* chromatogram;
        const char* peaks;
    } cases[] = {
        {"\\SDCard\\Data\\ChromFlush\\F_20261215023000.dat",
         "\\SDCard\\Data\\ChromFlush\\F_20261215023000.pks"},
        {"/var/lib/gc.d/SDCard/Data/ChromFlush/F_1.dat",
         "/var/lib/gc.d/SDCard/Data/ChromFlush/F_1.pks"},
        {"\\SDCard\\gc.d\\F_1", "\\SDCard\\gc.d\\F_1.pks"},
        {"F_1.tar.dat", "F_1.tar.pks"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PeakFilePath(c.chromatogram), c.peaks) << c.chromatogram;
}

} // namespace
