/*
 * Checks how the chromatogram page decides which run to show and when to load it. Tests write run
 * files to a temporary device and announce them with SetChromFile; depending on the chosen stream
 * and the zoom, the page loads the run at once, remembers it for a later choice, or waits until
 * the zoom is undone. Results are read from the labels, the curve boxes and the graph. Combo items
 * are the stream number plus one, with item 0 following whatever stream comes in.
 */
#include "views/CDlgGrafik.h"

#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/results/ChromFixtures.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempDevice.h"
#include "views/CVarianChromGrafik.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string RunPath(const char* fileName)
{
    // The folder is the same for every run, even for those named 240201. The page still shows
    // 01.02.2024 for them, so the date comes from the file name.
    return std::string("\\SDCard\\Data\\Chrom\\20240131\\") + fileName;
}

// Channel 1 rises from 0 to 1000, channels 2 and 3 are flat; 120 s each.
std::array<std::vector<std::int32_t>, 3> Samples(std::size_t n2 = 12000)
{
    // 12000 samples in 120 s make 100 per second. Only the first and last samples reach 0 and
    // 1000; all between are 750, which keeps the curve apart from those at 500 and 250. With n2 =
    // 0 channel 2 is empty.
    std::vector<std::int32_t> c1(12000, 750);
    c1.front() = 0;
    c1.back() = 1000;
    return {c1, std::vector<std::int32_t>(n2, 500), std::vector<std::int32_t>(12000, 250)};
}

// Members are destroyed in reverse order, so the widget goes before the temporary device holding
// its files, and the application goes last.
struct Page {
    QApplication& app = QtPointerTestApp(); // before any widget
    TempDevice dev;
    CDlgGrafik page;

    Page()
    {
        // The language is a global variable, so it is set here for the German texts that most
        // tests expect.
        SetU16(Var::Language, 0);
        page.resize(641, 216);
        (void)page.OnInitDialog();
    }
    // Stores a run (and, with a peak name, its peak file) and returns its device path.
    std::string Put(const char* fileName, const char16_t* peakName = nullptr,
                    std::size_t n2 = 12000)
    {
        // Only files are written here. The page learns of the run when the returned path is passed
        // to SetChromFile.
        const std::string path = RunPath(fileName);
        EXPECT_TRUE(PutRunFile(dev.Map(path), BuildChromFile(Samples(n2))));
        if (peakName) {
            EXPECT_TRUE(PutRunFile(dev.Map(PeakFilePathOf(path)),
                                   BuildPeakFile({{0, 0, 10.0f, 20.0f, peakName}})));
        }
        return path;
    }
    static std::string PeakFilePathOf(const std::string& path)
    {
        // Swaps the last three characters, so the path has to end in a three-letter extension:
        // "00_240131120000.dat" becomes "00_240131120000.pks".
        return path.substr(0, path.size() - 3) + "pks";
    }
    void Show()
    {
        page.show();
        // Mouse events and visibility checks need a window that is really on screen, so this waits
        // for it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
    }
    template <class W> W* Control(int id) const
    {
        return page.findChild<W*>(QStringLiteral("c%1").arg(id));
    }
    QString Text(int id) const { return Control<QLabel>(id)->text(); }
    // Joins stream, date and time in that order; three empty labels give "||".
    QString Run() const { return Text(1088) + "|" + Text(1090) + "|" + Text(1089); }
    QComboBox* Combo() const { return Control<QComboBox>(1003); }
    QPushButton* Undo() const { return Control<QPushButton>(1023); }
    // The user picks combo item `item`.
    void Choose(int item)
    {
        // Moving the index alone does not count as a choice for the page; the activated signal
        // does.
        Combo()->setCurrentIndex(item);
        emit Combo()->activated(item);
    }
    // Drags a rectangle across the graph. Each call adds one zoom level, and each level takes its
    // own undo.
    void Zoom()
    {
        CVarianChromGrafik* g = page.Graph();
        QTest::mousePress(g, Qt::LeftButton, {}, QPoint(100, 20));
        QTest::mouseMove(g, QPoint(300, 150));
        QTest::mouseRelease(g, Qt::LeftButton, {}, QPoint(300, 150));
    }
    std::u16string PeakName() const
    {
        return std::u16string(page.Graph()->Peaks().At(0, 0).Name());
    }
};

} // namespace

