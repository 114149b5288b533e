#include "ui/CGcDlg.h"

#include "core/links/ServiceLinks.h"
#include "core/links/UiBridge.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/QtTestApp.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(CGcDlg, IdleCountsRunUpToNineThenRestart)
{
    QtTestApp();
    struct Case {
        const char* name;
        int moreUntil; // OnIdle returns non-zero for counts below this
        std::vector<int> calls;
    } cases[] = {
        {"always more work", 100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}},
        {"no more work", 0, {0, 0, 0, 0, 0, 0}},
        {"more until count 2", 2, {0, 1, 2, 0, 1, 2, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CGcDlg dlg;
        std::vector<int> calls;
        dlg.SetIdleHandler([&](int count) {
            calls.push_back(count);
            return count < c.moreUntil ? 1 : 0;
        });
        int ticks = 0;
        while (calls.size() < c.calls.size() && ticks++ < 100)
            dlg.OnTimer();
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(CGcDlg, PostsReachTheDialogOnlyWhileItsWindowExists)
{
    QtTestApp();
    CGcDlg dlg;
    ScopedLinks links([&](ServiceLinks& l) { l.ui = dlg.UiLink(); });
    // Before the window exists every post is dropped.
    PostToGcDlg(WM_GC_EVTLOG);
    QApplication::processEvents();
    EXPECT_EQ(dlg.MessageCount(WM_GC_EVTLOG), 0);

    int chromStream = -1;
    dlg.SetNewChromatogramSource([&](int& stream, std::string& path) {
        stream = 2;
        path = "x";
        chromStream = stream;
    });
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(dlg.IsWindow());
        EXPECT_EQ(dlg.size(), QSize(CGcDlg::WIDTH, CGcDlg::HEIGHT));
        // Posts from other threads run on the GUI thread, in order.
        std::thread worker([] {
            PostToGcDlg(WM_GC_PARLOG);
            PostToGcDlg(WM_GC_NEWCHROM);
            PostToGcDlg(WM_GC_DSFG, 1, 3);
            PostToGcDlg(WM_GC_RESETUI);
        });
        worker.join();
        dlg.EndModal();
    });
    dlg.DoModal();
    EXPECT_FALSE(dlg.IsWindow());
    EXPECT_EQ(dlg.MessageCount(WM_GC_PARLOG), 1);
    EXPECT_EQ(dlg.MessageCount(WM_GC_NEWCHROM), 1);
    EXPECT_EQ(dlg.MessageCount(WM_GC_DSFG), 1);
    EXPECT_EQ(dlg.MessageCount(WM_GC_RESETUI), 1);
    EXPECT_EQ(chromStream, 2);

    // After the window is gone, posts are dropped again.
    PostToGcDlg(WM_GC_PARLOG);
    QApplication::processEvents();
    EXPECT_EQ(dlg.MessageCount(WM_GC_PARLOG), 1);
}

TEST(CGcDlg, EndRequestedBeforeTheLoopEndsItAtOnce)
{
    QtTestApp();
    CGcDlg dlg;
    dlg.EndModal();
    EXPECT_EQ(dlg.DoModal(), 0);
    EXPECT_FALSE(dlg.IsWindow());
}

TEST(CGcDlg, LanguageSetsTheLocale)
{
    QtTestApp();
    CGcDlg dlg;
    dlg.SetLanguage(1);
    EXPECT_EQ(dlg.Lcid(), 1033);
    dlg.SetLanguage(7); // any other value keeps the locale
    EXPECT_EQ(dlg.Lcid(), 1033);
    dlg.SetLanguage(0);
    EXPECT_EQ(dlg.Lcid(), 1031);
}

TEST(CGcDlg, PostedLanguageSwitchReadsTheLanguageVariable)
{
    QtTestApp();
    CGcDlg dlg;
    ScopedLinks links([&](ServiceLinks& l) { l.ui = dlg.UiLink(); });
    SetU16(Var::Language, 1);
    QTimer::singleShot(0, [&] {
        std::thread([] { PostSetLanguage(); }).join();
        dlg.EndModal();
    });
    dlg.DoModal();
    EXPECT_EQ(dlg.Lcid(), 1033);
    SetU16(Var::Language, 0);
}
