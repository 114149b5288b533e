/*
 * Drives the trend page through its combo boxes, mouse clicks, scroll bar and keys, then checks
 * the texts it shows and the state of the model behind its graph. The fixture sets the archive
 * registers first and then builds and shows the page, which starts with no value chosen. A change
 * of category in c1189 drops the value chosen in c1190, so the tests choose the category first.
 * The graph loads its points when it repaints, so the tests grab it before they read points or
 * labels.
 */
#include "views/CDlgTrends.h"

#include "core/time/TimeConversion.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/QtTestApp.h"
#include "tests/views/ViewArchiveFixture.h"
#include "ui/frame/GcFonts.h"
#include "views/CTrendOld.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class CDlgTrendsTest : public ViewArchiveFixture {
protected:
    CDlgTrendsTest()
    {
        // The application object must exist before the first widget is constructed.
        QtTestApp();
        // The registers are set before the page is built, because its value list depends on them:
        // 8002 in the third one becomes the last entry, and the zero in the second adds none.
        SetU16(VarFamily::UserArchivModReg[0], 7000);
        SetU16(VarFamily::UserArchivModReg[1], 0);
        SetU16(VarFamily::UserArchivModReg[2], 8002);
        page = std::make_unique<CDlgTrends>();
        page->resize(640, 216);
        (void)page->OnInitDialog();
        page->UpdateTexts();
        page->show();
    }
    QComboBox* Combo(const char* name) { return page->findChild<QComboBox*>(name); }
    void Choose(const char* name, int index)
    {
        // setCurrentIndex() alone does not emit activated(), which Qt sends only for a user's
        // choice, so the signal is emitted by hand.
        Combo(name)->setCurrentIndex(index);
        emit Combo(name)->activated(index);
    }
    QLabel* Popup() { return page->findChild<QLabel*>("c1141"); }
    TrendModel& Model() { return page->Trend()->Model(); }

    // Held by pointer so that the page can be built after the application and the registers are
    // ready; as a member of the derived class it is destroyed before the base fixture.
    std::unique_ptr<CDlgTrends> page;
};

TEST_F(CDlgTrendsTest, ValueListAndUnits)
{
    EXPECT_EQ(Combo("c1190")->count(), 31);
    EXPECT_EQ(Combo("c1190")->currentIndex(), -1);
    EXPECT_EQ(Combo("c1189")->count(), 7);
    EXPECT_EQ(Combo("c1189")->itemText(6), "verworfen");
    EXPECT_EQ(Combo("c1190")->itemText(30),
              QString::fromStdString(FindVarByNumber(8002)->GetGroupAndName()));
    // Index and item data part here: entry 29 carries 29 but entry 30 carries 31, so code that
    // needs the value's number must take the item data, not the index.
    EXPECT_EQ(Combo("c1190")->itemData(30).toInt(), 31);
    EXPECT_EQ(Combo("c1190")->itemData(29).toInt(), 29);
    struct Case {
        int entry;
        std::uint16_t unitHs;
        const char* unit;
    };
    const Case cases[] = {
        {0, 0, "MJ/m3"}, {1, 1, "kWh/m3"}, {4, 2, "kc/m3"}, {5, 3, "BTU/f3"},
        {2, 0, "kg/m3"}, {3, 0, ""},       {6, 0, ""},      {8, 0, ""},
        {9, 0, "mol%"},  {28, 0, "mol%"},  {30, 0, "mol%"}, // channel 2 names a component
    };
    Choose("c1189", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // The unit setting is written before the entry is chosen, so that the choice picks up the
        // new unit.
        SetU16(Var::UnitHs, c.unitHs);
        Choose("c1190", c.entry);
        EXPECT_EQ(page->findChild<QLabel*>("c1197")->text(), c.unit);
    }
}

TEST_F(CDlgTrendsTest, TapOnTheNewestPointOpensItsPopup)
{
    Append(1, 50, NEWEST_TIME);
    Choose("c1189", 0);
    Choose("c1190", 0);
    EXPECT_EQ(page->findChild<QLabel*>("c1197")->text(), "MJ/m3");
    auto* graph = page->Trend();
    ASSERT_EQ(graph->width(), 624);
    (void)graph->grab(); // a repaint loads the points
    ASSERT_EQ(Model().PointCount(), 50);
    // Point 0 is the newest one and lies one step right of column 20.
    const QPoint newest(20 + Model().Step(), Model().PointY(0));
    QTest::mouseClick(graph, Qt::LeftButton, {}, newest);
    ASSERT_TRUE(Popup()->isVisible());
    EXPECT_EQ(Popup()->text(), QString::fromStdString("Analyse Nr.: 1\nVom: " +
                                                      FormatTime(NEWEST_TIME) + "\nWert: 40.490"));
    const TrendModel::Rect plot = Model().Plot();
    const bool upper = newest.y() < plot.top + plot.Height() / 2;
    // In the upper half of the plot the popup opens below the point, otherwise above it. The click
    // is in graph coordinates and the geometry in those of the popup's parent, so 51 and -28
    // include any offset between the two.
    EXPECT_EQ(Popup()->geometry().topLeft(),
              QPoint(newest.x() + 20, newest.y() + (upper ? 51 : -28)));
    // A tap on the popup passes through to the page, which closes it.
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, Popup()->geometry().center());
    EXPECT_FALSE(Popup()->isVisible());
    EXPECT_EQ(Model().MarkerX(), -1);

    // A category change closes the popup and removes the marker.
    QTest::mouseClick(graph, Qt::LeftButton, {}, newest);
    ASSERT_TRUE(Popup()->isVisible());
    Choose("c1189", 1);
    EXPECT_FALSE(Popup()->isVisible());
    EXPECT_EQ(Model().MarkerX(), -1);
    // The category change also drops the value, so a new one must be chosen before a curve can be
    // expected.
    EXPECT_EQ(Model().ValueIndex(), -1);
}

