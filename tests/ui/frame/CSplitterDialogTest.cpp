/*
 * Checks where a splitter page puts its bar and its two panes when the bar is set by percentage,
 * moved by call, dragged or carried along by a resize. SetPanes hands over the panes and starts
 * the layout; before it, a resize leaves the children alone. Each layout after that ends in one
 * SplitterMoved signal, which Page counts.
 */
#include "ui/frame/CSplitterDialog.h"

#include "tests/support/QtTestApp.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// A splitter page of width w with two panes (minimum widths 100 and 150, margins 5/7, 3/4).
struct Page {
    int app = (QtTestApp(), 0);
    CSplitterDialog page{134, "CDlgDetail"};
    QWidget* left = new QWidget(&page);
    QWidget* right = new QWidget(&page);
    // After the minimum size come the outer, top and bottom margins: a page height of 216 leaves a
    // pane 216 - 3 - 4 = 209.
    SplitterPane pane1{left, QSize(100, 0), 5, 3, 4};
    SplitterPane pane2{right, QSize(150, 0), 7, 3, 4};
    int notifications = 0;

    explicit Page(int w)
    {
        page.resize(w, 216);
        QObject::connect(&page, &CSplitterDialog::SplitterMoved, [this] { ++notifications; });
    }
};

} // namespace

TEST(CSplitterDialog, BarIsClampedSoEachPaneKeepsItsMinimum)
{
    // Pane 1's limit is applied first and pane 2's last. At width 640 the bar stays between 105
    // and 640 - 4 - 150 - 7 = 479. At width 200 the upper limit is 39, below pane 1's 105, and it
    // wins: pane 2 keeps 150 and pane 1 shrinks to 39 - 5 = 34.
    struct Case {
        const char* name;
        int width;
        int x;
        int barLeft;
    } cases[] = {
        {"free", 640, 300, 300},
        {"far left", 640, -50, 105}, // minimum 100 + outer margin 5
        {"far right", 640, 1000, 640 - 4 - 150 - 7},
        {"page too narrow: pane 2 wins", 200, 150, 200 - 4 - 150 - 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page p(c.width);
        p.page.SetPanes(&p.pane1, &p.pane2, 50);
        p.page.MoveSplitter(c.x);
        EXPECT_EQ(p.page.BarRect(), QRect(c.barLeft, 0, 4, 216));
        EXPECT_EQ(p.left->geometry(), QRect(5, 3, std::max(0, c.barLeft - 5), 216 - 4 - 3));
        EXPECT_EQ(p.right->geometry(),
                  QRect(c.barLeft + 4, 3, std::max(0, c.width - 7 - (c.barLeft + 4)), 209));
        EXPECT_GE(p.left->width(), 0);
    }
}

TEST(CSplitterDialog, PercentagePlacesTheBarAndZeroKeepsPaneOne)
{
    Page p(640);
    p.page.SetPanes(&p.pane1, &p.pane2, 40);
    // The share is taken of the width without margins and bar, in whole numbers: 624 * 40 / 100 =
    // 249.
    EXPECT_EQ(p.page.BarRect().left(), (640 - 5 - 7 - 4) * 40 / 100);
    p.left->setGeometry(5, 3, 200, 50);
    // With 0 percent the bar goes to pane 1's current right edge, 5 + 200 = 205.
    p.page.SetPanes(&p.pane1, &p.pane2, 0);
    EXPECT_EQ(p.page.BarRect().left(), 205);
}

TEST(CSplitterDialog, EveryLayoutNotifiesOnceAndNothingBeforePanes)
{
    Page p(640);
    p.page.show();
    p.page.resize(600, 216);
    EXPECT_EQ(p.notifications, 0);
    EXPECT_EQ(p.left->size(), QSize(100, 30)); // untouched default size
    p.page.SetPanes(&p.pane1, &p.pane2, 50);
    EXPECT_EQ(p.notifications, 1);
    p.page.resize(500, 216);
    EXPECT_EQ(p.notifications, 2);
    EXPECT_EQ(p.right->geometry().right(), 500 - 7 - 1);
}

TEST(CSplitterDialog, DraggingTheBarMovesItAndPressesBesideItDoNot)
{
    Page p(640);
    p.page.SetPanes(&p.pane1, &p.pane2, 50);
    const int start = p.page.BarRect().left();
    // Beside the bar: moves and release change nothing.
    QTest::mousePress(&p.page, Qt::LeftButton, {}, QPoint(start - 3, 100));
    QTest::mouseMove(&p.page, QPoint(start + 60, 100));
    QTest::mouseRelease(&p.page, Qt::LeftButton, {}, QPoint(start + 60, 100));
    EXPECT_EQ(p.page.BarRect().left(), start);
    // On the bar: a move centres it under the pointer, the release puts its edge there.
    QTest::mousePress(&p.page, Qt::LeftButton, {}, QPoint(start + 1, 100));
    EXPECT_TRUE(p.page.IsDragging());
    // The bar is 4 wide, so centring subtracts 2 from the pointer: 50 becomes 48. The release does
    // not subtract, so 40 stays 40.
    QTest::mouseMove(&p.page, QPoint(start + 50, 100));
    EXPECT_EQ(p.page.BarRect().left(), start + 48);
    QTest::mouseRelease(&p.page, Qt::LeftButton, {}, QPoint(start + 40, 100));
    EXPECT_EQ(p.page.BarRect().left(), start + 40);
    EXPECT_FALSE(p.page.IsDragging());
}

TEST(CSplitterDialog, EnterAndEscapeLeaveThePage)
{
    Page p(640);
    p.page.show();
    // A plain QDialog would close on Escape.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(&p.page, key);
        EXPECT_TRUE(p.page.isVisible());
    }
}
