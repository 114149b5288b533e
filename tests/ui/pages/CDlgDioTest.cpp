/*
 * Checks the digital input and output page: lamp colours, row texts and the layout of its two
 * lists. A test sets variables, lets the page take them over with Refresh or with OnTimer, and
 * then reads the table items. Lamps are compared by the picture name stored in the item, not by
 * their pixels.
 */
#include "ui/pages/CDlgDio.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/QtTestApp.h"
#include "ui/frame/Artwork.h"

#include <QSignalSpy>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class DioPage : public testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        SetU16(Var::Language, 0);
        page.OnInitDialog();
        page.UpdateTexts();
    }
    static std::string Lamp(QTableWidget* list, int row)
    {
        // Column 1 holds the lamp; column 0 holds the text.
        return list->item(row, 1)->data(PICTURE_ROLE).toString().toStdString();
    }

    // Members are constructed in the order of declaration, so this creates the Qt application
    // before the page, which is a widget.
    struct AppFirst {
        AppFirst() { QtTestApp(); }
    } app;
    CDlgDio page;
};

TEST_F(DioPage, InputLampsFollowModeStateAndPolarity)
{
    struct Case {
        int mode;
        int input;
        int polarity;
        const char* lamp;
    };
    const Case cases[] = {
        {1, 1, 1, "lamp red"},                           // warning, closed, warns when closed
        {1, 0, 1, "lamp green"},                         // warning, open
        {1, 0, 0, "lamp red"},                           // warns when open
        {1, 1, 0, "lamp green"}, {0, 1, 1, "lamp grey"}, // off: grey whatever the input
        {0, 0, 1, "lamp grey"},
    };
    for (int n = 0; n < static_cast<int>(std::size(cases)); ++n) {
        // Case n is put on input n, so one Refresh covers all combinations. The lamp is red when
        // the mode is on and the input equals its polarity.
        SetU16(VarFamily::DiMode[n], static_cast<std::uint16_t>(cases[n].mode));
        SetU16(VarFamily::DigitalInput[n], static_cast<std::uint16_t>(cases[n].input));
        SetU16(VarFamily::DiWarnPolarity[n], static_cast<std::uint16_t>(cases[n].polarity));
    }
    page.Refresh();
    for (int n = 0; n < static_cast<int>(std::size(cases)); ++n)
        EXPECT_EQ(Lamp(page.Inputs(), n), cases[n].lamp) << "input " << n + 1;
}

TEST_F(DioPage, OutputBitsLightTheirLamps)
{
    // Binary 101: bits 0 and 2, which are rows 0 and 2 and the outputs numbered 1 and 3.
    SetU16(Var::DigitalOutputs, 0x0005);
    page.Refresh();
    std::vector<std::string> lamps;
    for (int j = 0; j < CDlgDio::OUTPUTS; ++j)
        lamps.push_back(Lamp(page.Outputs(), j));
    std::vector<std::string> expected(CDlgDio::OUTPUTS, "lamp grey");
    expected[0] = expected[2] = "lamp green";
    EXPECT_EQ(lamps, expected);
    EXPECT_EQ(page.Outputs()->item(0, 0)->text(), "DO  1: Ventil Stream 1");
    // Rows count from 0 and captions from 1. The number is padded to two places, so "DO  1" has
    // two spaces and "DO 10" one.
    EXPECT_EQ(page.Outputs()->item(9, 0)->text(), "DO 10: Meldeausgang 2");
    EXPECT_FALSE(page.Outputs()->item(0, 1)->icon().isNull());
}

TEST_F(DioPage, OnlyAChangedTextIsWrittenAtTheNextTick)
{
    SetText(VarFamily::DiWarnText[6], "Tür offen");
    page.Refresh();
    EXPECT_EQ(page.Inputs()->item(6, 0)->text(), "DI  7: Tür offen");
    EXPECT_EQ(page.Inputs()->item(11, 0)->text().left(7), "DI 12: ");

    page.show();
    // Attached after the first fill, so it counts only what the ticks change.
    QSignalSpy changes(page.Inputs()->model(), &QAbstractItemModel::dataChanged);
    SetText(VarFamily::DiWarnText[3], "Gas");
    page.OnTimer();
    // One signal for the whole tick: the other rows and the lamps must stay untouched.
    ASSERT_EQ(changes.count(), 1);
    const auto first = changes.at(0).at(0).value<QModelIndex>();
    EXPECT_EQ(first.row(), 3);
    EXPECT_EQ(first.column(), 0);
    EXPECT_EQ(page.Inputs()->item(3, 0)->text(), "DI  4: Gas");
    page.OnTimer();
    // With nothing changed since, the second tick adds no signal.
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(DioPage, ListsShowWholeRowsOnTheListBackground)
{
    for (QTableWidget* list : {page.Inputs(), page.Outputs()}) {
        const int client = list->height() - 2 * list->frameWidth();
        // The height inside the frame has to be a multiple of the row height; a remainder would
        // show as a cut row at the bottom.
        EXPECT_EQ(client % list->rowHeight(0), 0);
        EXPECT_EQ(list->columnWidth(1), 40);
        EXPECT_EQ(list->palette().color(QPalette::Base), QColor(0xBB, 0xE0, 0xE3));
    }
}

} // namespace
