/*
 * Drives the archive page through its child widgets, which are found by object names made of "c"
 * and a control number. Each test first fills an archive with Append, then calls Start to build
 * and show the page, and from there clicks buttons or picks combo items and reads the header label
 * and the tables. Records lie one minute apart and end at NEWEST_TIME. The last test keeps a
 * second thread appending while the page is being used.
 */
#include "views/CDlgArchive.h"

#include "core/time/TimeConversion.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/QtTestApp.h"
#include "tests/views/ViewArchiveFixture.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

class CDlgArchiveTest : public ViewArchiveFixture {
protected:
    // Qt needs its application object before the first widget, so it is requested here, ahead of
    // the page that Start builds.
    CDlgArchiveTest() { QtTestApp(); }
    // Has to run before any of the helpers below, because page is null until then. The tests
    // append their records first, so the page opens on the newest one.
    void Start()
    {
        page = std::make_unique<CDlgArchive>();
        page->resize(640, 216);
        (void)page->OnInitDialog();
        page->UpdateTexts();
        page->show();
    }
    QString Header() { return page->findChild<QLabel*>("c1141")->text(); }
    // A cell without an item reads as an empty string, so comparing with "" accepts both a missing
    // and a blank cell.
    QString Cell(const char* list, int row, int column)
    {
        QTableWidgetItem* item = page->findChild<QTableWidget*>(list)->item(row, column);
        return item ? item->text() : QString();
    }
    void Click(int id) { page->findChild<QPushButton*>(QStringLiteral("c%1").arg(id))->click(); }
    void Choose(int comboId, int index)
    {
        auto* combo = page->findChild<QComboBox*>(QStringLiteral("c%1").arg(comboId));
        // setCurrentIndex does not emit activated, which Qt keeps for user choices, so the signal
        // is sent by hand.
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    QDateTimeEdit* Picker() { return page->findChild<QDateTimeEdit*>("c1138"); }

    std::unique_ptr<CDlgArchive> page;
};

TEST_F(CDlgArchiveTest, StepsAndJumpsThroughTwoHundredFiftyRecords)
{
    Append(0, 250, NEWEST_TIME, [](ArchiveRecord& r, int) { r.stream = 1; });
    Start();
    EXPECT_EQ(Header(), "00:30:00 02.03.2024   250/250");
    EXPECT_EQ(Picker()->text(), "02.03.2024");
    EXPECT_EQ(Picker()->dateTime().toSecsSinceEpoch(), NEWEST_TIME);
    struct Case {
        int button;
        const char* position;
    };
    // The rows build on each other, so their order matters. Steps of 1, 10 and 100 stop at the
    // ends: 1146 goes back 100, from 250 to 150 and 50, and then stays at 1. Near the end, 1147
    // goes from 249 to 250 instead of 349.
    const Case cases[] = {
        {1146, "150/250"}, {1146, "50/250"},  {1146, "1/250"},   {1146, "1/250"},
        {1143, "2/250"},   {1144, "12/250"},  {1140, "2/250"},   {1147, "102/250"},
        {1142, "250/250"}, {1008, "249/250"}, {1147, "250/250"}, {1148, "1/250"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        Click(c.button);
        EXPECT_TRUE(Header().endsWith(QString::fromLatin1(c.position))) << Header().toStdString();
    }
    EXPECT_EQ(Header(), QString::fromStdString(FormatTime(NEWEST_TIME - 249 * 60)) + "   1/250");
    EXPECT_EQ(Cell("c1105", 0, 1), "S1");
}

TEST_F(CDlgArchiveTest, DateSearchBeforeInsideAndAfterTheArchive)
{
    // One record a minute from 2024-03-01 20:21 to 2024-03-02 00:30.
    Append(0, 250, NEWEST_TIME);
    Start();
    struct Case {
        const char* name;
        std::int64_t picked;
        std::int64_t index;
    };
    // Indexes count from the oldest record, starting at 0. A time between two records selects the
    // later one: 10.5 minutes before the newest lies between indexes 238 and 239 and gives 239. A
    // hit 100 minutes back is 249 - 100 = 149.
    const Case cases[] = {
        {"before the oldest", NEWEST_TIME - 86400 * 3, 0},
        {"after the newest", NEWEST_TIME + 86400 * 3, 249},
        {"between two records", NEWEST_TIME - 60 * 10 - 30, 239},
        {"on a record", NEWEST_TIME - 60 * 100, 149},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The picker's range is the archive's: a date outside it is clamped to its ends.
        Picker()->setDateTime(QDateTime::fromSecsSinceEpoch(c.picked, Qt::UTC));
        EXPECT_EQ(page->CurrentIndex(), c.index);
        // After the search the picker shows the time of the record found, not the time that was
        // entered.
        EXPECT_EQ(Picker()->dateTime().toSecsSinceEpoch(), NEWEST_TIME - 60 * (249 - c.index));
    }
    EXPECT_EQ(Picker()->minimumDateTime().toSecsSinceEpoch(), NEWEST_TIME - 249 * 60);
    EXPECT_EQ(Picker()->maximumDateTime().toSecsSinceEpoch(), NEWEST_TIME);
}

TEST_F(CDlgArchiveTest, EmptyStatesAndHeaderColours)
{
    // Index 0 is the older of the two records, so the newest one has countok 0 and turns the
    // header background to the warning colour.
    Append(1, 2, NEWEST_TIME, [](ArchiveRecord& r, int i) { r.countok = i == 0 ? 1 : 0; });
    Start();
    struct Case {
        const char* name;
        int period, stream;
        const char* header;
        COLORREF text, background;
    };
    // COLORREF keeps red in the lowest byte: 0x6464FF is a light red, 0x32FFFF a yellow and
    // 0xC80000 a blue.
    const Case cases[] = {
        {"hour archive of all streams", 1, 0, "kein Tag/Monats-Archiv für diesen Typ", 0xC80000,
         0x32FFFF},
        {"empty archive", 0, 0, "leer", 0xC80000, 0x32FFFF},
        {"newest record without valid runs", 0, 1, "00:30:00 02.03.2024   2/2", 0x000000, 0x6464FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Choose(1135, c.period);
        Choose(1136, c.stream);
        Click(1142);
        EXPECT_EQ(Header(), QString::fromUtf8(c.header));
        EXPECT_EQ(page->HeaderText(), c.text);
        EXPECT_EQ(page->HeaderBackground(), c.background);
        const QImage image = page->findChild<QLabel*>("c1141")->grab().toImage();
        // The pixel sits at the right edge, one row down, to stay clear of the label's text.
        EXPECT_EQ(image.pixelColor(image.width() - 1, 1), ColorFromRef(c.background));
    }
    // One step back reaches the record with countok 1, and the background returns to yellow.
    Click(1008);
    EXPECT_EQ(page->HeaderBackground(), 0x32FFFF);
    // An archive whose file was cut short shows "leer", not a crash.
    std::filesystem::resize_file(GetArchive(ARCHIVE_ALL, 1)->GetPath(), 30);
    Click(1142);
    EXPECT_EQ(Header(), "leer");
    EXPECT_EQ(Cell("c1105", 1, 0), "");
}

TEST_F(CDlgArchiveTest, RecordStreamValueSetAndUserChannels)
{
    SetF32(Var::FactorHs, 3.6f);
    // The oldest record gets stream 5, the next 7 and the newest 9, which matches the order of the
    // clicks below: first the oldest, then two single steps forward.
    Append(0, 3, NEWEST_TIME, [](ArchiveRecord& r, int i) {
        r.stream = i == 0 ? 5 : i == 1 ? 7 : 9;
        r.Ho = 36.0f;
        r.UserReg[0] = 7000;
        r.User[0] = 12.5f;
        r.UserReg[1] = 65000;
        r.User[1] = 1.0f;
    });
    Start();
    struct Case {
        int button;
        const char* stream;
    };
    const Case cases[] = {{1148, "Ref"}, {1143, "Skip"}, {1143, "?"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        Click(c.button);
        EXPECT_EQ(Cell("c1105", 0, 1), c.stream);
        EXPECT_EQ(Cell("c1105", 1, 1), "10.000"); // Ho divided by FactorHs 3.6
        EXPECT_EQ(Cell("c1104", 20, 0),
                  QString::fromStdString(FindVarByNumber(7000)->GetDisplayName()));
        EXPECT_EQ(Cell("c1104", 20, 1), "12.500");
        EXPECT_EQ(Cell("c1104", 20, 2), "MJ/m3");
        for (int column = 0; column < 3; ++column) {
            EXPECT_EQ(Cell("c1104", 21, column), ""); // unknown number
            EXPECT_EQ(Cell("c1104", 22, column), ""); // unused channel
        }
    }
    // A zero factor is not divided by, so Ho appears as stored. The click on 1142 makes the page
    // fill its cells again with the new factor.
    SetF32(Var::FactorHs, 0.0f);
    Click(1142);
    EXPECT_EQ(Cell("c1105", 1, 1), "36.000");
}

TEST_F(CDlgArchiveTest, InfoShowsTheTimeRangeAndClosesItself)
{
    Append(0, 250, NEWEST_TIME);
    Start();
    QString text;
    QString caption;
    // Has to be queued before OnInfo, which blocks while its box is open. The timer then fires
    // inside that wait and copies the texts while the box still exists. Without a box both strings
    // stay empty and the comparisons below fail.
    QTimer::singleShot(0, [&] {
        if (QMessageBox* box = page->InfoBox().Box()) {
            text = box->text();
            caption = box->windowTitle();
        }
    });
    page->OnInfo(); // returns when the box closed itself
    EXPECT_EQ(caption, "Info");
    EXPECT_EQ(text, "Von:\n" +
                        QString::fromStdString(FormatDateTime(NEWEST_TIME - 249 * 60, 0, false)) +
                        "\nBis:\n00:30:00 02.03.2024\n");
    EXPECT_EQ(page->InfoBox().Box(), nullptr);
}

// The analysis path appends while the operator steps and searches: every shown record is whole.
TEST_F(CDlgArchiveTest, BrowsesWhileAnotherThreadAppends)
{
    // The seeded records carry stream 2, and the cell must read S2 after every click, so any other
    // text would betray a record read while it was being written.
    Append(0, 20, NEWEST_TIME, [](ArchiveRecord& r, int) { r.stream = 2; });
    Start();
    // Being local, the writer is destroyed at the end of the test body, before the fixture and its
    // page.
    BackgroundAppender writer(0, 2);
    const int buttons[] = {1143, 1146, 1142, 1008, 1148, 1147};
    for (int i = 0; i < 120; ++i) {
        Click(buttons[i % 6]);
        ASSERT_EQ(Cell("c1105", 0, 1), "S2");
        ASSERT_FALSE(Header().startsWith("leer"));
    }
}

} // namespace
