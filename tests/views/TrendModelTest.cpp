/*
 * Pins how a trend graph turns archive records into points, band labels, a marker and a popup,
 * working in pixel coordinates without a window. Most tests append records to a stream's archive,
 * let Loaded choose category and value and call Load, and then read the points back or tap on
 * them. Load fixes the points to draw, while a tap reads its record from the archive again, so the
 * two can differ when records arrive in between. Point indexes start at 0 with the newest record,
 * whereas the point number of a tap starts at 1.
 */
#include "views/TrendModel.h"

#include "core/time/TimeConversion.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "results/CArchiveLock.h"
#include "tests/views/ViewArchiveFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

namespace {

// A graph of 624 x 164 px: the plot spans 20..620 (600 px, step 6) and 4..143.
constexpr int WIDTH = 624;
constexpr int HEIGHT = 164;
const TrendModel::Rect PLOT = TrendModel::PlotRect(WIDTH, HEIGHT);

// Adds a ready loaded model to the archive fixture. Category c shows the archive of stream c + 1,
// so a test that appends to stream 1 loads category 0.
class TrendModelTest : public ViewArchiveFixture {
protected:
    // Category 0 (stream 1), value index, loaded.
    TrendModel Loaded(int valueIndex, int category = 0)
    {
        TrendModel m;
        // Category and value index come before Load, which picks the archive and the record field
        // by them.
        m.SetCategory(category);
        m.SetValueIndex(valueIndex);
        m.Load(PLOT);
        return m;
    }
};

TEST(TrendModelValues, RoundingAndValueTable)
{
    // RecordValue takes the record, the factor and the variable number as arguments, so this test
    // needs no archive. Indexes 9 to 28 are the components and 29 onwards the user channels, which
    // puts Conc[19] at 28 and User[2] at 31.
    ArchiveRecord r;
    r.Ho = 36.0f;
    r.Wo = 54.0f;
    r.Rhon = 0.8f;
    r.Hu = 3.6f;
    r.Wu = 7.2f;
    r.Zn = std::numeric_limits<float>::quiet_NaN();
    r.Conc[19] = 1.5f;
    r.User[2] = 12.5f;
    r.UserReg[2] = 7000;
    struct Case {
        const char* name;
        int index;
        float factorHs;
        std::uint16_t current;
        double expected;
    };
    // The quotients are formed in float and only then widened, because the comparison below is
    // exact and a division in double would give other last digits. A user channel counts only if
    // the number stored in the record equals the current one: 7000 against 7002 reads 0.
    const Case cases[] = {
        {"Ho divided by 3.6", 0, 3.6f, 0, static_cast<double>(36.0f / 3.6f)},
        {"Wo divided by 3.6", 1, 3.6f, 0, static_cast<double>(54.0f / 3.6f)},
        {"Rhon never divided", 2, 3.6f, 0, static_cast<double>(0.8f)},
        {"Hu divided", 4, 3.6f, 0, static_cast<double>(3.6f / 3.6f)},
        {"Wu divided", 5, 3.6f, 0, static_cast<double>(7.2f / 3.6f)},
        {"FactorHs 0 does not divide", 0, 0.0f, 0, 36.0},
        {"not finite reads 0", 6, 1.0f, 0, 0.0},
        {"last component", 28, 1.0f, 0, 1.5},
        {"user channel with its variable", 31, 1.0f, 7000, 12.5},
        {"user channel of another variable", 31, 1.0f, 7002, 0.0},
        {"index past the table", 49, 1.0f, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrendModel::RecordValue(r, c.index, c.factorHs, c.current), c.expected);
    }

    struct RoundCase {
        double v;
        int decimals;
        double expected;
    };
    // Half a unit below zero gives 0 here, where std::round would give -1. An infinite value also
    // becomes 0.
    const RoundCase rounds[] = {{1.2344, 3, 1.234},   {1.2346, 3, 1.235}, {-1.2346, 3, -1.235},
                                {0.61236, 4, 0.6124}, {-0.5, 0, 0.0},     {HUGE_VAL, 3, 0.0}};
    for (const RoundCase& c : rounds) {
        SCOPED_TRACE(c.v);
        EXPECT_DOUBLE_EQ(TrendModel::Round(c.v, c.decimals), c.expected);
    }
    EXPECT_EQ(TrendModel::DecimalsOf(2), 3); // Rhon: 3 here, against 4 on the data page
    EXPECT_EQ(TrendModel::DecimalsOf(3), 4);
    EXPECT_EQ(TrendModel::DecimalsOf(6), 6);
}

TEST_F(TrendModelTest, BandMarginsByScrollPosition)
{
    // Ho rises from 40 to 49, so point 0 holds the largest value and point 9 the smallest.
    Append(1, 10, NEWEST_TIME, [](ArchiveRecord& r, int i) { r.Ho = 40.0f + float(i); });
    struct Case {
        int pos, margin;
        bool labels;
    };
    // With the plot at 4..143, a margin of 70 puts the upper line at 74 and the lower at 73, and
    // the labels still show. A margin of 75 gives 79 and 68, and they are gone.
    const Case cases[] = {{1, 5, true}, {36, 50, true}, {55, 70, true}, {56, 75, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        TrendModel m = Loaded(0);
        m.SetScrollPos(c.pos);
        // Loads a second time, so that the checks see a load made at this scroll position.
        m.Load(PLOT);
        EXPECT_EQ(m.YMaxPx(), PLOT.top + c.margin);
        EXPECT_EQ(m.YMinPx(), PLOT.bottom - c.margin);
        // The difference is negative as long as the upper line is above the lower one, and the
        // integer division cuts towards zero. For margin 5 the lines are 138 and 9, and the middle
        // is 138 - 64 = 74.
        EXPECT_EQ(m.YMidPx(), m.YMinPx() + (m.YMaxPx() - m.YMinPx()) / 2);
        EXPECT_EQ(m.LabelsShown(), c.labels);
        // The newest (largest) value lies on the upper line, the oldest on the lower one.
        EXPECT_EQ(m.PointY(0), m.YMaxPx());
        EXPECT_EQ(m.PointY(9), m.YMinPx());
    }
}

TEST_F(TrendModelTest, ThirtySevenRecordsGiveThirtySevenPoints)
{
    Append(1, 37, NEWEST_TIME);
    TrendModel m = Loaded(0);
    ASSERT_TRUE(m.HasData());
    EXPECT_EQ(m.PointCount(), 37);
    // At 6 px a step the 600 px plot has room for 100 points. The newest point is one step in from
    // the left edge, not on it, so 37 points reach 222 px.
    EXPECT_EQ(m.Step(), 6);
    EXPECT_EQ(PLOT.left + m.Step() * 1, PLOT.left + 6);
    EXPECT_EQ(PLOT.left + m.Step() * m.PointCount(), PLOT.left + 222);
    // Point 0 is the newest record.
    EXPECT_DOUBLE_EQ(m.Value(0), TrendModel::Round(40.0f + 0.01f * 36, 3));
}

TEST_F(TrendModelTest, BandFromThePointsThemselves)
{
    struct Case {
        const char* name;
        float a, b;
        bool flat;
        double min, mid, max;
        const char* midLabel;
    };
    // The band comes from the rounded values: 1.2344 and 1.2346 become 1.234 and 1.235. Their
    // middle, 1.2345, stays unrounded and only its label is cut to three decimals.
    const Case cases[] = {
        {"rounded before the band", 1.2344f, 1.2346f, false, 1.234, 1.2345, 1.235, "1.234"},
        {"all equal", 2.5f, 2.5f, true, 2.5, 2.5, 2.5, "2.500"},
        {"negative values", -20.0f, -10.0f, false, -20.0, -15.0, -10.0, "-15.000"},
        {"zero and negative", 0.0f, -4.0f, false, -4.0, -2.0, 0.0, "-2.000"},
        {"above a million", 2000000.0f, 3000000.0f, false, 2e6, 2.5e6, 3e6, "2500000.000"},
    };
    int stream = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(stream, 7);
        // Each case has a stream to itself, so no record of an earlier case widens its band. Value
        // a is the older record and b the newest.
        Append(stream, 2, NEWEST_TIME, [&](ArchiveRecord& r, int i) { r.Ho = i == 0 ? c.a : c.b; });
        TrendModel m = Loaded(0, stream - 1);
        ++stream;
        ASSERT_TRUE(m.HasData());
        EXPECT_EQ(m.Flat(), c.flat);
        EXPECT_DOUBLE_EQ(m.MinValue(), c.min);
        EXPECT_DOUBLE_EQ(m.MidValue(), c.mid);
        EXPECT_DOUBLE_EQ(m.MaxValue(), c.max);
        EXPECT_EQ(m.LabelText(m.MidValue()), c.midLabel);
        // Equal values leave no range to scale by, so the points go on the middle line.
        if (c.flat)
            EXPECT_EQ(m.PointY(0), m.YMidPx());
        else
            EXPECT_NE(m.PointY(0), m.PointY(1));
    }
}

TEST_F(TrendModelTest, TapPlacesMarkerAndPopupFromOneRecord)
{
    Append(1, 100, NEWEST_TIME, [](ArchiveRecord& r, int i) {
        // Newest points high, oldest low: the left half of the plot is its upper half.
        r.Ho = 36.0f + 0.036f * static_cast<float>(i);
    });
    // Divides Ho down to 10.00 for the oldest record and 10.99 for the newest, 0.01 apart.
    SetF32(Var::FactorHs, 3.6f);
    TrendModel m = Loaded(0);
    ASSERT_EQ(m.PointCount(), 100);
    struct Case {
        const char* name;
        int x; // tap column relative to the plot's left edge
        bool shown;
        int point;
    };
    // The column is divided by the step and rounded: 8 / 6 gives point 1, 597 / 6 = 99.5 gives
    // point 100, and 2 / 6 gives 0, which is no point.
    const Case cases[] = {
        {"newest point", 6, true, 1},     {"rounds to the nearest", 8, true, 1},
        {"left edge", 2, false, 0},       {"right half", 540, true, 90},
        {"oldest point", 597, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The height of the tap only has to lie in the plot; the marker takes its height from the
        // value of the point.
        const int y = PLOT.top + 10;
        TrendModel::Tap tap = m.TapAt(PLOT.left + c.x, y);
        EXPECT_TRUE(tap.inPlot);
        EXPECT_EQ(tap.shown, c.shown);
        if (!c.shown) {
            // The model is shared by all cases, so this also shows that a tap without a point
            // removes the marker left by the case before.
            EXPECT_EQ(m.MarkerX(), -1);
            continue;
        }
        EXPECT_EQ(tap.point, c.point);
        EXPECT_EQ(tap.markerX, PLOT.left + 6 * c.point);
        EXPECT_EQ(tap.markerY, m.PointY(c.point - 1));
        // The popup opens towards the middle of the plot. A marker at x 26 gets it at 46..226, and
        // one at 620 at 430..610, which leaves 10 px between popup and marker.
        const bool left = tap.markerX < PLOT.left + PLOT.Width() / 2;
        const bool upper = tap.markerY < PLOT.top + PLOT.Height() / 2;
        EXPECT_EQ(tap.popup.left, left ? tap.markerX + 20 : tap.markerX - 190);
        EXPECT_EQ(tap.popup.top, upper ? tap.markerY + 51 : tap.markerY - 28);
        EXPECT_EQ(tap.popup.right - tap.popup.left, 180);
        EXPECT_EQ(tap.popup.bottom - tap.popup.top, 47);
    }
    // Both placements of each axis occur in the table above.
    TrendModel::Tap newest = m.TapAt(PLOT.left + 6, PLOT.top + 10);
    EXPECT_EQ(newest.popup.left, newest.markerX + 20);
    EXPECT_EQ(newest.popup.top, newest.markerY + 51);
    TrendModel::Tap oldest = m.TapAt(PLOT.left + 600 - 3, PLOT.top + 10);
    EXPECT_EQ(oldest.popup.left, oldest.markerX - 190);
    EXPECT_EQ(oldest.popup.top, oldest.markerY - 28);
    // The newest record: Ho 39.564 / 3.6, its own time.
    EXPECT_EQ(newest.text, "Analyse Nr.: 1\nVom: " + FormatTime(NEWEST_TIME) + "\nWert: 10.990");
    // Holds the time text against a literal, since the popup check above builds its expectation
    // with the same function.
    EXPECT_EQ(FormatTime(NEWEST_TIME), "00:30:00 02.03.2024");
    // Outside the plot nothing happens; a tap on the popup closes it.
    EXPECT_FALSE(m.TapAt(PLOT.left - 1, PLOT.top + 10).inPlot);
    // The marker of the oldest point is still there after the tap outside.
    EXPECT_EQ(m.MarkerX(), oldest.markerX);
    EXPECT_FALSE(m.PopupTap(oldest.popup.left - 1, oldest.popup.top));
    // The right and bottom edges belong to the popup, while one pixel left of it does not. Closing
    // sets the marker and the popup rectangle back to -1.
    EXPECT_TRUE(m.PopupTap(oldest.popup.right, oldest.popup.bottom));
    EXPECT_EQ(m.MarkerX(), -1);
    EXPECT_EQ(m.PopupRect().left, -1);
}

TEST_F(TrendModelTest, PopupTakesValueAndTimeFromTheRecordItReads)
{
    Append(1, 3, NEWEST_TIME);
    TrendModel m = Loaded(0);
    // A new analysis arrives after the load: point 1 is now the new record, value and time both.
    Append(1, 1, NEWEST_TIME + 600, [](ArchiveRecord& r, int) { r.Ho = 50.0f; });
    // The model still holds three points, with 40.02 as the newest, so only a fresh read of the
    // archive can give 50.
    TrendModel::Tap tap = m.TapAt(PLOT.left + 6, PLOT.top + 10);
    ASSERT_TRUE(tap.shown);
    EXPECT_EQ(tap.text, "Analyse Nr.: 1\nVom: " + FormatTime(NEWEST_TIME + 600) + "\nWert: 50.000");
    // And the next repaint shows it.
    m.Load(PLOT);
    EXPECT_EQ(m.PointCount(), 4);
    EXPECT_DOUBLE_EQ(m.Value(0), 50.0);
}

TEST_F(TrendModelTest, NoDataStates)
{
    struct Case {
        const char* name;
        int category, index;
        std::uint16_t stored, setting;
        bool hasData, suitable;
    };
    // Category 1 is the empty archive because the records go to stream 1. Suitable turns false
    // only for a variable that exists but cannot be drawn as a curve, a text or a choice; a
    // missing or unknown number is merely no data.
    const Case cases[] = {
        {"no category", -1, 0, 0, 0, false, true},
        {"no value", 0, -1, 0, 0, false, true},
        {"empty archive", 1, 0, 0, 0, false, true},
        {"user channel without variable", 0, 29, 0, 0, false, true},
        {"user channel of an unknown number", 0, 29, 65000, 65000, false, true},
        {"user channel of a text variable", 0, 29, 5820, 5820, false, false},
        {"user channel of a choice", 0, 29, 1031, 1031, false, false},
        {"user channel of a float", 0, 29, 7000, 7000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The archives are closed before their folder is deleted and opened again with the
        // fixture's capacities, so each case starts empty.
        CloseAllArchives();
        std::filesystem::remove_all(dev.Map(ARCHIVE_FOLDER));
        OpenAllArchives(ArchiveCapacities{{300, 20, 10, 5}, 4});
        Append(1, 2, NEWEST_TIME, [&](ArchiveRecord& r, int) {
            r.UserReg[0] = c.stored;
            r.User[0] = -3.25f;
        });
        // The setting has to match the number stored in the records, or the channel would read 0
        // instead of -3.25.
        SetU16(VarFamily::UserArchivModReg[0], c.setting);
        TrendModel m = Loaded(c.index, c.category);
        EXPECT_EQ(m.HasData(), c.hasData);
        EXPECT_EQ(m.Suitable(), c.suitable);
        if (c.hasData) {
            EXPECT_TRUE(m.IsUserChannel());
            EXPECT_DOUBLE_EQ(m.Value(0), -3.25);
            // A user channel is labelled in the format of its own variable, not with the fixed
            // decimals of the table.
            EXPECT_EQ(m.LabelText(m.MidValue()), FindVarByNumber(7000)->FormatFloat(-3.25f));
        }
    }
}

TEST_F(TrendModelTest, UnreadableNewestRecordShowsNoData)
{
    Append(1, 5, NEWEST_TIME);
    // Cut the file inside its first record: every read fails, the header in memory still counts 5.
    std::filesystem::resize_file(GetArchive(ARCHIVE_ALL, 1)->GetPath(), 30);
    // A record count above zero is not enough for a curve; the records must also be readable.
    TrendModel m = Loaded(0);
    EXPECT_FALSE(m.HasData());
    EXPECT_EQ(m.PointCount(), 0);
    EXPECT_FALSE(m.TapAt(PLOT.left + 6, PLOT.top + 10).shown);
}

// The analysis path appends while the page repaints and taps: every point and popup belongs to
// one whole record.
TEST_F(TrendModelTest, LoadsWhileAnotherThreadAppends)
{
    // Gives the first Load something to draw before the thread has appended anything, with the
    // same Ho the thread writes.
    Append(1, 5, NEWEST_TIME, [](ArchiveRecord& r, int) { r.Ho = 10.0f; });
    // The destructor stops and joins the thread on leaving the test, also after a failed
    // assertion, and so before the fixture closes the archives.
    BackgroundAppender writer(1, 1);
    TrendModel m;
    m.SetCategory(0);
    m.SetValueIndex(0);
    for (int i = 0; i < 200; ++i) {
        m.Load(PLOT);
        ASSERT_TRUE(m.HasData());
        // Every record holds Ho 10, so a value from a torn or foreign record would break the flat
        // line.
        ASSERT_TRUE(m.Flat());
        ASSERT_DOUBLE_EQ(m.Value(0), 10.0);
        TrendModel::Tap tap = m.TapAt(PLOT.left + 6, PLOT.top + 10);
        ASSERT_NE(tap.text.find("Wert: 10.000"), std::string::npos);
    }
}

} // namespace