TEST(CDlgGrafik, FirstShowingLoadsTheNewestRunWithItsDateTimeAndCurves)
{
    Page p;
    EXPECT_FALSE(p.Undo()->isEnabled());
    p.page.SetChromFile(0, p.Put("00_240131120000.dat"));
    p.Show();
    EXPECT_EQ(p.Combo()->currentIndex(), 0);
    EXPECT_EQ(p.Run(), "Stream-1|31.01.2024|12:00:00");
    // 1706702400 is 31.01.2024 12:00:00 in UTC, so the time in the file name is taken without a
    // zone shift.
    EXPECT_EQ(p.page.FileTime(), 1706702400);
    EXPECT_FALSE(p.Undo()->isEnabled());
    EXPECT_EQ(p.Undo()->text(), QString::fromUtf8("Zoom rückg."));
    const int boxes[] = {1031, 1033, 1034};
    for (int k = 0; k < 3; ++k) {
        auto* box = p.Control<QCheckBox>(boxes[k]);
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(box->isChecked());
        EXPECT_EQ(box->text(), QStringLiteral("Kurve %1").arg(k + 1));
    }
    // The three curves on the graph, in their colours.
    QImage img = p.page.Graph()->grab().toImage();
    // Scans column 300 from top to bottom for an exact match with each curve colour and stops at
    // the first hit.
    for (const QColor& c : CVarianChromGrafik::CURVE_COLOURS) {
        bool found = false;
        for (int y = 0; y < img.height() && !found; ++y)
            found = img.pixelColor(300, y) == c;
        EXPECT_TRUE(found) << c.name().toStdString();
    }
}

