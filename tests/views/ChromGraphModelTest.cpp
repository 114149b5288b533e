#include "views/ChromGraphModel.h"

#include "tests/results/ChromFixtures.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char* CHROM = "\\SDCard\\Data\\Chrom\\20240131\\00_240131120000.dat";
constexpr const char* PEAKS = "\\SDCard\\Data\\Chrom\\20240131\\00_240131120000.pks";
// The graph on the page: 354 x 126 dialog units. Its plot spans columns 20..527, rows 4..185.
constexpr int WIDTH = 531;
constexpr int HEIGHT = 204;

// A channel of n samples rising from low to high.
std::vector<std::int32_t> Rising(int n, std::int32_t low, std::int32_t high)
{
    std::vector<std::int32_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(static_cast<std::int32_t>(
            low + (n > 1 ? (static_cast<std::int64_t>(high) - low) * i / (n - 1) : 0)));
    return v;
}

struct Graph {
    TempDevice dev;
    ChromGraphModel model;

    explicit Graph(const std::array<std::vector<std::int32_t>, 3>& channels, int width = WIDTH)
    {
        EXPECT_TRUE(PutRunFile(dev.Map(CHROM), BuildChromFile(channels)));
        model.SetClientSize(width, HEIGHT);
        EXPECT_TRUE(model.Load(CHROM)) << model.LastError();
    }
    ChromGraphModel::Release Drag(int x0, int y0, int x1, int y1)
    {
        model.Press(x0, y0);
        model.Move((x0 + x1) / 2, (y0 + y1) / 2);
        return model.ReleaseAt(x1, y1);
    }
};

std::vector<std::string> Texts(const std::array<ChromGraphModel::TimeLabel, 5>& labels)
{
    std::vector<std::string> t;
    for (const auto& l : labels)
        t.push_back(l.text);
    return t;
}

} // namespace

TEST(ChromGraphModel, AxisLabelsFollowTheView)
{
    struct Case {
        const char* name;
        std::vector<std::int32_t> samples;
        std::vector<std::string> time;
        const char* top;
        const char* bottom;
    } cases[] = {
        {"120 s run",
         Rising(12000, 0, 5000000),
         {"0.0", "30.0", "60.0", "90.0", "120.0 s"},
         "50 mV",
         "0"},
        {"80 samples",
         Rising(80, -260000, 100000),
         {"0.00", "0.20", "0.40", "0.60", "0.80 s"},
         "1 mV",
         "-3"},
        // A window of exactly one second, and of exactly a tenth, takes the coarser labels.
        {"exactly 1 s",
         Rising(100, 0, 5000000),
         {"0.0", "0.2", "0.5", "0.8", "1.0 s"},
         "50 mV",
         "0"},
        {"exactly 0.1 s",
         Rising(10, 7, 7),
         {"0.00", "0.03", "0.05", "0.08", "0.10 s"},
         "0 mV",
         "0"},
        {"8 samples",
         Rising(8, 7, 7),
         {"0.000", "0.020", "0.040", "0.060", "0.080 s"},
         "0 mV",
         "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Graph g({c.samples, {}, {}});
        EXPECT_EQ(Texts(g.model.TimeLabels()), c.time);
        EXPECT_EQ(g.model.TopLabel(), c.top);
        EXPECT_EQ(g.model.BottomLabel(), c.bottom);
    }
    // Anchors: left edge, three ticks a quarter of the plot apart (truncated), right aligned last.
    Graph g({Rising(12000, 0, 1), {}, {}});
    auto labels = g.model.TimeLabels();
    int xs[] = {20, 146, 272, 398, 524};
    ChromGraphModel::Align aligns[] = {ChromGraphModel::Align::Left, ChromGraphModel::Align::Centre,
                                       ChromGraphModel::Align::Centre,
                                       ChromGraphModel::Align::Centre,
                                       ChromGraphModel::Align::Right};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(labels[k].x, xs[k]) << k;
        EXPECT_EQ(labels[k].align, aligns[k]) << k;
    }
}

