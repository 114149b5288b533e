/*
 * Checks the conversion of dialog units to pixels, from the rounding division up to controls that
 * a template places and names by id.
 */
#include "ui/frame/DialogUnits.h"

#include "tests/support/QtTestApp.h"

#include <QLabel>
#include <gtest/gtest.h>

TEST(DialogUnits, MulDivRoundsHalvesAwayFromZero)
{
    // 427 * 6 / 4 = 640.5 becomes 641 and -1.5 becomes -2. A zero divisor gives 0, where the Win32
    // function of this name returns -1.
    struct Case {
        int a, b, c, expected;
    } cases[] = {
        {427, 6, 4, 641}, {148, 13, 8, 241}, {15, 13, 8, 24}, {133, 13, 8, 216}, {1, 6, 4, 2},
        {-1, 6, 4, -2},   {3, 1, 2, 2},      {-3, 1, 2, -2},  {5, 1, -2, -3},    {7, 3, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + "*" + std::to_string(c.b) + "/" + std::to_string(c.c));
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected);
    }
}

TEST(DialogUnits, TemplatesConvertWithFixedBaseUnitsAndNameControlsById)
{
    QtTestApp();
    // The tab row of the top-level template, and a page below it.
    EXPECT_EQ(DluRect(0, 0, 427, 15), QRect(0, 0, 641, 24));
    EXPECT_EQ(DluRect(0, 15, 427, 133), QRect(0, 24, 641, 216));
    QWidget page;
    DialogTemplate t(&page);
    QLabel* label = t.Add<QLabel>(1093, 10, 104, 40, 8, QStringLiteral("x"));
    EXPECT_EQ(label->objectName(), QStringLiteral("c1093"));
    // Horizontal units scale by 6/4 and vertical ones by 13/8, so y = 104 * 13 / 8 = 169.
    EXPECT_EQ(label->geometry(), QRect(15, 169, 60, 13));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("c1093")), label);
}
