/*
 * Loads small run files into the chromatogram widget, sends it real mouse events and checks the
 * rendered pixels, the signals and the fonts. Each file is first written below a temporary
 * directory and then loaded by its device path. Pictures come from grabbing the widget, so a new
 * one is taken after each change that should be visible. Signal spies are emptied as their entries
 * are checked, which lets the next count cover just the following step.
 */
#include "views/CVarianChromGrafik.h"

#include "tests/results/ChromFixtures.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempDevice.h"
#include "ui/frame/GcFonts.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

// Device paths as the widget takes them; TempDevice::Map() turns them into the places where the
// tests write the files.
constexpr const char* CHROM = "\\SDCard\\Data\\Chrom\\20240131\\00_240131120000.dat";
constexpr const char* PEAKS = "\\SDCard\\Data\\Chrom\\20240131\\00_240131120000.pks";

// Three flat curves at a quarter, half and three quarters of the signal range (0..1000), which
// the first and last sample of channel 1 span: rows 49, 94 and 139 of a 531 x 204 graph.
std::array<std::vector<std::int32_t>, 3> ThreeLevels()
{
    // The plot spans rows 4 to 185, so 750 of 1000 lies a quarter of the way down: 4 + 181 * 250 /
    // 1000 = 49.25, which is row 49. The two outer samples pull the curve away from that row at
    // the plot's edges only.
    std::vector<std::int32_t> c1(12000, 750);
    c1.front() = 0;
    c1.back() = 1000;
    return {c1, std::vector<std::int32_t>(12000, 500), std::vector<std::int32_t>(12000, 250)};
}

// True when the colour appears in column x within two rows of y.
bool ColourNear(const QImage& img, int x, int y, const QColor& colour)
{
    // Two rows either way absorb rounding and line width. The colour must match exactly, so a
    // blended pixel does not count.
    for (int r = y - 2; r <= y + 2; ++r)
        if (img.pixelColor(x, r) == colour)
            return true;
    return false;
}

// Scans the whole image, so a result of 0 shows that no pixel has the pure colour anywhere, not
// just at the rows where a curve is expected.
int CountColour(const QImage& img, const QColor& colour)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixelColor(x, y) == colour;
    return n;
}