// The left edge's time mapped back in single precision is a tiny negative number for about half
// of all widths; the labels never show it.
TEST(ChromGraphModel, TimeLabelsNeverShowNegativeZeroAtAnyWidth)
{
    Graph g({Rising(80, 0, 100), {}, {}});
    for (int width = 100; width <= 1000; ++width) {
        g.model.SetClientSize(width, HEIGHT);
        auto labels = g.model.TimeLabels();
        ASSERT_EQ(labels[0].text, "0.00") << "width " << width;
        ASSERT_EQ(labels[4].text, "0.80 s") << "width " << width;
    }
}

TEST(ChromGraphModel, CurvesStayInsideThePlotForEveryKindOfSignal)
{
    constexpr std::int32_t MIN = -2147483647 - 1;
    constexpr std::int32_t MAX = 2147483647;
    std::vector<std::int32_t> extremes;
    for (int i = 0; i < 3000; ++i)
        extremes.push_back(i % 2 ? MAX : MIN);
    struct Case {
        const char* name;
        std::array<std::vector<std::int32_t>, 3> channels;
        int slot;
        std::size_t points; // pixel columns with a sample
    } cases[] = {
        {"rising", {Rising(12000, 0, 5000000), {}, {}}, 0, 507},
        {"flat", {std::vector<std::int32_t>(12000, 7), {}, {}}, 0, 507},
        {"flat at the largest count", {std::vector<std::int32_t>(500, MAX), {}, {}}, 0, 507},
        {"extremes", {extremes, {}, {}}, 0, 507},
        {"shorter second channel", {Rising(12000, 0, 10), Rising(6000, 10, 0), {}}, 1, 254},
        {"single sample", {{{}, {}, {42}}}, 2, 507},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Graph g(c.channels);
        ASSERT_TRUE(g.model.HasData());
        auto plot = g.model.Plot();
        std::vector<ChromGraphModel::Point> points;
        g.model.Curve(c.slot, points);
        EXPECT_NEAR(static_cast<double>(points.size()), static_cast<double>(c.points), 1.0);
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_GE(points[i].y, plot.top);
            EXPECT_LE(points[i].y, plot.bottom);
            if (i > 0) {
                EXPECT_EQ(points[i].x, points[i - 1].x + 1);
            }
        }
    }
}

TEST(ChromGraphModel, DeepZoomOnExtremeSamplesClampsRows)
{
    std::vector<std::int32_t> samples(40000, 0);
    for (std::size_t i = 0; i < samples.size(); i += 7)
        samples[i] = i % 2 ? 2147483647 : -2147483647 - 1;
    Graph g({samples, {}, {}});
    // A flat band right at the middle, zoomed again and again: the signal range shrinks to a few
    // counts while the extremes stay in view.
    for (int i = 0; i < 12; ++i)
        (void)g.Drag(20, 94, 527, 96);
    EXPECT_LT(static_cast<std::int64_t>(g.model.CurrentView().max) - g.model.CurrentView().min,
              1000);
    std::vector<ChromGraphModel::Point> points;
    g.model.Curve(0, points);
    ASSERT_FALSE(points.empty());
    for (const auto& p : points) {
        EXPECT_GE(p.y, -16384);
        EXPECT_LE(p.y, 16384);
    }
}

TEST(ChromGraphModel, FilesWithoutSamplesShowNoData)
{
    Graph g(std::array<std::vector<std::int32_t>, 3>{});
    EXPECT_TRUE(g.model.Loaded());
    EXPECT_FALSE(g.model.HasData());
    std::vector<ChromGraphModel::Point> points;
    g.model.Curve(0, points);
    EXPECT_TRUE(points.empty());
    // Nothing to zoom in.
    g.Drag(30, 30, 300, 150);
    EXPECT_EQ(g.model.UndoCount(), 0u);
}

