/*
 * Checks the log page, a window of ten rows onto the parameter log or the event log. Each
 * parameter entry gets its own index plus one as new value, so the texts in that column tell which
 * entries are on show. A test adds entries, reports them through OnLogChanged (0 for the parameter
 * log, 1 for the event log) or scrolls, and compares the column with Entries. The logs live on a
 * temporary device and are opened before the page is set up.
 */
#include "ui/pages/CDlgLog.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "results/CEventLog.h"
#include "results/CParamLog.h"
#include "results/Logs.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempDevice.h"

#include <QComboBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <string>

namespace {

class LogPage : public testing::Test {
protected:
    void SetUp() override
    {
        SetU16(Var::Language, 0);
        OpenLogs();
        // All entries are logged for this one variable, so the name column can be checked against
        // its descriptor.
        number = Desc(Var::FactorHs).number;
        page.OnInitDialog();
        page.UpdateTexts();
        page.resize(640, 216);
    }
    void TearDown() override { CloseLogs(); }
    void AddParams(int n)
    {
        for (int i = 0; i < n; ++i) {
            // Taken from the log and not from the loop, so the numbering continues over several
            // calls: after 100 entries the next one has the new value 101.
            const int k = TheParamLog().Count();
            // A failure here leaves only this helper; the calling test goes on.
            ASSERT_TRUE(TheParamLog().Add(number, std::to_string(k), std::to_string(k + 1)));
        }
    }
    // The new-value column of every row: entry k shows k + 1.
    std::vector<std::string> NewValues()
    {
        std::vector<std::string> texts;
        for (int r = 0; r < page.List()->rowCount(); ++r)
            texts.push_back(page.List()->item(r, 3)->text().toStdString());
        return texts;
    }
    // Builds the expected column: count entries from index first, then empty rows. Entries(92, 8)
    // is "93" to "100" and two empty texts. The count must not exceed the rows.
    static std::vector<std::string> Entries(int first, int count, int rows = 10)
    {
        std::vector<std::string> texts(rows);
        for (int k = 0; k < count; ++k)
            texts[k] = std::to_string(first + k + 1);
        return texts;
    }
    void Click(int id) { page.findChild<QPushButton*>(QStringLiteral("c%1").arg(id))->click(); }

