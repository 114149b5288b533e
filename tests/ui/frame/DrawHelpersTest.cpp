/*
 * Checks drawing and control helpers against exact values: gradients painted into small images,
 * the colour of a single stripe, the drop height of a combo box and the step to the next tree
 * item. The images start out magenta, a colour outside both gradients, so an unpainted pixel shows
 * at once. The gradients' pixel values follow from the stripe colour, which is also tested alone.
 */
#include "ui/frame/DrawHelpers.h"

#include "tests/support/QtTestApp.h"

#include <QImage>
#include <QPainter>
#include <QTreeWidget>
#include <gtest/gtest.h>

TEST(DrawHelpers, HorizontalGradientLeavesTheLastColumn)
{
    QImage image(10, 3, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&image);
        GradientFillHorizontal(p, QRect(0, 0, 10, 3), 0xD7D7D7, 0x272727);
    }
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(0xD7, 0xD7, 0xD7));
    // Stripe 8 of 9: t = 1/9.
    EXPECT_EQ(QColor(image.pixel(8, 2)), QColor(0x39, 0x39, 0x39));
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(QColor(image.pixel(9, y)), QColor(Qt::magenta));
    // Stripes differ and run from light to dark.
    for (int x = 1; x < 9; ++x)
        EXPECT_LT(QColor(image.pixel(x, 1)).red(), QColor(image.pixel(x - 1, 1)).red());
}

TEST(DrawHelpers, VerticalGradientPaintsWidthMinusOneColumns)
{
    QImage image(4, 5, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    {
        QPainter p(&image);
        GradientFillVertical(p, QRect(0, 0, 4, 5), RGB(0, 0, 250), RGB(250, 0, 0));
    }
    // Colours are 0x00BBGGRR: a is blue, b is red; five stripes, the last one step short of b.
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(0, 0, 250));
    // t = 1 - 4/5 is a little under 0.2 in binary, so blue truncates to 49.
    EXPECT_EQ(QColor(image.pixel(2, 4)), QColor(200, 0, 49));
    for (int y = 0; y < 5; ++y)
        EXPECT_EQ(QColor(image.pixel(3, y)), QColor(Qt::magenta));
}

TEST(DrawHelpers, StripeColourTruncatesEachPart)
{
    // Each colour's share is cut to a whole number before the two are added. Stripe 8 of 9 gives
    // 215 / 9 = 23 plus 39 * 8 / 9 = 34, so 57 (0x39); cutting only the sum would give 58.
    struct Case {
        COLORREF a, b;
        int i, n;
        COLORREF expected;
    } cases[] = {
        {0xD7D7D7, 0x272727, 0, 9, 0xD7D7D7},
        {0xD7D7D7, 0x272727, 8, 9, 0x393939},
        {0x0000FF, 0xFF0000, 1, 2, 0x7F007F},
        {0x123456, 0x123456, 3, 0, 0x123456}, // an empty rectangle never divides by zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.i);
        EXPECT_EQ(GradientStripeColor(c.a, c.b, c.i, c.n), c.expected);
    }
}

TEST(DrawHelpers, ComboDropHeightCountsFieldAndOneItemMore)
{
    // 20 + 16 * (5 + 1) = 116, and an empty list still gets one item's height.
    EXPECT_EQ(ComboDropHeight(20, 16, 5), 116);
    EXPECT_EQ(ComboDropHeight(20, 16, 0), 36);
}

TEST(DrawHelpers, TreeNextItemWalksDepthFirst)
{
    QtTestApp();
    QTreeWidget tree;
    auto* a = new QTreeWidgetItem(&tree, {"a"});
    auto* a1 = new QTreeWidgetItem(a, {"a1"});
    auto* a1x = new QTreeWidgetItem(a1, {"a1x"});
    auto* a2 = new QTreeWidgetItem(a, {"a2"});
    auto* b = new QTreeWidgetItem(&tree, {"b"});
    auto* b1 = new QTreeWidgetItem(b, {"b1"});
    // An item without children goes on to its sibling, or to that of the nearest ancestor that has
    // one: a1x climbs past a1 to a2. The last item and null both give null.
    struct Case {
        QTreeWidgetItem* from;
        QTreeWidgetItem* next;
    } cases[] = {{a, a1}, {a1, a1x},     {a1x, a2},         {a2, b},
                 {b, b1}, {b1, nullptr}, {nullptr, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from ? c.from->text(0).toStdString() : "null");
        EXPECT_EQ(TreeNextItem(c.from), c.next);
    }
}
