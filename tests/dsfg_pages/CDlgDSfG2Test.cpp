/*
 * Checks the page CDlgDSfG2, which shows the last ordinal of each archive group and stream in a
 * table and clears groups through two buttons. Rows are group indexes, columns 0 and 1 hold number
 * and name, and columns 2 to 5 stand for streams 0 to 3. The buttons follow Var::FrontkeyStatus
 * when the page's timer runs, so tests either call OnTimer or let the event loop run. A clear is
 * carried out by the stack after the click: tests wait for the last ordinal to fall to 0, then
 * deliver the notice that makes the pages update.
 */
#include "dsfg/pages/CDlgDSfG2.h"

#include "dsfg/pages/CDlgDSfG1.h"
#include "dsfg/pages/DsfgArchiveModel.h"
#include "tests/dsfg_pages/DsfgPagesFixture.h"
#include "tests/support/TemplateControl.h"

#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>

#include <span>

namespace {

class ClearPage : public DsfgPagesFixture {
protected:
    void ShowPage() { DsfgPagesFixture::ShowPage(page); }
    QTableWidget* List() { return TemplateControl<QTableWidget>(page, 1005); }
    // Control ids belong to one page: 1166 is the group combo here but the stream combo on
    // CDlgDSfG1.
    QComboBox* Groups() { return TemplateControl<QComboBox>(page, 1166); }
    QComboBox* Streams() { return TemplateControl<QComboBox>(page, 1168); }
    QPushButton* Clear() { return TemplateControl<QPushButton>(page, 1167); }
    QPushButton* ClearAll() { return TemplateControl<QPushButton>(page, 1169); }
    QStringList Cells()
    {
        // Collects the table row by row, so the cell (row, column) ends up at row * 6 + column.
        // QTableWidget::item returns null for a cell without an item, so this relies on the page
        // having filled the whole table.
        QStringList cells;
        for (int row = 0; row < List()->rowCount(); ++row)
            for (int column = 0; column < List()->columnCount(); ++column)
                cells << List()->item(row, column)->text();
        return cells;
    }
    void ClickCell(int row, int column)
    {
        // The rectangle is in viewport coordinates, so the click goes to the viewport as well. The
        // row has to be scrolled into view for the click to land on it.
        const QRect r = List()->visualItemRect(List()->item(row, column));
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Lets the page's timer run until both buttons are enabled or disabled.
    bool ButtonsBecome(bool enabled)
    {
        QElapsedTimer timer;
        timer.start();
        // Goes on until both buttons agree with the wanted state, so one button lagging behind is
        // noticed. qWait runs the event loop, which the page's timer needs to fire; a plain sleep
        // would hold it up until the deadline.
        while (Clear()->isEnabled() != enabled || ClearAll()->isEnabled() != enabled) {
            if (timer.elapsed() > WAIT_DEADLINE.count())
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    CDlgDSfG2 page;
};

TEST_F(ClearPage, TheButtonsFollowTheCalibrationLockEverySecond)
{
    Start();
    ShowPage();
    EXPECT_FALSE(Clear()->isEnabled());
    EXPECT_FALSE(ClearAll()->isEnabled());
    // SetUp left this at 0, which is why both buttons start disabled.
    SetU16(Var::FrontkeyStatus, 1);
    EXPECT_TRUE(ButtonsBecome(true));
    SetU16(Var::FrontkeyStatus, 0);
    EXPECT_TRUE(ButtonsBecome(false));
    EXPECT_EQ(Clear()->text(), QStringLiteral("Löschen"));
    EXPECT_EQ(ClearAll()->text(), QStringLiteral("Alle Löschen"));
}

TEST_F(ClearPage, AButtonLeftEnabledAfterTheLockClosedClearsNothing)
{
    Write(0, 0, 3);
    Write(0, ANALYSIS_GROUP, 3);
    Start();
    ShowPage();
    SetU16(Var::FrontkeyStatus, 1);
    // Called directly so that the buttons are enabled now. The lock then closes with no further
    // tick, which leaves the buttons enabled while clearing is no longer allowed; the click itself
    // has to check the lock.
    page.OnTimer();
    SetU16(Var::FrontkeyStatus, 0);
    ASSERT_TRUE(Clear()->isEnabled());
    QTest::mouseClick(Clear(), Qt::LeftButton);
    QTest::mouseClick(ClearAll(), Qt::LeftButton);

    // A clear requested after those clicks is done after anything they would have requested.
    SetU16(Var::FrontkeyStatus, 1);
    // All 25 groups are listed on this page, so the combo's index is the group index. The archive
    // page lists fewer and needs findData.
    Groups()->setCurrentIndex(ANALYSIS_GROUP);
    QTest::mouseClick(Clear(), Qt::LeftButton);
    ASSERT_TRUE(WaitForLast(0, ANALYSIS_GROUP, 0));
    // Group 0 still holds its three records, so neither of the two clicks under the closed lock
    // cleared it.
    EXPECT_EQ(api->getLastOrdinal(0, 0), 3);
}

TEST_F(ClearPage, AClickOnACellChoosesItsGroupAndStream)
{
    Start();
    ShowPage();
    ASSERT_EQ(Groups()->count(), 25);
    // Row 4 is group index 4, shown as "AG 5", and column 3 less the two leading columns is stream
    // index 1, shown as "Stream-2".
    ClickCell(4, 3);
    EXPECT_EQ(Groups()->currentData().toInt(), 4);
    EXPECT_TRUE(Groups()->currentText().startsWith(QStringLiteral("AG 5: ")));
    EXPECT_EQ(Streams()->currentText(), QStringLiteral("Stream-2"));
    // The number and name columns choose nothing.
    ClickCell(7, 1);
    EXPECT_EQ(Groups()->currentIndex(), 4);
}

TEST_F(ClearPage, ClearingAGroupChangesOnlyItsCellAndEmptiesTheArchivePage)
{
    // Gives the streams different record counts, 3 to 6 in the day group and 7 to 10 in group 0,
    // so a cell that shows the wrong stream or group is noticed.
    for (int s = 0; s < 4; ++s) {
        SetChannels(s, DAY_GROUP, 'F', 0, 1000);
        Write(s, DAY_GROUP, 3 + s);
        Write(s, 0, 7 + s);
    }
    Start();
    CDlgDSfG1 archive;
    DsfgPagesFixture::ShowPage(archive);
    QComboBox* archiveGroups = TemplateControl<QComboBox>(archive, 1165);
    archiveGroups->setCurrentIndex(archiveGroups->findData(DAY_GROUP));
    TemplateControl<QComboBox>(archive, 1166)->setCurrentIndex(1);
    archive.RebuildColumns();
    ASSERT_EQ(archive.Model().rowCount(), 4);
    const QModelIndex first = archive.Model().index(0, DsfgArchiveModel::FIRST_CHANNEL_COLUMN);
    const QString before = archive.Model().data(first, Qt::DisplayRole).toString();
    EXPECT_EQ(before, QStringLiteral("1000.5"));

    ShowPage();
    EXPECT_EQ(List()->item(DAY_GROUP, 3)->text(), QStringLiteral("4"));
    EXPECT_EQ(List()->item(0, 5)->text(), QStringLiteral("10"));
    // A copy of the whole table before the clear. Comparing it afterwards with one entry changed
    // shows that no other cell moved.
    const QStringList cells = Cells();
    SetU16(Var::FrontkeyStatus, 1);
    page.OnTimer();
    // The click chooses group and stream for the Clear button.
    ClickCell(DAY_GROUP, 3);
    QTest::mouseClick(Clear(), Qt::LeftButton);
    ASSERT_TRUE(WaitForLast(1, DAY_GROUP, 0));
    // Both pages go into one call, because DeliverNotice takes the collected notices out of the
    // bridge. A second call would wait for a new notice.
    ASSERT_TRUE(DeliverNotice(1, DAY_GROUP, page, archive));

    QStringList expected = cells;
    // Day group 6 and column 3 give entry 6 * 6 + 3 = 39 of the list.
    expected[DAY_GROUP * 6 + 3] = QStringLiteral("0");
    EXPECT_EQ(Cells(), expected);
    EXPECT_EQ(archive.Model().rowCount(), 0);

    // The group's first new record has the old first ordinal; the page shows the new one.
    ASSERT_EQ(api->sendArchiveTrigger(0, 1, DSFG_KIND_DAY), 1);
    ASSERT_TRUE(WaitForLast(1, DAY_GROUP, 1));
    ASSERT_TRUE(DeliverNotice(1, DAY_GROUP, page, archive));
    ASSERT_EQ(archive.Model().rowCount(), 1);
    std::uint8_t bytes[DSFG_RECORD_SIZE];
    // Reads the record straight from the stack and formats it as the page does, because its values
    // come from the stack's own parts and not from the fake values.
    ASSERT_EQ(api->readRecord(1, DAY_GROUP, 1, bytes), 1);
    DsfgArchiveRecord record;
    ByteReader in{std::span<const std::uint8_t>(bytes)};
    record.Decode(in);
    const int channel = archive.Model().ChannelOfColumn(DsfgArchiveModel::FIRST_CHANNEL_COLUMN);
    const QString now = DsfgArchiveModel::ChannelText(record.channels[channel], false);
    // If old and new text were equal, a page still showing the cleared record would pass the next
    // check.
    ASSERT_NE(now, before);
    EXPECT_EQ(archive.Model().data(first, Qt::DisplayRole).toString(), now);
    EXPECT_EQ(List()->item(DAY_GROUP, 3)->text(), QStringLiteral("1"));
}

TEST_F(ClearPage, HighOrdinalsAreDrawnYellowAndRed)
{
    // The limits are sharp: 9000 is plain, 9001 to 9999 yellow, and 10000 red. As COLORREF,
    // 0x3232E6 is red 0xE6, green 0x32, blue 0x32.
    const struct {
        std::int64_t ordinal;
        std::optional<COLORREF> colour;
    } cases[] = {
        {9000, std::nullopt}, {9001, 0x00FFFF},  {9500, 0x00FFFF},
        {9999, 0x00FFFF},     {10000, 0x3232E6}, {-1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDlgDSfG2::OrdinalColour(c.ordinal), c.colour) << c.ordinal;

    // The capacity limit of 40 bounds the stored records but not the ordinals, which go on
    // counting up to 9500 here.
    Write(0, 0, 9500);
    Write(0, ANALYSIS_GROUP, 10000);
    Write(0, DAY_GROUP, 9000);
    Start();
    ShowPage();
    const struct {
        int group;
        QColor text;
    } cells[] = {
        {0, QColor(0xFF, 0xFF, 0x00)},
        {ANALYSIS_GROUP, QColor(0xE6, 0x32, 0x32)},
        {DAY_GROUP, List()->palette().color(QPalette::Text)},
    };
    const QImage shot = List()->viewport()->grab().toImage();
    for (const auto& c : cells) {
        const QRect r = List()->visualItemRect(List()->item(c.group, 2));
        int found = 0;
        // Looks for the exact text colour. Antialiased edges mix it with the background, so a few
        // pure pixels are enough.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                found += shot.pixelColor(x, y) == c.text ? 1 : 0;
        EXPECT_GT(found, 3) << c.group;
    }
}

TEST_F(ClearPage, TheStreamColumnsAreNamedWhenThePageIsShown)
{
    Start();
    // Takes the steps of ShowPage one at a time, so that the headers can be read before show(),
    // when the stream names are still empty.
    page.OnInitDialog();
    page.UpdateTexts();
    QAbstractItemModel* model = List()->horizontalHeader()->model();
    const QStringList before = {"#", "AG Name", "", "", "", ""};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), before[c]) << c;
    page.resize(640, 216);
    page.show();
    EXPECT_EQ(model->headerData(5, Qt::Horizontal).toString(), QStringLiteral("Stream-4"));
}

TEST_F(ClearPage, ColumnWidthsAreFixed)
{
    Start();
    ShowPage();
    QHeaderView* header = List()->horizontalHeader();
    // The room inside the frame less a vertical scroll bar. 40 + 160 pixels go to number and name,
    // and the four streams share the rest in whole pixels: a w of 602 would give 100 each and
    // leave 2 over.
    const int w = List()->width() - 2 * List()->frameWidth() -
                  List()->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int widths[] = {40, 160, (w - 200) / 4, (w - 200) / 4, (w - 200) / 4, (w - 200) / 4};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(header->sectionSize(c), widths[c]) << c;
    // Tries the divider of the number, the name and one stream column. Each drag of 30 pixels must
    // leave the width as it was.
    for (int c : {0, 1, 3}) {
        const QPoint divider(header->sectionViewportPosition(c) + header->sectionSize(c) - 1,
                             header->height() / 2);
        QTest::mousePress(header->viewport(), Qt::LeftButton, {}, divider);
        QTest::mouseMove(header->viewport(), divider + QPoint(15, 0));
        QTest::mouseMove(header->viewport(), divider + QPoint(30, 0));
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, divider + QPoint(30, 0));
        EXPECT_EQ(header->sectionSize(c), widths[c]) << c;
    }
    EXPECT_EQ(header->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("AG Name"));
    EXPECT_EQ(header->model()->headerData(3, Qt::Horizontal).toString(),
              QStringLiteral("Stream-2"));
}

} // namespace
