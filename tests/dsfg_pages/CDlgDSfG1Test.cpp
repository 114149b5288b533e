/*
 * Drives the archive page CDlgDSfG1 over a running stack and checks its combos, cell texts, status
 * colours, local times, column widths, scrolling and language change. Tests that need records go
 * through a fixed order: SetChannel and Write prepare the archives, Start opens the stack on them,
 * ShowPage sets the page up, and Choose selects group and stream and rebuilds the columns. Cell
 * contents are then read from page.Model(), which shows the oldest record in row 0, while widths,
 * scrolling and pixels are read from the two lists and a picture of the page. Records added while
 * the stack runs reach the page through DeliverNotice.
 */
#include "dsfg/pages/CDlgDSfG1.h"

#include "core/status/StatusCodes.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeZone.h"
#include "dsfg/pages/DsfgArchiveModel.h"
#include "platform/Clock.h"
#include "tests/dsfg_pages/DsfgPagesFixture.h"
#include "tests/support/TemplateControl.h"
#include "ui/frame/ColorRef.h"

#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>

#include <bit>

namespace {

class ArchivePage : public DsfgPagesFixture {
protected:
    // Hides the base template of the same name, so the call must be qualified: the plain name
    // would find this function, which takes no argument.
    void ShowPage() { DsfgPagesFixture::ShowPage(page); }
    // Shows the group (index) of the stream (index) as the operator chooses them.
    void Choose(int stream, int group)
    {
        QComboBox* groups = TemplateControl<QComboBox>(page, 1165);
        QComboBox* streams = TemplateControl<QComboBox>(page, 1166);
        // A fatal assertion in a helper leaves only the helper. For a group missing from the combo
        // findData gives -1, Choose returns here, and the calling test carries on with the former
        // selection.
        ASSERT_GE(groups->findData(group), 0) << group;
        groups->setCurrentIndex(groups->findData(group));
        streams->setCurrentIndex(stream);
        // In Qt a setCurrentIndex from code does not emit activated, the signal of a choice made
        // by the operator, so the rebuild is asked for directly.
        page.RebuildColumns();
    }
    QString Cell(int row, int column)
    {
        // An invalid QVariant also turns into an empty string here, so a cell without data and a
        // cell with empty text look the same to the tests.
        return page.Model().data(page.Model().index(row, column), Qt::DisplayRole).toString();
    }
    int ColumnOfChannel(int channel)
    {
        // Columns and channels are numbered differently, so the model is asked column by column.
        // The result is -1 when no column shows the channel, which is why callers assert a
        // positive column before they use it.
        for (int c = 0; c < page.Model().columnCount(); ++c)
            if (page.Model().ChannelOfColumn(c) == channel)
                return c;
        return -1;
    }
    // The cell's rectangle in the page.
    QRect CellRect(int row, int column)
    {
        // visualRect answers in the coordinates of the list's viewport. Mapping the corner to the
        // page makes the rectangle fit the picture that page.grab() returns.
        CDSfG1ListCtrl* list = page.ValueList();
        const QRect r = list->visualRect(page.Model().index(row, column));
        return QRect(list->viewport()->mapTo(&page, r.topLeft()), r.size());
    }

