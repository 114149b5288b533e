#include "app/PageFactory.h"

#include "core/links/ServiceLinks.h"
#include "core/links/UiBridge.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/results/ChromFixtures.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempDevice.h"
#include "views/CDlgGrafik.h"

#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

TEST(PageFactory, NewChromatogramPostsShowTheNewestRunOnTheChromatogramPage)
{
    QtTestApp();
    SetU16(Var::Language, 0);
    TempDevice dev;
    const std::string folder = "\\SDCard\\Data\\Chrom\\20240131\\";
    std::array<std::vector<std::int32_t>, 3> samples{
        std::vector<std::int32_t>(500, 1), std::vector<std::int32_t>(500, 2), {}};
    for (const char* name : {"00_240131120000.dat", "02_240131121000.dat"})
        ASSERT_TRUE(PutRunFile(dev.Map(folder + name), BuildChromFile(samples)));

    CGcDlg dlg;
    ScopedLinks links([&](ServiceLinks& l) { l.ui = dlg.UiLink(); });
    dlg.SetPageFactory(MakeGcPage);
    // The application's hand-over: the newest stream and path under a lock.
    std::mutex lock;
    int newestStream = -1;
    std::string newestPath;
    dlg.SetNewChromatogramSource([&](int& stream, std::string& path) {
        std::scoped_lock guard(lock);
        stream = newestStream;
        path = newestPath;
    });
    QString stream, time;
    QTimer::singleShot(0, [&] {
        dlg.ShowGraphPage(-1);
        // Two runs announced from another thread before the dialog handles either.
        std::thread([&] {
            for (const auto& [s, name] :
                 {std::pair{0, "00_240131120000.dat"}, std::pair{2, "02_240131121000.dat"}}) {
                {
                    std::scoped_lock guard(lock);
                    newestStream = s;
                    newestPath = folder + name;
                }
                PostToGcDlg(WM_GC_NEWCHROM);
            }
        }).join();
        QTimer::singleShot(50, [&] {
            auto* page = dlg.Page(GcPage::Grafik);
            stream = page->findChild<QLabel*>("c1088")->text();
            time = page->findChild<QLabel*>("c1089")->text();
            dlg.EndModal();
        });
    });
    dlg.DoModal();
    ASSERT_NE(dynamic_cast<CDlgGrafik*>(dlg.Page(GcPage::Grafik)), nullptr);
    EXPECT_EQ(stream, "Stream-3");
    EXPECT_EQ(time, "12:10:00");
}
