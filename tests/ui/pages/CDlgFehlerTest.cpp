/*
 * Checks the error list page: order, texts and colours of its rows, their reuse between ticks, the
 * Delete button and the column widths. A test raises statuses at a faked time, lets the page pick
 * them up with OnTimer and compares cells and painted pixels. The fixture shows the page, because
 * a hidden one ignores its ticks, and opens the logs that Delete writes to. The column tests need
 * no statuses and build their pages themselves.
 */
#include "ui/pages/CDlgFehler.h"

#include "core/links/ServiceLinks.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "results/CEventLog.h"
#include "results/Logs.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempDevice.h"
#include "ui/frame/DialogUnits.h"
#include "ui/pages/CDlgLog.h"

#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// In seconds; the fake clock takes milliseconds, hence the factor 1000 wherever this is used.
constexpr std::int64_t AT_10_00 = 1'797'328'800; // 15.12.2026 10:00:00 UTC

class FehlerPage : public testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
        SetU16(Var::Language, 0);
        OpenLogs();
        page.OnInitDialog();
        page.resize(640, 216);
        page.show();
    }
    void TearDown() override
    {
        // The status tables are global, so they are cleared for the next test. The logs are closed
        // here, while the temporary device they were opened on still exists.
        ResetStatusTables();
        CloseLogs();
    }
    void RaiseAt(int code, std::int64_t utc)
    {
        // The clock has to be set first, as the list shows the time at which the status was
        // raised.
        clock.Set(utc * 1000);
        SetStatus(code, true, -1);
    }
    QStringList Row(int row)
    {
        QStringList texts;
        for (int c = 0; c < 4; ++c)
            texts << page.List()->item(row, c)->text();
        return texts;
    }
    QColor Pixel(int row)
    {
        // Takes the colour from the painted picture, so it also notices a colour that is stored
        // but not drawn. The point near the row's corner is meant to meet the fill and not the
        // text.
        const QImage image = page.List()->viewport()->grab().toImage();
        return image.pixelColor(3, page.List()->rowViewportPosition(row) + 3);
    }

    // Order matters in this group: application, clock, device and links exist before the page and,
    // as members are destroyed in reverse, outlast it.
    struct AppFirst {
        AppFirst() { QtTestApp(); }
    } app;
    FakeClock clock{AT_10_00 * 1000};
    ScopedClock clockGuard{clock};
    TempDevice dev;
    ScopedLinks links{[](ServiceLinks& l) { l.statusEventLog = WriteStatusToEventLog; }};
    CDlgFehler page;
};

TEST_F(FehlerPage, GoneWarningAboveActiveErrorInTheirColours)
{
    RaiseAt(50, AT_10_00);
    // 300 seconds later, so it reads 10:05:00 and stands above the older error.
    RaiseAt(201, AT_10_00 + 300);
    // A status that has gone stays in the list as inactive and keeps its place and its background.
    SetStatus(201, false, -1);
    page.OnTimer();
    ASSERT_EQ(page.List()->rowCount(), 2);
    EXPECT_EQ(Row(0), (QStringList{"inaktiv", "W-201", "10:05:00 15.12.2026", "Messwerk Timeout"}));
    EXPECT_EQ(Row(1), (QStringList{"aktiv", "A-050", "10:00:00 15.12.2026", "Messwerk Timeout"}));
    // The plain code travels with the row, while the text shows it with a letter and three digits:
    // 50 becomes "A-050".
    EXPECT_EQ(page.List()->item(1, 0)->data(CDlgFehler::CODE_ROLE).toInt(), 50);
    EXPECT_EQ(Pixel(0), QColor(0xFF, 0xFF, 0x00));
    EXPECT_EQ(Pixel(1), QColor(0xFF, 0x00, 0x00));
    EXPECT_EQ(page.List()->item(1, 3)->foreground().color(), QColor(Qt::white));
    // The warning sets no text colour at all and so keeps the default, where the active error asks
    // for white.
    EXPECT_EQ(page.List()->item(0, 3)->data(Qt::ForegroundRole), QVariant());
}