TEST(ChromGraphModel, DragsZoomAboveTenPixels)
{
    // A 400-s run: 10 px are 7.9 s, above the minimum span, so only the distance decides.
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
        bool zoomed;
    } cases[] = {
        {"10 px across", 100, 50, 110, 50, false},
        {"10 px across and down", 100, 50, 110, 60, false},
        {"10 px up and back", 110, 60, 100, 50, false},
        {"11 px across", 100, 50, 111, 50, true},
        {"11 px down, 10 across", 100, 50, 110, 61, true},
        {"backwards", 500, 150, 30, 20, true},
        {"beyond the plot", 0, 0, 700, 300, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Graph g({Rising(40000, -1000000, 3000000), {}, {}});
        ChromGraphModel::View before = g.model.CurrentView();
        auto r = g.Drag(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(r.zoomed, c.zoomed);
        EXPECT_EQ(g.model.UndoCount(), c.zoomed ? 1u : 0u);
        if (!c.zoomed) {
            EXPECT_EQ(g.model.CurrentView(), before);
            continue;
        }
        // The rectangle, clamped into the plot, becomes the view.
        auto plot = g.model.Plot();
        auto sampleAt = [&](int x) {
            x = std::clamp(x, plot.left, plot.right);
            return before.x0 + (x - plot.left) * double(before.x1 - before.x0) / plot.Width();
        };
        auto valueAt = [&](int y) {
            y = std::clamp(y, plot.top, plot.bottom);
            return before.max - (y - plot.top) * double(before.max - before.min) / plot.Height();
        };
        const auto& v = g.model.CurrentView();
        EXPECT_NEAR(v.x0, sampleAt(std::min(c.x0, c.x1)), 1.0);
        EXPECT_NEAR(v.x1, sampleAt(std::max(c.x0, c.x1)), 1.0);
        EXPECT_NEAR(v.max, valueAt(std::min(c.y0, c.y1)), 2.0);
        EXPECT_NEAR(v.min, valueAt(std::max(c.y0, c.y1)), 2.0);
        EXPECT_EQ(g.model.UndoZoom(), ChromGraphModel::UndoResult::Emptied);
        EXPECT_EQ(g.model.CurrentView(), before);
    }
}

TEST(ChromGraphModel, ZoomUnderFiveSecondsIsTakenBack)
{
    Graph g({Rising(12000, 0, 1000), {}, {}});
    ASSERT_TRUE(g.Drag(20, 4, 300, 185).zoomed); // 0 .. 66 s
    ChromGraphModel::View zoomed = g.model.CurrentView();
    // 22 px of 66 s are 2.9 s; 40 px are 5.2 s.
    EXPECT_FALSE(g.Drag(100, 20, 122, 150).zoomed);
    EXPECT_EQ(g.model.CurrentView(), zoomed);
    EXPECT_EQ(g.model.UndoCount(), 1u);
    EXPECT_TRUE(g.Drag(100, 20, 140, 150).zoomed);
    EXPECT_EQ(g.model.UndoCount(), 2u);

    // A run shorter than the minimum span is shown whole and cannot be zoomed at all.
    Graph shortRun({Rising(80, 0, 1000), {}, {}});
    EXPECT_FALSE(shortRun.Drag(0, 0, 700, 300).zoomed);
    EXPECT_EQ(shortRun.model.UndoCount(), 0u);

    // At the limit: a run of 507 samples spans the 507 columns of the plot, one sample a column
    // (exact in single precision), so columns 20 to 520 are exactly 5.00 s.
    struct Case {
        const char* name;
        int x1;
        bool zoomed;
    } cases[] = {
        {"exactly 5.00 s", 520, true},
        {"4.99 s", 519, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Graph limit({Rising(507, 0, 1000), {}, {}});
        EXPECT_EQ(limit.Drag(20, 20, c.x1, 150).zoomed, c.zoomed);
        EXPECT_EQ(limit.model.UndoCount(), c.zoomed ? 1u : 0u);
        if (c.zoomed) {
            EXPECT_EQ(limit.model.CurrentView().x1 - limit.model.CurrentView().x0, 500);
        }
    }
}

TEST(ChromGraphModel, UndoKeepsTheLast232Views)
{
    Graph g({Rising(40000, 0, 1000000), {}, {}});
    std::vector<ChromGraphModel::View> views{g.model.CurrentView()};
    // Each drag takes one column off the right: 233 different views, all above five seconds.
    for (int i = 0; i < 233; ++i) {
        ASSERT_TRUE(g.Drag(20, 4, 526, 185).zoomed) << i;
        views.push_back(g.model.CurrentView());
        ASSERT_NE(views.back(), views[views.size() - 2]) << i;
    }
    EXPECT_EQ(g.model.UndoCount(), 232u);
    for (int step = 1; step <= 232; ++step) {
        auto r = g.model.UndoZoom();
        EXPECT_EQ(r, step < 232 ? ChromGraphModel::UndoResult::Stepped
                                : ChromGraphModel::UndoResult::Emptied);
        ASSERT_EQ(g.model.CurrentView(), views[233 - step]) << step;
    }
    // The view before the first zoom is lost.
    EXPECT_EQ(g.model.UndoZoom(), ChromGraphModel::UndoResult::Nothing);
    EXPECT_EQ(g.model.CurrentView(), views[1]);
}

TEST(ChromGraphModel, TapShowsThePeakUnderItWhenOneCurveIsShown)
{
    // 120 s over 507 columns: column x shows (x - 20) * 120 / 507 s.
    Graph g({Rising(12000, 0, 1000), Rising(12000, 0, 1000), Rising(12000, 0, 1000)});
    ASSERT_TRUE(PutRunFile(g.dev.Map(PEAKS), BuildPeakFile({{0, 0, 10.0f, 20.0f, u"Methan"},
                                                            {0, 1, 10.0f, 20.0f, u"Ethan"},
                                                            {1, 0, 117.0f, 118.0f, u"Spät"}})));
    ASSERT_TRUE(g.model.LoadPeakFile(PEAKS));
    struct Case {
        const char* name;
        std::array<bool, 3> shown;
        int x0, y0, x1, y1;
        std::u16string label;
    } cases[] = {
        {"channel 1 alone", {true, false, false}, 83, 100, 83, 100, u"Methan"},
        {"channel 2 alone", {false, true, false}, 83, 100, 85, 108, u"Ethan"},
        {"two curves", {true, true, false}, 83, 100, 83, 100, u" "},
        {"no curve", {false, false, false}, 83, 100, 83, 100, u" "},
        {"between peaks", {true, false, false}, 273, 100, 273, 100, u" "},
        // 496 columns of 507 are 117.4 s: the curve's scale, not a tick-rounded one.
        {"near the right edge", {true, false, false}, 516, 100, 516, 100, u"Spät"},
        {"mainly vertical drag", {true, false, false}, 83, 30, 83, 150, u"Methan"},
        {"wide drag", {true, false, false}, 83, 30, 300, 150, u" "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int s = 0; s < 3; ++s)
            g.model.SetChannelShown(s, c.shown[s]);
        auto r = g.Drag(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(r.peakLabel, c.label);
        while (g.model.UndoZoom() != ChromGraphModel::UndoResult::Nothing) {
        }
    }
}

TEST(ChromGraphModel, LoadResetsViewChannelsAndUndo)
{
    Graph g({Rising(12000, -5, 500), {}, Rising(3000, 100, 900)});
    EXPECT_EQ(g.model.CurrentView(), (ChromGraphModel::View{0, 12000, -5, 900}));
    EXPECT_TRUE(g.model.ChannelShown(0));
    EXPECT_FALSE(g.model.ChannelShown(1));
    EXPECT_TRUE(g.model.ChannelShown(2));
    EXPECT_FALSE(g.model.ChannelShown(3));
    g.model.SetChannelShown(0, false);
    g.model.SetChannelShown(3, true);
    EXPECT_FALSE(g.model.ChannelShown(3));
    ASSERT_TRUE(g.Drag(20, 4, 400, 100).zoomed);

    // A new file: the zoom is gone and every channel with samples is shown again.
    ASSERT_TRUE(
        PutRunFile(g.dev.Map(CHROM), BuildChromFile({Rising(100, 3, 3), Rising(800, 1, 2), {}})));
    ASSERT_TRUE(g.model.Load(CHROM));
    EXPECT_EQ(g.model.UndoCount(), 0u);
    EXPECT_EQ(g.model.CurrentView(), (ChromGraphModel::View{0, 800, 1, 3}));
    EXPECT_EQ(g.model.ShownCount(), 2);

    // A failed load shows nothing; the view keeps its values.
    ASSERT_TRUE(g.Drag(20, 4, 400, 100).zoomed);
    ChromGraphModel::View zoomed = g.model.CurrentView();
    EXPECT_FALSE(g.model.Load("\\SDCard\\Data\\Chrom\\missing.dat"));
    EXPECT_FALSE(g.model.HasData());
    EXPECT_EQ(g.model.ShownCount(), 0);
    EXPECT_EQ(g.model.UndoCount(), 0u);
    EXPECT_EQ(g.model.CurrentView(), zoomed);
}