// Members are built in the order of declaration and destroyed in reverse, so the application and
// the device directory are there before the graph and the graph goes before the directory.
struct Shown {
    QApplication& app = QtPointerTestApp(); // before any widget
    TempDevice dev;
    CVarianChromGrafik graph;
    Shown()
    {
        graph.resize(531, 204);
        graph.show();
        // The window must be exposed before mouse events are sent to it. EXPECT is used because
        // gtest's ASSERT macros return from the function and cannot stand in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&graph));
    }
    // The fixed format makes raw pixel values comparable with those of images the tests paint
    // themselves.
    QImage Grab() { return graph.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

} // namespace

TEST(CVarianChromGrafik, DrawsEachChannelInItsColourOnTheListBackground)
{
    Shown s;
    ASSERT_TRUE(PutRunFile(s.dev.Map(CHROM), BuildChromFile(ThreeLevels())));
    ASSERT_TRUE(s.graph.Load(CHROM));
    QImage img = s.Grab();
    // Column 529 lies right of the plot, which ends at column 527, so no curve can cover it.
    EXPECT_EQ(img.pixelColor(529, 100), QColor(0xBB, 0xE0, 0xE3));
    struct Case {
        int slot;
        int row;
        QColor colour;
    } cases[] = {
        {0, 49, QColor("#C80000")},
        {1, 94, QColor("#00C800")},
        {2, 139, QColor("#0000C8")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        for (int x : {40, 200, 500})
            EXPECT_TRUE(ColourNear(img, x, c.row, c.colour)) << "column " << x;
    }
    // A hidden curve is not drawn; the others are.
    s.graph.ShowCurve(1, false);
    img = s.Grab();
    EXPECT_EQ(CountColour(img, QColor("#00C800")), 0);
    // The plot is 507 columns wide and the curve crosses all of it, so more than 500 pixels means
    // that it is drawn over practically the full width.
    EXPECT_GT(CountColour(img, QColor("#C80000")), 500);

    // After a failed load no curve is left on the graph.
    EXPECT_FALSE(s.graph.Load("\\SDCard\\missing.dat"));
    img = s.Grab();
    for (const auto& c : cases)
        EXPECT_EQ(CountColour(img, c.colour), 0);
}

TEST(CVarianChromGrafik, DragZoomsAndUndoPostsTheDueReload)
{
    Shown s;
    ASSERT_TRUE(PutRunFile(s.dev.Map(CHROM), BuildChromFile(ThreeLevels())));
    // The spies are attached before the load, because loading itself reports that undo is off and
    // that the peak name is blank.
    QSignalSpy undo(&s.graph, &CVarianChromGrafik::UndoEnabledChanged);
    QSignalSpy reload(&s.graph, &CVarianChromGrafik::ReloadDue);
    QSignalSpy peak(&s.graph, &CVarianChromGrafik::PeakNameChanged);
    ASSERT_TRUE(s.graph.Load(CHROM));
    ASSERT_EQ(undo.count(), 1);
    EXPECT_FALSE(undo.takeFirst().at(0).toBool());
    ASSERT_EQ(peak.count(), 1);
    EXPECT_EQ(peak.takeFirst().at(0).toString(), QString(" "));

    QTest::mousePress(&s.graph, Qt::LeftButton, {}, QPoint(100, 20));
    QTest::mouseMove(&s.graph, QPoint(300, 150));
    // The rubber band lies over the cached plot while the drag goes on.
    QImage during = s.Grab();
    // Column 100 is the left edge of the band, which runs from row 20 to row 150, so row 100 hits
    // its line.
    EXPECT_EQ(during.pixelColor(100, 100), QColor(Qt::black));
    // The drag covers 200 of 507 columns of a 120 s run, about 47 s. That is well above the ten
    // pixels and the five seconds a zoom needs, so the view changes.
    QTest::mouseRelease(&s.graph, Qt::LeftButton, {}, QPoint(300, 150));
    ASSERT_EQ(undo.count(), 1);
    EXPECT_TRUE(undo.takeFirst().at(0).toBool());
    EXPECT_EQ(s.graph.UndoCount(), 1u);
    EXPECT_NE(s.Grab().pixelColor(100, 100), QColor(Qt::black));

    // Repainting changes nothing: no label, no view, no signal.
    peak.clear();
    for (int i = 0; i < 3; ++i)
        s.graph.repaint();
    EXPECT_EQ(peak.count(), 0);
    EXPECT_EQ(s.graph.UndoCount(), 1u);

    s.graph.UndoZoom();
    ASSERT_EQ(undo.count(), 1);
    EXPECT_FALSE(undo.takeFirst().at(0).toBool());
    // The reload runs later, not inside the undo.
    EXPECT_EQ(reload.count(), 0);
    // wait() runs the event loop until the signal arrives or a second has passed; without it the
    // posted reload would never be delivered here.
    EXPECT_TRUE(reload.wait(1000));
    EXPECT_EQ(reload.count(), 1);
    // Nothing left to undo: no further signal.
    s.graph.UndoZoom();
    // Gives a wrongly posted reload the chance to arrive, as the count would otherwise be
    // unchanged simply because no event had run.
    QApplication::processEvents();
    EXPECT_EQ(reload.count(), 1);
    EXPECT_EQ(undo.count(), 0);
}

TEST(CVarianChromGrafik, TapWithOneCurveNamesThePeak)
{
    Shown s;
    ASSERT_TRUE(PutRunFile(s.dev.Map(CHROM), BuildChromFile(ThreeLevels())));
    ASSERT_TRUE(PutRunFile(s.dev.Map(PEAKS), BuildPeakFile({{0, 0, 10.0f, 20.0f, u"Methan"}})));
    ASSERT_TRUE(s.graph.Load(CHROM));
    ASSERT_TRUE(s.graph.LoadPeakFile(PEAKS));
    QSignalSpy peak(&s.graph, &CVarianChromGrafik::PeakNameChanged);
    // A tap names a peak only while exactly one curve is shown, so channels 2 and 3 are hidden and
    // channel 1 stays.
    s.graph.ShowCurve(1, false);
    s.graph.ShowCurve(2, false);
    // Hiding the curves has already reported blank names; they are dropped so that the count
    // covers the tap alone.
    peak.clear();
    // Column 83 stands for (83 - 20) * 120 / 507 = 14.9 s, inside the peak from 10 to 20 s.
    QTest::mouseClick(&s.graph, Qt::LeftButton, {}, QPoint(83, 100));
    ASSERT_EQ(peak.count(), 1);
    EXPECT_EQ(peak.takeFirst().at(0).toString(), QString("Methan"));
    // A check-box change clears the name.
    s.graph.ShowCurve(2, true);
    ASSERT_EQ(peak.count(), 1);
    EXPECT_EQ(peak.takeFirst().at(0).toString(), QString(" "));
    QTest::mouseClick(&s.graph, Qt::LeftButton, {}, QPoint(83, 100));
    // With two curves shown the tap finds no name, yet the blank is reported again although the
    // name was blank already.
    ASSERT_EQ(peak.count(), 1);
    EXPECT_EQ(peak.takeFirst().at(0).toString(), QString(" "));
}

TEST(CVarianChromGrafik, AxisFontsTakeTheDialogFontsFaceAtCellHeight14)
{
    // The graph is never shown in this test, so the application is enough and no window or device
    // directory is needed.
    QtPointerTestApp();
    CVarianChromGrafik graph;
    struct Case {
        const char* family;
        int pixelSize;
        // The two base fonts differ in face, size and weight, but only the face may carry over: 15
        // px bold and 9 px normal must both give a normal font 12 to 14 px high.
        bool bold;
    } cases[] = {{"DejaVu Sans", 15, true}, {"Liberation Mono", 9, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        QFont base(c.family);
        base.setPixelSize(c.pixelSize);
        base.setBold(c.bold);
        graph.SetBaseFont(base);
        for (const QFont* f : {&graph.TimeFont(), &graph.SignalFont()}) {
            EXPECT_EQ(f->family(), base.family());
            EXPECT_EQ(f->weight(), QFont::Normal);
            int height = QFontMetrics(*f).height();
            EXPECT_LE(height, 14);
            EXPECT_GE(height, 12);
        }
        // The signal labels' cut is narrower.
        EXPECT_LE(QFontMetrics(graph.SignalFont()).horizontalAdvance("50 mV"),
                  QFontMetrics(graph.TimeFont()).horizontalAdvance("50 mV"));
    }
}

TEST(CVarianChromGrafik, TimeLabelsAreDrawnWholeInsideTheGraph)
{
    Shown s;
    s.graph.SetBaseFont(CreateGcFont(15, 700, "MS Shell Dlg"));
    ASSERT_TRUE(PutRunFile(s.dev.Map(CHROM), BuildChromFile(ThreeLevels())));
    ASSERT_TRUE(s.graph.Load(CHROM));
    const QImage img = s.Grab();
    const auto texts = s.graph.TimeAxisTexts();
    // Stops the test here on a wrong count, since the lines below index up to the fifth label.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0].text, QString("0.0"));
    EXPECT_EQ(texts[4].text, QString("120.0 s"));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& t = texts[i];
        SCOPED_TRACE(t.text.toStdString());
        EXPECT_TRUE(s.graph.rect().contains(t.ink)) << t.ink.right() << "," << t.ink.bottom();
        // Strictly less, so neighbouring labels may not share even one column of ink.
        if (i > 0) {
            EXPECT_LT(texts[i - 1].ink.right(), t.ink.left());
        }
        // The label alone, drawn on the background where the graph draws it: every pixel of
        // its glyphs must be on the graph as well.
        QImage alone(img.size(), QImage::Format_RGB32);
        alone.fill(CVarianChromGrafik::BACKGROUND);
        QPainter p(&alone);
        p.setFont(s.graph.TimeFont());
        p.setPen(Qt::black);
        p.drawText(t.baseline, t.text);
        // The painter is ended before the image is read, so that the drawing is complete.
        p.end();
        // Counts the glyph pixels that look different on the graph. Pixels that are plain
        // background in the lone label are skipped, so whatever the graph draws between the glyphs
        // does not matter, while a cut or overpainted glyph does.
        int differing = 0;
        for (int y = t.ink.top(); y <= t.ink.bottom(); ++y)
            for (int x = t.ink.left(); x <= t.ink.right(); ++x)
                differing += alone.pixelColor(x, y) != CVarianChromGrafik::BACKGROUND &&
                             img.pixel(x, y) != alone.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}
