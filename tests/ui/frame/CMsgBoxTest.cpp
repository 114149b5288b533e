/*
 * Runs CMsgBox::Show with a time limit, once until the limit closes the box and once until a timer
 * accepts it early. Show blocks its caller, so whatever looks at the open box is a single-shot
 * timer queued beforehand. The elapsed time then tells which of the two ended the call.
 */
#include "ui/frame/CMsgBox.h"

#include "tests/support/QtTestApp.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

TEST(CMsgBox, AutoCloseClosesItsOwnBoxAndTheCallerGoesOn)
{
    QtTestApp();
    QWidget page;
    // Another window with the same caption must stay open.
    QMessageBox other(QMessageBox::Information, "Info", "other");
    other.show();
    CMsgBox box;
    box.CreateCarrier(&page);
    box.CreateCarrier(&page); // a second call makes no second carrier
    EXPECT_EQ(page.findChildren<QWidget*>("Hi").size(), 1);
    bool shown = false;
    QTimer::singleShot(50, [&] { shown = box.Box() && box.Box()->isVisible(); });
    QElapsedTimer clock;
    clock.start();
    box.Show("Saved", "Info", 300, MB_ICONINFORMATION, true);
    EXPECT_TRUE(shown);
    // Coarse timers may fire up to 5 % early.
    EXPECT_GE(clock.elapsed(), 280);
    EXPECT_EQ(box.Box(), nullptr);
    EXPECT_TRUE(other.isVisible());
    EXPECT_EQ(box.Caption(), QStringLiteral("Info"));
}

TEST(CMsgBox, ClosedByTheOperatorReturnsAtOnce)
{
    QtTestApp();
    QWidget page;
    CMsgBox box;
    box.CreateCarrier(&page);
    QTimer::singleShot(20, [&] {
        ASSERT_NE(box.Box(), nullptr);
        EXPECT_EQ(box.Box()->icon(), QMessageBox::Information);
        box.Box()->accept();
    });
    QElapsedTimer clock;
    clock.start();
    // The 60000 ms limit is twice the bound below, so the check can hold only when the early
    // accept ended the call.
    box.Show("Saved", "Info", 60000, MB_ICONINFORMATION, true);
    EXPECT_LT(clock.elapsed(), 30000);
}