    // Declared first so that the Qt application exists before the page.
    struct AppFirst {
        AppFirst() { QtTestApp(); }
    } app;
    TempDevice dev;
    FakeClock clock{1'797'328'800'000};
    ScopedClock clockGuard{clock};
    std::uint16_t number = 0;
    CDlgLog page;
};

TEST_F(LogPage, HundredEntriesOnTenRowsPageByTopAndBottom)
{
    AddParams(100);
    page.show();
    ASSERT_EQ(page.Rows(), 10);
    // Every row fits fully.
    EXPECT_GE(page.List()->viewport()->height(), page.Rows() * page.List()->rowHeight(0));
    // One more than the number of entries. The end position is this less the page: 101 - 9 = 92.
    EXPECT_EQ(page.ScrollInfo().maximum, 101);
    EXPECT_EQ(page.ScrollInfo().page, 9);
    EXPECT_EQ(page.ScrollInfo().position, 92);
    // Rows 0..7 show entries 92..99; the last two rows stay empty.
    EXPECT_EQ(NewValues(), Entries(92, 8));
    EXPECT_EQ(page.List()->item(0, 1)->text().toStdString(), Desc(Var::FactorHs).name);
    EXPECT_EQ(page.List()->item(0, 0)->text(), "10:00:00 15.12.2026");
    EXPECT_EQ(page.List()->item(0, 3)->textAlignment() & Qt::AlignRight, Qt::AlignRight);
    EXPECT_EQ(page.ScrollBar()->value(), 92);

    Click(1144);
    EXPECT_EQ(page.findChild<QPushButton*>("c1144")->text(), "Oben");
    // Nine entries on ten rows: a page fills only nine, so the last row stays empty at the top of
    // the log as well.
    EXPECT_EQ(NewValues(), Entries(0, 9));
    EXPECT_EQ(page.ScrollBar()->value(), 0);
    Click(1145);
    EXPECT_EQ(NewValues(), Entries(92, 8));
}

TEST_F(LogPage, ScrollBarRefillsOnlyWhenAnActionEnds)
{
    AddParams(100);
    page.show();
    QScrollBar* bar = page.ScrollBar();
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    // One page back: 92 - 9 = 83.
    EXPECT_EQ(page.ScrollInfo().position, 83);
    EXPECT_EQ(NewValues(), Entries(83, 9));
    EXPECT_EQ(bar->value(), 83);
    // Dragging the thumb moves only the bar; the release fills the page.
    bar->setSliderDown(true);
    // The slider is held down, so the rows still show the entries from 83 on, while the bar is
    // already at 10.
    bar->setSliderPosition(10);
    EXPECT_EQ(NewValues(), Entries(83, 9));
    bar->setSliderDown(false);
    EXPECT_EQ(page.ScrollInfo().position, 10);
    EXPECT_EQ(NewValues(), Entries(10, 9));
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(NewValues(), Entries(11, 9));
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    // The far end is 92 again and not the maximum of 101, because the position stops one page
    // before it.
    EXPECT_EQ(NewValues(), Entries(92, 8));
}

TEST_F(LogPage, FollowsTheEndOnlyWhileShowingIt)
{
    // Empty: every row empty; the first entry appears in row 0.
    page.show();
    // An empty log still has its ten rows, with empty texts.
    EXPECT_EQ(NewValues(), Entries(0, 0));
    AddParams(1);
    page.OnLogChanged(0);
    EXPECT_EQ(NewValues(), Entries(0, 1));

    AddParams(99);
    page.OnLogChanged(0);
    // The page was showing the end, so it moves along with the 99 new entries.
    EXPECT_EQ(NewValues(), Entries(92, 8));
    AddParams(1);
    page.OnLogChanged(0);
    // 101 entries: 101 + 1 - 9 = 93.
    EXPECT_EQ(NewValues(), Entries(93, 8));
    // A change of the other log leaves the page alone.
    ASSERT_TRUE(TheEventLog().Add("Tür offen"));
    // Not reported as a change of the parameter log, so a page that refilled on the wrong log
    // would give itself away by moving to 94.
    AddParams(1);
    page.OnLogChanged(1);
    EXPECT_EQ(NewValues(), Entries(93, 8));

    // Scrolled back by the operator: new entries do not move it, until it is shown again.
    page.Scroll(LOG_LINE_UP);
    page.Scroll(LOG_END_SCROLL);
    // One line back from 93. Nine entries are now visible, including the last two that were added.
    EXPECT_EQ(NewValues(), Entries(92, 9));
    AddParams(1);
    page.OnLogChanged(0);
    // Index 101 is the end of the page's view no longer: once the operator has scrolled back,
    // reading must not be disturbed by new entries.
    EXPECT_EQ(NewValues(), Entries(92, 9));
    page.hide();
    page.show();
    // Showing the page jumps to the end again: 103 entries give 103 + 1 - 9 = 95.
    EXPECT_EQ(NewValues(), Entries(95, 8));

    // A hidden page is left alone; a cleared log re-reads it.
    page.hide();
    AddParams(1);
    page.OnLogChanged(0);
    EXPECT_EQ(NewValues(), Entries(95, 8));
    ASSERT_TRUE(TheParamLog().Clear());
    page.OnLogChanged(0);
    // The page is still hidden here, so clearing is the one change it takes over even then.
    EXPECT_EQ(NewValues(), Entries(0, 0));
}

TEST_F(LogPage, ChoosingEventsShowsTheEndOfTheEventLog)
{
    // A different number of entries than in the event log, so a position computed from the wrong
    // log does not match.
    AddParams(20);
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(TheEventLog().Add("Ereignis " + std::to_string(i)));
    page.show();
    QComboBox* choice = page.findChild<QComboBox*>("c1142");
    ASSERT_EQ(choice->count(), 2);
    EXPECT_EQ(choice->itemText(1), "Ereignisse");
    choice->setCurrentIndex(1);
    // Setting the index in code does not emit activated, which Qt reserves for a choice by the
    // user, so the test emits it.
    emit choice->activated(1);
    ASSERT_EQ(page.List()->columnCount(), 2);
    EXPECT_EQ(page.List()->horizontalHeaderItem(1)->text(), "Ereignis");
    // Read from the log instead of assuming 30, so other events in it do no harm.
    const int count = TheEventLog().Count();
    EXPECT_EQ(page.ScrollInfo().position, count + 1 - 9);
    // The position is count - 8, so row 7 shows the last entry and row 8 is already past the end.
    EXPECT_EQ(page.List()->item(7, 1)->text(), "Ereignis 29");
    EXPECT_EQ(page.List()->item(8, 1)->text(), "");
    // The language switch keeps the choice.
    SetU16(Var::Language, 1);
    page.UpdateTexts();
    EXPECT_EQ(choice->currentIndex(), 1);
    EXPECT_EQ(page.List()->horizontalHeaderItem(1)->text(), "Event");
    EXPECT_EQ(page.findChild<QPushButton*>("c1145")->text(), "Bottom");
}

} // namespace
