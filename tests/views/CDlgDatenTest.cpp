/*
 * Checks the page that shows one set of analysis results at a time: all streams, a single stream
 * or the calibration gas. The tests write values straight into the global variables, select a set
 * through the combo or SetRequestedStream, and call UpdatePageValues to bring the widgets up to
 * date. The requested number is one less than the combo index, with -1 meaning "folgend". The
 * measuring time of a set decides whether its values are shown at all.
 */
#include "views/CDlgDaten.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/QtTestApp.h"
#include "views/ResultListView.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTableWidget>
#include <gtest/gtest.h>

namespace {

class CDlgDatenTest : public ::testing::Test {
protected:
    CDlgDatenTest()
    {
        // The variables are global and keep what an earlier test wrote, so they are reset before
        // the page reads them.
        ResetAllVarsToDefault();
        page.resize(640, 216);
        (void)page.OnInitDialog();
        page.UpdateTexts();
    }
    QComboBox* Combo() { return page.findChild<QComboBox*>("c1003"); }
    QLabel* Label(const char* name) { return page.findChild<QLabel*>(name); }
    QTableWidget* List(const char* name) { return page.findChild<QTableWidget*>(name); }
    QString Cell(const char* list, int row, int column)
    {
        QTableWidgetItem* item = List(list)->item(row, column);
        return item ? item->text() : QString();
    }

    QApplication& app = QtTestApp(); // before the page
    CDlgDaten page;
};

TEST_F(CDlgDatenTest, FollowsUntilAStreamIsChosenAndAgainAfterATabTouch)
{
    // Both sets need a measuring time, since a set without one shows empty value fields.
    SetTime(Var::Messzeit_ALL, 1'765'000'000);
    SetTime(Var::Messzeit_Cal, 1'765'000'000);
    SetF32(Var::Ho_ALL, 41.5f);
    SetF32(Var::Ho_Cal, 38.25f);
    SetF32(VarFamily::Concentration_Cal[1], 4.5f);
    page.show();
    ASSERT_EQ(Combo()->currentIndex(), 0);
    EXPECT_EQ(Combo()->currentText(), "folgend");
    EXPECT_EQ(Combo()->count(), 7);
    EXPECT_EQ(Combo()->itemText(6), "Kal.-Gas");
    EXPECT_TRUE(Cell("c1105", 0, 0).contains("Brennwert"));
    EXPECT_EQ(Cell("c1105", 0, 1), "41.500");
    EXPECT_EQ(Cell("c1105", 0, 2), "MJ/m3");
    EXPECT_EQ(Cell("c1105", 3, 2), " "); // DV
    EXPECT_EQ(Label("c1052")->text(),
              QString::fromStdString(Desc(Var::Messzeit_ALL).FormatValue()));

    // The operator's choice of "Kal.-Gas".
    QSignalSpy activated(Combo(), &QComboBox::activated);
    // The index travels in the signal alone while the combo itself stays where it was; the page
    // turns item 6 into stream 5.
    emit Combo()->activated(6);
    EXPECT_EQ(page.RequestedStream(), 5);
    EXPECT_EQ(Cell("c1105", 0, 1), "38.250");
    EXPECT_EQ(Cell("c1104", 1, 1), "4.500");
    EXPECT_EQ(Label("c1062")->text(),
              QString::fromStdString(Desc(Var::StreamNo_Cal).FormatValue()));

    // The main page asks for stream 2: the selection follows without a user notification.
    activated.clear();
    page.SetRequestedStream(1);
    page.UpdatePageValues();
    // Stream 1 is item 2, because item 0 is "folgend".
    EXPECT_EQ(Combo()->currentIndex(), 2);
    EXPECT_EQ(activated.count(), 0);
    EXPECT_EQ(page.RequestedStream(), 1);

    // A touch on the navigation tabs, and a requested set out of range, read ALL.
    for (int requested : {-1, 9}) {
        page.SetRequestedStream(requested);
        page.UpdatePageValues();
        EXPECT_EQ(Cell("c1105", 0, 1), "41.500");
    }
    page.SetRequestedStream(-1);
    page.UpdatePageValues();
    EXPECT_EQ(Combo()->currentText(), "folgend");
}

TEST_F(CDlgDatenTest, ASetWithoutAnalysisShowsEmptyFieldsNot1970)
{
    // Requested stream 1 is the S2 set. Its value is written without a measuring time, so the cell
    // stays empty while the row name is still shown; once Messzeit_S2 is set, the same 41.5
    // appears.
    SetF32(Var::Ho_S2, 41.5f);
    page.SetRequestedStream(1);
    page.show();
    EXPECT_EQ(Label("c1052")->text(), "");
    EXPECT_EQ(Label("c1062")->text(), "");
    EXPECT_EQ(Cell("c1105", 0, 1), "");
    EXPECT_EQ(Cell("c1104", 1, 1), "");
    EXPECT_TRUE(Cell("c1105", 0, 0).contains("Brennwert"));

    SetTime(Var::Messzeit_S2, 1'765'000'000);
    page.UpdatePageValues();
    EXPECT_EQ(Cell("c1105", 0, 1), "41.500");
    EXPECT_EQ(Label("c1052")->text(), QString::fromStdString(Desc(Var::Messzeit_S2).FormatValue()));
}

TEST_F(CDlgDatenTest, ColoursOfHeaderAndLists)
{
    page.show();
    // Colours are read from a rendered image: the header near its top edge, the list in the lower
    // right corner of its viewport.
    const QImage header = Label("c1052")->grab().toImage();
    EXPECT_EQ(header.pixelColor(header.width() / 2, 2), QColor(0xFF, 0xFF, 0x00));
    QTableWidget* list = List("c1104");
    const QImage cells = list->viewport()->grab().toImage();
    EXPECT_EQ(cells.pixelColor(cells.width() - 2, cells.height() - 2), QColor(0xBB, 0xE0, 0xE3));
}

TEST(ResultListView, ColumnWidths)
{
    struct Case {
        int w, w0, w1, w2;
    };
    // The first two rows fill the width exactly, such as 128 + 87 + 59 = 274. At 120 the last two
    // columns are held at 50, and the sum of 156 exceeds the width.
    const Case cases[] = {{274, 128, 87, 59}, {400, 188, 127, 85}, {120, 56, 50, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        int widths[3];
        ResultListView::ColumnWidths(c.w, widths);
        EXPECT_EQ(widths[0], c.w0);
        EXPECT_EQ(widths[1], c.w1);
        EXPECT_EQ(widths[2], c.w2);
    }
}

} // namespace