TEST_F(FehlerPage, RowsAreReusedAndUnchangedTextsNotWritten)
{
    RaiseAt(4, AT_10_00);
    RaiseAt(332, AT_10_00 + 1);
    page.OnTimer();
    // Kept to prove later that the row was updated in place: a rebuilt list would hold another
    // item here.
    QTableWidgetItem* first = page.List()->item(0, 1);
    QSignalSpy changes(page.List()->model(), &QAbstractItemModel::dataChanged);
    page.OnTimer();
    EXPECT_EQ(changes.count(), 0);
    // The warning goes: only its row changes, in place, and its colour with it.
    SetStatus(332, false, -1);
    page.OnTimer();
    EXPECT_EQ(page.List()->item(0, 1), first);
    EXPECT_EQ(Row(0)[0], "inaktiv");
    EXPECT_EQ(Pixel(0), QColor(0xFF, 0xFF, 0x00));
    for (const QList<QVariant>& change : changes)
        EXPECT_EQ(change.at(0).value<QModelIndex>().row(), 0);
    // A newer code pushes both down; a hidden page is not refreshed.
    RaiseAt(240, AT_10_00 + 2);
    page.hide();
    page.OnTimer();
    // Still two rows, although a third status was raised before the tick.
    EXPECT_EQ(page.List()->rowCount(), 2);
    page.show();
    page.OnTimer();
    ASSERT_EQ(page.List()->rowCount(), 3);
    EXPECT_EQ(Row(0)[1], "H-240");
    EXPECT_EQ(Pixel(0), QColor(0x83, 0x6F, 0xFF));
}

TEST_F(FehlerPage, DeleteEmptiesTheListAtTheNextTickAndLogsIt)
{
    // With nothing raised Delete changes nothing but the log.
    page.OnTimer();
    EXPECT_EQ(page.List()->rowCount(), 0);
    RaiseAt(4, AT_10_00);
    RaiseAt(332, AT_10_00 + 5);
    page.OnTimer();
    ASSERT_EQ(page.List()->rowCount(), 2);
    // Counted after the raises, because these are linked to the event log as well; only the entry
    // of the Delete is to be counted.
    const int events = TheEventLog().Count();
    EXPECT_EQ(page.findChild<QPushButton*>("c1103")->text(), "Löschen");
    page.findChild<QPushButton*>("c1103")->click();
    page.OnTimer();
    // Both statuses were still active, so Delete removes active errors too, not just those that
    // have gone.
    EXPECT_EQ(page.List()->rowCount(), 0);
    ASSERT_EQ(TheEventLog().Count(), events + 1);
    EventLogEntry entry;
    // Entries count from 0, so the former count is the index of the new one.
    ASSERT_GE(TheEventLog().Read(entry, events), 0);
    EXPECT_EQ(entry.TextUtf8(), "Alle Fehler gelöscht");
}

TEST(ListColumns, ADraggedColumnSnapsBackToFifty)
{
    QtTestApp();
    CDlgFehler fehler;
    fehler.OnInitDialog();
    CDlgLog log;
    log.OnInitDialog();
    log.UpdateTexts();
    // Moves the log off its starting position, so that a column change which resets the scrolling
    // would be noticed.
    log.Scroll(LOG_LINE_UP);
    const LogScrollInfo before = log.ScrollInfo();
    for (QTableWidget* list : {fehler.List(), log.List()}) {
        QHeaderView* header = list->horizontalHeader();
        for (int c = 0; c < list->columnCount(); ++c) {
            // Resizing the section stands for the operator's drag; 20 must not last.
            header->resizeSection(c, 20);
            EXPECT_EQ(header->sectionSize(c), 50)
                << list->parent()->objectName().toStdString() << " column " << c;
        }
    }
    EXPECT_EQ(fehler.List()->columnWidth(2), 50);
    EXPECT_EQ(log.ScrollInfo().position, before.position);
}

TEST(ListColumns, WidthsOfTheErrorList)
{
    QtTestApp();
    SetU16(Var::Language, 1);
    CDlgFehler fehler;
    fehler.OnInitDialog();
    const int client = fehler.List()->width() - 2 * fehler.List()->frameWidth();
    EXPECT_EQ(fehler.List()->width(), DluToPixelsX(369));
    // The three fixed columns take 55 + 55 + 160 = 270 pixels and the error text gets the rest of
    // the width inside the frame.
    const int widths[] = {55, 55, 160, client - 270};
    QStringList captions;
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(fehler.List()->columnWidth(c), widths[c]);
        captions << fehler.List()->horizontalHeaderItem(c)->text();
    }
    EXPECT_EQ(captions, (QStringList{"Status", "No.", "Time", "Error"}));
    // The language is global and this test has no fixture to reset it. The checks above do not
    // abort on failure, so this line is reached in any case.
    SetU16(Var::Language, 0);
}

} // namespace