TEST(CDlgGrafik, NewRunReloadsWhenFollowingOrShowingItsStream)
{
    struct Case {
        const char* name;
        int chosenItem; // 0 follow, 1 Stream-1, 7 discarded
        int stream;     // of the new run
        const char* file;
        bool reloads;
        const char* label;
    } cases[] = {
        {"follow, stream 3", 0, 2, "02_240201083000.dat", true, "Stream-3"},
        {"follow, discarded run", 0, 6, "06_240201083000.dat", true, "verworfen"},
        {"stream 1 chosen, stream 1 run", 1, 0, "00_240201083000.dat", true, "Stream-1"},
        {"stream 1 chosen, stream 3 run", 1, 2, "02_240201083000.dat", false, ""},
        {"discarded chosen, discarded run", 7, 6, "06_240201083000.dat", true, "verworfen"},
        {"stream out of range", 0, 7, "07_240201083000.dat", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page p;
        // Runs for streams 0 and 6 are stored before the page is shown, so every choice in the
        // table has something on display to be replaced or kept.
        p.page.SetChromFile(0, p.Put("00_240131120000.dat"));
        p.page.SetChromFile(6, p.Put("06_240131120000.dat"));
        // Item 0 becomes -1 for following, and item 7 becomes 6 for discarded runs.
        p.page.SetStream(c.chosenItem - 1);
        p.Show();
        const QString before = p.Run();
        p.page.SetChromFile(c.stream, p.Put(c.file));
        if (c.reloads)
            EXPECT_EQ(p.Run(), QString(c.label) + "|01.02.2024|08:30:00");
        else
            EXPECT_EQ(p.Run(), before);
    }
}

TEST(CDlgGrafik, ARunOfAnotherStreamIsKeptWithItsOwnPeakNames)
{
    Page p;
    p.Show();
    p.Choose(1);
    p.page.SetChromFile(0, p.Put("00_240131120000.dat", u"Methan"));
    EXPECT_EQ(p.PeakName(), u"Methan");
    // Stream 2 is not the chosen one, so its run is only remembered. Picking item 3 below then
    // loads it together with its own peak file.
    p.page.SetChromFile(2, p.Put("02_240131130000.dat", u"Ethan"));
    EXPECT_EQ(p.Run(), "Stream-1|31.01.2024|12:00:00");
    EXPECT_EQ(p.PeakName(), u"Methan");
    p.Choose(3);
    EXPECT_EQ(p.page.ShownStream(), 2);
    EXPECT_EQ(p.Run(), "Stream-3|31.01.2024|13:00:00");
    EXPECT_EQ(p.PeakName(), u"Ethan");
    // A run without a peak file shows no names of the run before.
    p.page.SetChromFile(2, p.Put("02_240131140000.dat"));
    EXPECT_EQ(p.Run(), "Stream-3|31.01.2024|14:00:00");
    EXPECT_EQ(p.PeakName(), u"");
}

TEST(CDlgGrafik, ChoiceWhileZoomedWaitsForTheLastUndo)
{
    Page p;
    p.page.SetChromFile(0, p.Put("00_240131120000.dat"));
    p.page.SetChromFile(1, p.Put("01_240131130000.dat"));
    p.page.SetStream(0);
    p.Show();
    p.Zoom();
    ASSERT_TRUE(p.Undo()->isEnabled());
    // The second level makes sure that one undo is not enough to release the waiting reload.
    p.Zoom();
    p.Choose(2);
    EXPECT_TRUE(p.page.ReloadPending());
    EXPECT_EQ(p.Run(), "Stream-1|31.01.2024|12:00:00");
    // A new run of the stream shown waits as well.
    p.page.SetChromFile(0, p.Put("00_240131140000.dat"));
    EXPECT_EQ(p.Run(), "Stream-1|31.01.2024|12:00:00");

    QTest::mouseClick(p.Undo(), Qt::LeftButton);
    EXPECT_TRUE(p.Undo()->isEnabled());
    // Gives a reload queued too early the chance to run; the labels must still show the old run.
    QApplication::processEvents();
    EXPECT_EQ(p.Run(), "Stream-1|31.01.2024|12:00:00");
    QTest::mouseClick(p.Undo(), Qt::LeftButton);
    EXPECT_FALSE(p.Undo()->isEnabled());
    // The reload runs as a queued call after the undo.
    QTRY_COMPARE(p.Run(), QString("Stream-2|31.01.2024|13:00:00"));
    EXPECT_FALSE(p.page.ReloadPending());
}

TEST(CDlgGrafik, OnlyStrictFileNamesFillTheRunLabels)
{
    struct Case {
        const char* file;
        const char* run; // labels 1088|1090|1089
    } cases[] = {
        {"01_240131120000.dat", "Stream-1|31.01.2024|12:00:00"},
        {"E0_240305143012.dat", "Stream-1|05.03.2024|14:30:12"},
        {"F_20240131120000.dat", "||"},
        {"00_241301120000.dat", "||"},
        {"00_24 131120000.dat", "||"},
        {"00_2401-1120000.dat", "||"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Page p;
        p.page.SetStream(0);
        p.Show();
        // A well-named run is loaded first, so empty labels afterwards prove that the old texts
        // were cleared.
        p.page.SetChromFile(0, p.Put("00_240101000000.dat"));
        p.page.SetChromFile(0, p.Put(c.file));
        EXPECT_EQ(p.Run(), c.run);
        // The curves are drawn whatever the name.
        EXPECT_TRUE(p.page.Graph()->HasData());
    }
    // A run that cannot be loaded empties the labels and the peak name.
    Page p;
    p.page.SetStream(0);
    p.Show();
    p.page.SetChromFile(0, p.Put("00_240101000000.dat"));
    // This path was never written with Put, so there is no file to load.
    p.page.SetChromFile(0, RunPath("00_240102000000.dat"));
    EXPECT_EQ(p.Run(), "||");
    EXPECT_EQ(p.Text(1188), "");
    EXPECT_FALSE(p.page.Graph()->HasData());
}

TEST(CDlgGrafik, CurveBoxesFollowTheChannelsOfEveryLoad)
{
    Page p;
    p.page.SetStream(0);
    p.Show();
    // Without samples in channel 2, its box is hidden and unchecked; the next full run brings it
    // back.
    p.page.SetChromFile(0, p.Put("00_240131120000.dat", nullptr, 0));
    auto* box2 = p.Control<QCheckBox>(1033);
    EXPECT_FALSE(box2->isVisible());
    EXPECT_FALSE(box2->isChecked());

    p.page.SetChromFile(0, p.Put("00_240131130000.dat"));
    auto* box1 = p.Control<QCheckBox>(1031);
    EXPECT_TRUE(box2->isVisible());
    QTest::mouseClick(box1, Qt::LeftButton);
    EXPECT_FALSE(box1->isChecked());
    EXPECT_FALSE(p.page.Graph()->ChannelShown(0));
    // Switching a curve off lasts only until the next load, which checks the box and shows the
    // channel again.
    p.page.SetChromFile(0, p.Put("00_240131140000.dat"));
    EXPECT_TRUE(box1->isChecked());
    EXPECT_TRUE(p.page.Graph()->ChannelShown(0));
}

TEST(CDlgGrafik, StreamChoiceListAndLanguage)
{
    Page p;
    p.Show();
    const char* german[] = {"folgend",  "Stream-1", "Stream-2", "Stream-3",
                            "Stream-4", "Ref.-Gas", "Kal.-Gas", "verworfen"};
    ASSERT_EQ(p.Combo()->count(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(p.Combo()->itemText(i), QString::fromUtf8(german[i]));
        EXPECT_EQ(p.Combo()->itemData(i).toInt(), i - 1);
    }
    EXPECT_EQ(p.page.GetStreamName(5), "Kal.-Gas");
    // Streams run from 0 to 6; 7 lies past the last one and gets the placeholder.
    EXPECT_EQ(p.page.GetStreamName(7), "???");

    // The page's own selection is not a choice: it loads nothing and keeps the stream.
    p.Combo()->setCurrentIndex(3);
    EXPECT_EQ(p.page.ShownStream(), -1);

    SetU16(Var::Language, 1);
    p.page.UpdateTexts();
    // The texts have already been taken over by UpdateTexts, so the global language can go back at
    // once and later tests find German again.
    SetU16(Var::Language, 0);
    // Refilling the list in another language leaves no item selected.
    EXPECT_EQ(p.Combo()->currentIndex(), -1);
    EXPECT_EQ(p.Combo()->itemText(0), "follow");
    EXPECT_EQ(p.Combo()->itemText(7), "discarded");
    EXPECT_EQ(p.Control<QCheckBox>(1031)->text(), "curve 1");
    EXPECT_EQ(p.Undo()->text(), "Undo Zoom");
}