    // As a member of the derived fixture the page is built after the base member that sets up the
    // Qt application, and destroyed before it. TearDown stops the stack earlier still, so the page
    // is destroyed with no stack linked.
    CDlgDSfG1 page;
};

TEST_F(ArchivePage, TheGroupComboListsTheListedGroupsByNumberAndName)
{
    // Set before the page is shown, because the combo texts take in the group names. Group index 4
    // is the entry checked further down as "AG 5".
    SetText(*FindVarByName("DSfGNameForAG_4"), "Stundenwerte");
    Start();
    ShowPage();
    QComboBox* groups = TemplateControl<QComboBox>(page, 1165);
    ASSERT_EQ(groups->count(), 12);
    for (int i = 0; i < 12; ++i) {
        // The combo lists the twelve even group indexes from 0 to 22. Entry 2 holds index 4 and
        // reads "AG 5", since the text counts from 1 while the item data keeps the index from 0.
        const int g = 2 * i;
        const QString name =
            QString::fromStdString(GetText(*FindVarByName("DSfGNameForAG_" + std::to_string(g))));
        EXPECT_EQ(groups->itemText(i), QStringLiteral("AG %1: %2").arg(g + 1).arg(name));
        EXPECT_EQ(groups->itemData(i).toInt(), g);
    }
    EXPECT_EQ(groups->itemText(2), QStringLiteral("AG 5: Stundenwerte"));
    QComboBox* streams = TemplateControl<QComboBox>(page, 1166);
    ASSERT_EQ(streams->count(), 4);
    EXPECT_EQ(streams->itemText(1), QStringLiteral("Stream-2"));
}

TEST_F(ArchivePage, ValueTextsFollowTheTypeLetterAndTheEventNumberItsEventText)
{
    const auto channel = [](char type, std::uint32_t value) {
        return DsfgRecordChannel{static_cast<std::uint8_t>(type), 0, value};
    };
    // The event case needs a number that the status table knows. The assertions stop the test
    // before a negative index could reach GetStatusText.
    const int defined = FindStatusByEventNumber(7035);
    ASSERT_GE(defined, 0);
    ASSERT_TRUE(IsStatusDefined(defined));
    // The letter decides how the 32 raw bits are read: -42 is stored as 0xFFFFFFD6 and comes back
    // as "-42" under L, where U would read the same bits as 4294967254. With the event flag the
    // value is a signed event number: zero and above get a "+", below zero a "-", followed by the
    // status text or, for an unknown number, "Dsfg-Fehler" and the number.
    const struct {
        DsfgRecordChannel channel;
        bool event;
        QString text;
    } cases[] = {
        {channel('F', std::bit_cast<std::uint32_t>(12.5f)), false, "12.5"},
        {channel('F', std::bit_cast<std::uint32_t>(1.0e-7f)), false, "1e-07"},
        {channel('L', static_cast<std::uint32_t>(-42)), false, "-42"},
        {channel('U', 0xFFFFFFFFu), false, "4294967295"},
        {channel('X', 0xAB12u), false, "0000ab12"},
        // An invalid value (lower case), no value and an unknown letter are empty.
        {channel('f', std::bit_cast<std::uint32_t>(12.5f)), false, ""},
        {channel('l', 5), false, ""},
        {channel(0, 5), false, ""},
        {channel('Z', 5), false, ""},
        {channel('L', 7035), true, "+" + QString::fromStdString(GetStatusText(defined))},
        {channel('L', 0), true, "+Dsfg-Fehler 0"},
        {channel('L', static_cast<std::uint32_t>(-5)), true, "-Dsfg-Fehler -5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DsfgArchiveModel::ChannelText(c.channel, c.event), c.text)
            << c.channel.type << " " << c.channel.value;
}

TEST_F(ArchivePage, StatusColoursAnInvalidValueAndAnUnreadableArchive)
{
    // Fills the whole group first, because the single calls below overwrite channels 0 to 4.
    // Channel 5 keeps status 0 and serves as the ordinary case. Channel 0 ends up with the value
    // 1, and the fixture adds 0.5 to floats, hence the "1.5" below.
    SetChannels(0, 0, 'F', 0, 10);
    SetChannel(0, 0, 0, 'F', 2, 1);
    SetChannel(0, 0, 1, 'f', 2, 2);
    SetChannel(0, 0, 2, 'F', 1, 3);
    SetChannel(0, 0, 3, 'F', 5, 4);
    SetChannel(0, 0, 4, 'F', 9, 5);
    Write(0, 0, 3);
    Start();
    ShowPage();
    Choose(0, 0);
    ASSERT_EQ(page.Model().rowCount(), 3);

    // Status 2: black text on red, in the picture of the page.
    const int red = ColumnOfChannel(0);
    ASSERT_GT(red, 0);
    EXPECT_EQ(Cell(2, red), QStringLiteral("1.5"));
    const QImage shot = page.grab().toImage();
    const QRect cell = CellRect(2, red);
    // The cell must lie inside the picture, or the pixel checks below would read outside it.
    ASSERT_TRUE(page.rect().contains(cell.center()));
    // Left of the text and right of it (the text is left-aligned).
    EXPECT_EQ(shot.pixelColor(cell.left(), cell.center().y()), QColor(0xFF, 0x3C, 0x3C));
    EXPECT_EQ(shot.pixelColor(cell.right() - 2, cell.center().y()), QColor(0xFF, 0x3C, 0x3C));
    // Antialiased text has few purely black pixels, so dark ones are counted by a threshold. The
    // red background has a lightness of 157, (255 + 60) / 2, and does not count.
    int dark = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            dark += shot.pixelColor(x, y).lightness() < 40 ? 1 : 0;
    EXPECT_GT(dark, 5);

    // An invalid value is an empty cell, still coloured by its status.
    EXPECT_EQ(Cell(2, ColumnOfChannel(1)), QString());
    // A COLORREF keeps blue in its high byte and red in its low one: 0x3C3CFF is red 0xFF, green
    // 0x3C, blue 0x3C, the red found in the picture above. Channel 4 has status 9, which gives no
    // colour.
    const struct {
        int channel;
        QVariant background;
    } colours[] = {
        {1, ColorFromRef(0x3C3CFF)}, {2, ColorFromRef(0xFA7F00)},
        {3, ColorFromRef(0x32FFFF)}, {4, QVariant()},
        {5, ColorFromRef(0x91F591)},
    };
    for (const auto& c : colours) {
        const QModelIndex index = page.Model().index(1, ColumnOfChannel(c.channel));
        EXPECT_EQ(page.Model().data(index, Qt::BackgroundRole), c.background) << c.channel;
        // Black text comes only together with a background colour. Without one the model returns
        // an invalid variant, which leaves the text colour to the view's own palette.
        EXPECT_EQ(page.Model().data(index, Qt::ForegroundRole),
                  c.background.isValid() ? QVariant(QColor(Qt::black)) : QVariant())
            << c.channel;
    }
    // The ordinal column is never coloured.
    EXPECT_FALSE(page.Model().data(page.Model().index(1, 1), Qt::BackgroundRole).isValid());

    // A record the stack cannot read any more: "???" in every cell of its row, no colours.
    Stop();
    // The model keeps its rows after the stack is gone, but the records behind them cannot be
    // read, and that includes the time and ordinal columns. TearDown calls Stop once more, which
    // finds no api to exit.
    for (int c : {0, 1, red})
        EXPECT_EQ(Cell(0, c), QStringLiteral("???")) << c;
    EXPECT_FALSE(page.Model().data(page.Model().index(0, red), Qt::BackgroundRole).isValid());
}

TEST_F(ArchivePage, TheTimeIsTheRecordsLocalTime)
{
    // Summer time in Central Europe: 08:30 UTC is 10:30 on the wall clock.
    ASSERT_GT(SeedTimeZoneRegistry(), 0);
    TimeZoneInfo zone;
    ASSERT_TRUE(ReadTimeZone("W. Europe Standard Time", zone));
    SetActiveTimeZone(zone);
    // The clock counts milliseconds: the day number times 86400, plus 30600 seconds for 08:30, all
    // times 1000.
    FakeClock clock((DaysFromCivil(2026, 7, 1) * 86400 + 8 * 3600 + 30 * 60) * 1000);
    {
        // Write must run under the fake clock, because the record takes its time from it. Stop is
        // called inside the scope too, so the stack is gone before the former clock returns.
        const ScopedClock useClock(clock);
        Write(0, 0, 1);
        Start();
        ShowPage();
        Choose(0, 0);
        EXPECT_EQ(Cell(0, 0), QStringLiteral("10:30:00 01.07.2026"));
        Stop();
    }
    // The active zone outlives the test and SetUp does not reset it, so it is put back here for
    // the tests that follow.
    SetActiveTimeZone(TimeZoneInfo{});
}

TEST_F(ArchivePage, TheEventColumnIsWideAndShowsEventTexts)
{
    const int group = config.eventGroup();
    const int channel = config.eventChannel();
    ASSERT_GE(group, 0);
    // Write stores the fake values as they are at that moment. Changing the value between the two
    // calls gives row 0 the event 7035 and row 1 the event 0.
    SetChannel(0, group, channel, 'L', 0, 7035);
    Write(0, group, 1);
    SetChannel(0, group, channel, 'L', 0, 0);
    Write(0, group, 1);
    Start();
    ShowPage();
    Choose(0, group);
    const int column = ColumnOfChannel(channel);
    ASSERT_EQ(column, page.Model().EventColumn());
    ASSERT_GT(column, 1);
    EXPECT_EQ(page.ValueList()->horizontalHeader()->sectionSize(column), 200);
    EXPECT_EQ(page.ValueList()->horizontalHeader()->sectionSize(1), 60);
    EXPECT_EQ(Cell(0, column),
              "+" + QString::fromStdString(GetStatusText(FindStatusByEventNumber(7035))));
    EXPECT_EQ(Cell(1, column), QStringLiteral("+Dsfg-Fehler 0"));
}

TEST_F(ArchivePage, TheListsFollowANewRecordOnlyWhileTheNewestRowIsInView)
{
    // 30 records and the two added later stay below the limit of 40, so no old record drops out
    // and row n keeps holding ordinal n + 1.
    Write(1, ANALYSIS_GROUP, 30);
    Start();
    ShowPage();
    Choose(1, ANALYSIS_GROUP);
    CDSfG1ListCtrl* time = page.TimeList();
    CDSfG1ListCtrl* values = page.ValueList();
    ASSERT_EQ(page.Model().rowCount(), 30);
    ASSERT_TRUE(time->IsRowVisible(29));
    ASSERT_FALSE(time->IsRowVisible(0));

    // The newest row in view: the lists move on to the new record.
    ASSERT_EQ(api->sendStreamAnalysis(0, 1), 1);
    ASSERT_TRUE(WaitForLast(1, ANALYSIS_GROUP, 31));
    ASSERT_TRUE(DeliverNotice(1, ANALYSIS_GROUP, page));
    ASSERT_EQ(page.Model().rowCount(), 31);
    EXPECT_TRUE(time->IsRowVisible(30));
    EXPECT_TRUE(values->IsRowVisible(30));
    EXPECT_EQ(time->TopRow(), values->TopRow());

    // An older row in view: the lists stay where they are.
    values->verticalScrollBar()->setValue(3);
    ASSERT_EQ(time->TopRow(), 3);
    ASSERT_EQ(api->sendStreamAnalysis(0, 1), 1);
    ASSERT_TRUE(WaitForLast(1, ANALYSIS_GROUP, 32));
    ASSERT_TRUE(DeliverNotice(1, ANALYSIS_GROUP, page));
    ASSERT_EQ(page.Model().rowCount(), 32);
    EXPECT_EQ(values->TopRow(), 3);
    EXPECT_EQ(time->TopRow(), 3);
    EXPECT_FALSE(values->IsRowVisible(31));
}

// Drags the divider at the right edge of a column by dx pixels with the mouse.
void DragDivider(QHeaderView* header, int column, int dx)
{
    const int y = header->height() / 2;
    // The last pixel inside the column, where Qt's header takes a press as a grab of that column's
    // divider. The new width follows from the distance to this point.
    const QPoint from(header->sectionViewportPosition(column) + header->sectionSize(column) - 1, y);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(header->viewport(), from + QPoint(dx / 2, 0));
    QTest::mouseMove(header->viewport(), from + QPoint(dx, 0));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, from + QPoint(dx, 0));
}

TEST_F(ArchivePage, ColumnsKeepTheirLeastWidthAndTheTimeColumnItsWidth)
{
    Write(0, 0, 2);
    Start();
    ShowPage();
    Choose(0, 0);
    QHeaderView* header = page.ValueList()->horizontalHeader();
    ASSERT_EQ(header->sectionSize(2), 80);
    // Proves that DragDivider really reaches the divider. Without it the checks for an unchanged
    // width would also pass on a drag that hit nothing.
    DragDivider(header, 2, 12);
    ASSERT_EQ(header->sectionSize(2), 92) << "the drag itself works";
    // 92 - 70 would leave 22 pixels, so the column stops at its least width of 50.
    DragDivider(header, 2, -70);
    EXPECT_EQ(header->sectionSize(2), 50);
    // Qt lets a double click on a divider fit the column to its contents, a second way to a narrow
    // column. With a width of 50, offset 49 is the divider's pixel.
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {},
                       QPoint(header->sectionViewportPosition(2) + 49, header->height() / 2));
    EXPECT_EQ(header->sectionSize(2), 50);

    QHeaderView* timeHeader = page.TimeList()->horizontalHeader();
    const int width = timeHeader->sectionSize(0);
    EXPECT_GT(width, 100);
    DragDivider(timeHeader, 0, -40);
    EXPECT_EQ(timeHeader->sectionSize(0), width);
}

TEST_F(ArchivePage, ALanguageChangeRenamesTheTimeColumnAtOnce)
{
    Start();
    ShowPage();
    Choose(0, 0);
    QHeaderView* timeHeader = page.TimeList()->horizontalHeader();
    EXPECT_EQ(page.Model().headerData(0, Qt::Horizontal, Qt::DisplayRole), QStringLiteral("Zeit"));
    SetU16(Var::Language, 1);
    page.UpdateTexts();
    // Asked through the header's own model, which shows that the visible time list has the new
    // text and not just page.Model().
    EXPECT_EQ(timeHeader->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole),
              QStringLiteral("Time"));
    EXPECT_EQ(page.Model().headerData(1, Qt::Horizontal, Qt::DisplayRole), QStringLiteral("#"));
}

class LargeArchivePage : public ArchivePage {
protected:
    // SetUp reads the limit through this virtual function. That works because SetUp runs after
    // construction, when the override is in force.
    int CapacityLimit() const override { return 5000; }
};

TEST_F(LargeArchivePage, AGroupOf5000RecordsShowsEveryRecordOldestFirst)
{
    // Three records more than the group holds, so ordinals 1 to 3 drop out. Row r then shows
    // ordinal r + 4: row 0 shows 4 and row 4999 shows 5003.
    Write(0, QUARTER_GROUP, 5003);
    Start();
    ShowPage();
    Choose(0, QUARTER_GROUP);
    ASSERT_EQ(api->getLastOrdinal(0, QUARTER_GROUP), 5003);
    EXPECT_EQ(page.Model().rowCount(), 5000);
    EXPECT_EQ(Cell(0, 1), QStringLiteral("4"));
    EXPECT_EQ(Cell(4999, 1), QStringLiteral("5003"));
    EXPECT_TRUE(page.TimeList()->IsRowVisible(4999));
}

} // namespace
