#include "app/PageFactory.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempDevice.h"
#include "ui/frame/CGcDlg.h"
#include "ui/frame/CPageTabCtrl.h"

#include <QComboBox>
#include <QTest>
#include <gtest/gtest.h>

// The main page in the program's dialog: its buttons and its analyser box open the other pages.
TEST(MainPageTaps, ButtonsOpenTheDataAndChromatogramPagesAndTheBoxTheStatusPage)
{
    QtPointerTestApp();
    ResetAllVarsToDefault();
    SetU16(Var::Language, 0);
    SetU16(Var::MSMode, 0);
    TempDevice device;
    CGcDlg dlg;
    dlg.SetPageFactory(MakeGcPage);
    dlg.OnInitDialog();
    dlg.move(0, 0);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QWidget* main = dlg.Page(GcPage::Main);
    auto shown = [&]() -> QWidget* {
        for (int i = 0; i < GC_PAGE_COUNT; ++i)
            if (dlg.Page(static_cast<GcPage>(i))->isVisible())
                return dlg.Page(static_cast<GcPage>(i));
        return nullptr;
    };
    auto back = [&] { dlg.TabCtrl()->SelectTab(0); };
    ASSERT_EQ(shown(), main);

    // Stream 1's upper button: the data page on that stream.
    QTest::mouseClick(main, Qt::LeftButton, {}, QPoint(195, 100));
    EXPECT_EQ(shown(), dlg.Page(GcPage::Daten));
    EXPECT_EQ(dlg.Page(GcPage::Daten)->findChild<QComboBox*>("c1003")->currentText(),
              QStringLiteral("Stream-1"));
    back();
    // Stream 2 is inactive while multi-stream mode is off: nothing happens.
    QTest::mouseClick(main, Qt::LeftButton, {}, QPoint(195 + 82, 100));
    EXPECT_EQ(shown(), main);
    // The calibration gas's lower button: the chromatogram page.
    QTest::mouseClick(main, Qt::LeftButton, {}, QPoint(195 + 5 * 82, 130));
    EXPECT_EQ(shown(), dlg.Page(GcPage::Grafik));
    back();
    QTest::mouseClick(main, Qt::LeftButton, {}, QPoint(60, 50));
    EXPECT_EQ(shown(), dlg.Page(GcPage::Status));
}