TEST_F(CDlgTrendsTest, ValueLabelsStandApartInsideTheGraph)
{
    // Values 12.090 down to 11.100, as wide as the labels of a calorific value get.
    Append(1, 100, NEWEST_TIME, [](ArchiveRecord& r, int i) { r.Ho = 11.1f + 0.01f * i; });
    page->Trend()->SetBaseFont(CreateGcFont(15, 700, "MS Shell Dlg"));
    Choose("c1189", 0);
    Choose("c1190", 0);
    auto* graph = page->Trend();
    auto* bar = page->findChild<QScrollBar*>("c1196");
    // The compressions whose band leaves each label its room: labels inside the band, centred on
    // their lines, and outside the band (the page's start).
    for (int pos : {1, 15, 16, 30, 36, 40}) {
        SCOPED_TRACE(pos);
        // Moving the slider in code does not count as letting go of the thumb, so sliderReleased()
        // is emitted to make the page take over the position.
        bar->setSliderPosition(pos);
        emit bar->sliderReleased();
        (void)graph->grab();
        auto labels = graph->ValueLabels();
        ASSERT_EQ(labels.size(), 3u);
        // Sorted from top to bottom, so the test does not depend on the order in which the graph
        // lists its labels; the largest value then comes first.
        std::sort(labels.begin(), labels.end(),
                  [](const auto& a, const auto& b) { return a.box.top() < b.box.top(); });
        EXPECT_EQ(labels[0].text, QString("12.090"));
        EXPECT_EQ(labels[2].text, QString("11.100"));
        // At least a blank between two labels, so they never read as one number.
        const int blank = QFontMetrics(graph->font()).horizontalAdvance(QLatin1Char(' '));
        for (std::size_t i = 0; i < labels.size(); ++i) {
            EXPECT_TRUE(graph->rect().contains(labels[i].box));
            if (i > 0) {
                // QRect::bottom() is the last row inside the box, hence the extra 1: boxes ending
                // at row 19 and starting at row 25 have 25 - 19 - 1 = 5 free rows between them.
                EXPECT_GE(labels[i].box.top() - labels[i - 1].box.bottom() - 1, blank)
                    << labels[i - 1].text.toStdString() << " / " << labels[i].text.toStdString();
            }
        }
    }
}

TEST_F(CDlgTrendsTest, ScrollBarActsOnSingleStepsAndReleasedThumbOnly)
{
    auto* bar = page->findChild<QScrollBar*>("c1196");
    EXPECT_EQ(bar->minimum(), 1);
    EXPECT_EQ(bar->maximum(), 56);
    EXPECT_EQ(Model().ScrollPos(), 36);
    struct Case {
        QAbstractSlider::SliderAction action;
        int pos;
    };
    // The cases build on each other: the position goes from 36 to 37 and back to 36, and stays
    // there for the page step and the jump to the maximum.
    const Case cases[] = {
        {QAbstractSlider::SliderSingleStepAdd, 37},
        {QAbstractSlider::SliderSingleStepSub, 36},
        {QAbstractSlider::SliderPageStepAdd, 36},
        {QAbstractSlider::SliderToMaximum, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        bar->triggerAction(c.action);
        EXPECT_EQ(Model().ScrollPos(), c.pos);
    }
    bar->setSliderPosition(56);
    emit bar->sliderReleased();
    EXPECT_EQ(Model().ScrollPos(), 56);
    EXPECT_FALSE(Model().LabelsShown());
    // A new value starts at 36 again.
    Choose("c1189", 0);
    EXPECT_EQ(Model().ScrollPos(), 36);
    // Model and bar are reset together; otherwise the next single step would start from a stale
    // thumb position.
    EXPECT_EQ(bar->value(), 36);
}

TEST_F(CDlgTrendsTest, EnterAndEscapeLeaveThePageShown)
{
    // Return is the key of the main block and Enter that of the keypad, which Qt reports
    // separately. Escape would reject and hide a plain QDialog.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(page.get(), key);
        EXPECT_TRUE(page->isVisible());
    }
}

} // namespace
