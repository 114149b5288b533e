/*
 * Drives the dialog in a running Qt application and checks its ticks, its posted messages, its
 * language switch and its pages. Some tests use a bare dialog, which has no pages until
 * OnInitDialog runs; the others use ShownDialog, which puts recording stub pages in place and
 * shows the window. Posts go through PostToGcDlg and the link taken from the dialog, while direct
 * calls to OnTimer and OnAppMessage test the handling alone. The language variable and the status
 * tables outlive a dialog, so tests that change them put them back.
 */
#include "ui/frame/CGcDlg.h"

#include "core/links/ServiceLinks.h"
#include "core/links/UiBridge.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/QtTestApp.h"
#include "ui/frame/CPageTabCtrl.h"
#include "ui/frame/CStubPage.h"

#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

TEST(CGcDlg, IdleCountsRunUpToNineThenRestart)
{
    // A QWidget may only be built once a QApplication exists, so this comes before the dialog in
    // each test.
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
        // With moreUntil 2 the handler answers 1 for counts 0 and 1 and 0 for count 2, so the next
        // count is 0 again. With 100 it always answers 1, and the restart after 9 comes from the
        // dialog.
        dlg.SetIdleHandler([&](int count) {
            calls.push_back(count);
            return count < c.moreUntil ? 1 : 0;
        });
        // The limit of 100 ticks turns a dialog that stops calling its handler into a failed
        // comparison instead of an endless loop.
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
    // Declared after the dialog and so destroyed before it: the link never outlives the dialog it
    // points to.
    ScopedLinks links([&](ServiceLinks& l) { l.ui = dlg.UiLink(); });
    // Before the window exists every post is dropped.
    PostToGcDlg(WM_GC_EVTLOG);
    // Gives a post that was queued after all the chance to arrive; without this, a count of 0
    // could just mean "not delivered yet".
    QApplication::processEvents();
    EXPECT_EQ(dlg.MessageCount(WM_GC_EVTLOG), 0);

    int chromStream = -1;
    dlg.SetNewChromatogramSource([&](int& stream, std::string& path) {
        stream = 2;
        path = "x";
        chromStream = stream;
    });
    // A zero timer fires only once an event loop runs, here the one inside DoModal, so the checks
    // see the window while it exists.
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
        // The GUI thread is blocked here, so a post that waited for its handling would deadlock.
        // Joining before EndModal also makes sure that all four posts are made before the end is
        // requested; the counts below then require that they are still delivered.
        worker.join();
        dlg.EndModal();
    });
    dlg.DoModal();
    EXPECT_FALSE(dlg.IsWindow());
    EXPECT_EQ(dlg.MessageCount(WM_GC_PARLOG), 1);
    EXPECT_EQ(dlg.MessageCount(WM_GC_NEWCHROM), 1);
    EXPECT_EQ(dlg.MessageCount(WM_GC_DSFG), 1);
    EXPECT_EQ(dlg.MessageCount(WM_GC_RESETUI), 1);
    // Shows that the posted message really asked the source for the file, not just that it was
    // counted.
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
    // The request has to be remembered until DoModal starts. If it were lost, DoModal would wait
    // forever, as nothing else here ends it.
    dlg.EndModal();
    EXPECT_EQ(dlg.DoModal(), 0);
    EXPECT_FALSE(dlg.IsWindow());
}

TEST(CGcDlg, LanguageSetsTheLocale)
{
    QtTestApp();
    CGcDlg dlg;
    dlg.SetLanguage(1);
    // 1033 and 1031 are the Windows locale identifiers for US English and German. The unknown
    // value 7 is tried while 1033 is set, so falling back to 1031 would show.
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
    // PostSetLanguage carries no value, so the variable must hold the new language before the post
    // is handled.
    SetU16(Var::Language, 1);
    QTimer::singleShot(0, [&] {
        std::thread([] { PostSetLanguage(); }).join();
        dlg.EndModal();
    });
    dlg.DoModal();
    EXPECT_EQ(dlg.Lcid(), 1033);
    SetU16(Var::Language, 0);
}

namespace {

// A stub page that also writes its UpdateTexts calls into one shared list, so the order across
// pages shows.
class RecordingPage : public CStubPage {
public:
    // The template id and the class name both come from the page number, so one class can stand in
    // for each page.
    RecordingPage(GcPage page, QWidget* parent, std::vector<std::string>& order)
        : CStubPage(PageTemplateId(page), PageClassName(page), parent)
        , m_order(order)
    {
    }
    void UpdateTexts() override
    {
        // The base call keeps the stub's own behaviour; the shared list is an addition to it.
        CStubPage::UpdateTexts();
        m_order.push_back(objectName().toStdString());
    }

private:
    // Owned by ShownDialog, which declares it before the dialog, so it is still there while the
    // pages are destroyed.
    std::vector<std::string>& m_order;
};

// An initialised, visible dialog with recording pages. The order of the members matters: the
// application and the list must exist before the dialog and outlive it. The page factory keeps a
// pointer to this object, so it must not be copied or moved.
struct ShownDialog {
    // The comma expression is only there to run QtTestApp() before the dialog member is
    // constructed; the value 0 is not used.
    int app = (QtTestApp(), 0);
    std::vector<std::string> textOrder;
    CGcDlg dlg;

    ShownDialog()
    {
        SetU16(Var::Language, 0);
        // Must be set before OnInitDialog, since the pages are created there.
        dlg.SetPageFactory([this](GcPage page, QWidget* parent) -> QWidget* {
            return new RecordingPage(page, parent, textOrder);
        });
        dlg.OnInitDialog();
        dlg.move(0, 0);
        dlg.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    }
    ~ShownDialog() { SetU16(Var::Language, 0); }
    // The unchecked cast is valid because the factory above makes every page a RecordingPage.
    CStubPage* Stub(GcPage page) { return static_cast<CStubPage*>(dlg.Page(page)); }
    QColor TabPixel(int tab)
    {
        // The tab's rectangle is used as dialog coordinates without mapping, which holds while the
        // tab control sits in the dialog's top left corner.
        const QRect r = dlg.TabCtrl()->ItemRect(tab);
        return dlg.grab().toImage().pixelColor(r.topLeft() + QPoint(1, 1));
    }
    // Returns the visible page, or null if there is none. A second visible page fails the test.
    // isVisible is also false for children of a hidden window, so the dialog must be shown first.
    QWidget* Shown()
    {
        QWidget* shown = nullptr;
        for (int i = 0; i < GC_PAGE_COUNT; ++i)
            if (dlg.Page(static_cast<GcPage>(i))->isVisible()) {
                EXPECT_EQ(shown, nullptr);
                shown = dlg.Page(static_cast<GcPage>(i));
            }
        return shown;
    }
};

} // namespace

TEST(CGcDlg, StartsOnTheMainPageWithTheTabColours)
{
    ShownDialog s;
    EXPECT_EQ(s.Shown(), s.dlg.Page(GcPage::Main));
    EXPECT_EQ(s.dlg.Page(GcPage::Main)->geometry(), QRect(0, 24, 640, 216));
    // There are fewer tabs than pages, because some tabs, such as 3 and 9, lead to sub-pages.
    EXPECT_EQ(s.dlg.TabCtrl()->GetItemCount(), 11);
    EXPECT_EQ(s.TabPixel(0), QColor(0x00, 0x66, 0xFF));
    for (int tab = 1; tab < 10; ++tab)
        EXPECT_EQ(s.TabPixel(tab), QColor(0x22, 0xB9, 0xE5)) << tab;
    // The fault tab is yellow until the first tick.
    EXPECT_EQ(s.TabPixel(10), QColor(0xFF, 0xFF, 0x00));
    const char* texts[] = {"RU6100", "Daten",   "Grafik", "Status", "Service", "Benutzer",
                           "Detail", "Archive", "Log",    "DSfG",   "Fehler"};
    for (int tab = 0; tab < 11; ++tab)
        EXPECT_EQ(s.dlg.TabCtrl()->TabText(tab).toStdString(), texts[tab]);
}

TEST(CGcDlg, FaultTabFollowsTheErrorSummaryEachTick)
{
    ShownDialog s;
    ASSERT_EQ(GetStatusClass(Status::NetworkSettingsFormat), 'E');
    ASSERT_EQ(GetStatusClass(Status::AdcOutOfRange), 'E');
    // The steps build on each other: the status tables are not reset between them.
    struct Step {
        const char* name;
        std::function<void()> change;
        QColor colour;
    } steps[] = {
        {"nothing", [] {}, QColor(0x00, 0xC8, 0x00)},
        {"one active, one gone",
         [] {
             // Raising and then dropping a code leaves it gone but unacknowledged, which alone
             // gives yellow, as the next step shows. Here the active code wins and the tab is red.
             SetStatus(Status::AdcOutOfRange, true, -1);
             SetStatus(Status::AdcOutOfRange, false, -1);
             SetStatus(Status::NetworkSettingsFormat, true, -1);
         },
         QColor(0xE6, 0x32, 0x32)},
        {"the active one went", [] { SetStatus(Status::NetworkSettingsFormat, false, -1); },
         QColor(0xFF, 0xFF, 0x00)},
        {"cleared", [] { ClearAllStatuses(); }, QColor(0x00, 0xC8, 0x00)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        s.dlg.OnTimer();
        EXPECT_EQ(s.TabPixel(10), step.colour);
    }
    ResetStatusTables();
}

TEST(CGcDlg, LanguageSwitchRenamesTabsAndMenusAndUpdatesPagesInOrder)
{
    ShownDialog s;
    // Drops what opening the dialog may have recorded, so only the switch below counts.
    s.textOrder.clear();
    SetU16(Var::Language, 1);
    s.dlg.SetLanguage(1);
    EXPECT_EQ(s.dlg.Lcid(), 1033);
    EXPECT_EQ(s.dlg.TabCtrl()->TabText(10), QStringLiteral("Faults"));
    EXPECT_EQ(s.dlg.TabCtrl()->SubPageText(3, 0), QStringLiteral("Analyzer"));
    EXPECT_EQ(s.dlg.TabCtrl()->SubPageText(9, 1), QStringLiteral("Clear"));
    // Not the order of the tabs: the fault page comes before the two DSfG pages, though its tab is
    // the last. Comparing whole lists also catches a page that is updated twice or left out.
    const std::vector<std::string> order{"CDlgMain",   "CDlgDaten",   "CDlgGrafik",  "CDlgTrends",
                                         "CDlgStatus", "CDlgDio",     "CDlgService", "CDlgUser",
                                         "CDlgDetail", "CDlgArchive", "CDlgLog",     "CDlgFehler",
                                         "CDlgDSfG1",  "CDlgDSfG2"};
    EXPECT_EQ(s.textOrder, order);
}

TEST(CGcDlg, MessagesReachTheirPages)
{
    ShownDialog s;
    s.dlg.SetNewChromatogramSource([](int& stream, std::string& path) {
        stream = 3;
        path = "/d/03_261215100000.dat";
    });
    struct Case {
        unsigned message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        std::vector<GcPage> pages;
        std::string call;
    } cases[] = {
        {WM_GC_NEWCHROM, 0, 0, {GcPage::Grafik}, "SetChromFile 3 /d/03_261215100000.dat"},
        {WM_GC_PARLOG, 0, 0, {GcPage::Log}, "OnLogChanged 0"},
        {WM_GC_EVTLOG, 0, 0, {GcPage::Log}, "OnLogChanged 1"},
        {WM_GC_DSFG, 2, 17, {GcPage::DSfG1, GcPage::DSfG2}, "OnArchiveChanged 2 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        for (int i = 0; i < GC_PAGE_COUNT; ++i)
            s.Stub(static_cast<GcPage>(i))->ClearCalls();
        s.dlg.OnAppMessage(c.message, c.wParam, c.lParam);
        for (int i = 0; i < GC_PAGE_COUNT; ++i) {
            const auto page = static_cast<GcPage>(i);
            const bool addressed = std::find(c.pages.begin(), c.pages.end(), page) != c.pages.end();
            // Pages that are not addressed must have recorded nothing at all, so a message sent to
            // too many pages fails too.
            EXPECT_EQ(s.Stub(page)->Calls(),
                      addressed ? std::vector<std::string>{c.call} : std::vector<std::string>{})
                << PageClassName(page);
        }
    }
}

TEST(CGcDlg, ResetUiClosesDialogsAndMessageBoxesAndShowsTheMainPage)
{
    ShownDialog s;
    // Leaves the main page first, so that finding it shown at the end proves the reset switched
    // back.
    s.dlg.ShowStatusPage();
    EXPECT_EQ(s.Shown(), s.dlg.Page(GcPage::Status));
    bool editorReturned = false, boxReturned = false;
    // Each exec blocks inside a timer call and runs its own event loop, so the message box is
    // nested in the editor, and the reset arrives in the innermost loop. The box has to return
    // before the editor can.
    QTimer::singleShot(0, [&] {
        QDialog editor(&s.dlg);
        QTimer::singleShot(0, [&] {
            QMessageBox box(QMessageBox::Information, "Info", "text", QMessageBox::Ok, &editor);
            QTimer::singleShot(20, [&] { s.dlg.OnAppMessage(WM_GC_RESETUI, 0, 0); });
            box.exec();
            boxReturned = true;
        });
        editor.exec();
        editorReturned = true;
    });
    // Runs the event loop in which the first timer fires, and gives up after 5 seconds if a dialog
    // stays open.
    QTRY_VERIFY_WITH_TIMEOUT(editorReturned, 5000);
    EXPECT_TRUE(boxReturned);
    EXPECT_TRUE(s.dlg.isVisible());
    EXPECT_EQ(s.dlg.TabCtrl()->GetCurSel(), 0);
    EXPECT_EQ(s.Shown(), s.dlg.Page(GcPage::Main));
}

TEST(CGcDlg, NavigationFromThePagesAndTabTouches)
{
    ShownDialog s;
    s.dlg.ShowGraphPage(4);
    EXPECT_EQ(s.dlg.TabCtrl()->GetCurSel(), 2);
    EXPECT_EQ(s.Shown(), s.dlg.Page(GcPage::Grafik));
    EXPECT_EQ(s.Stub(GcPage::Grafik)->Calls().back(), "SetStream 4");
    s.dlg.ShowDataPage(2);
    EXPECT_EQ(s.Shown(), s.dlg.Page(GcPage::Daten));
    EXPECT_EQ(s.Stub(GcPage::Daten)->Calls().back(), "SetRequestedStream 2");
    // Any touch on the tab row, the data tab's own included, makes it follow the latest analysis.
    QTest::mouseClick(s.dlg.TabCtrl(), Qt::LeftButton, {}, s.dlg.TabCtrl()->ItemRect(1).center());
    EXPECT_EQ(s.Stub(GcPage::Daten)->Calls().back(), "SetRequestedStream -1");
    s.dlg.RefreshDetailPage();
    EXPECT_EQ(s.Stub(GcPage::Detail)->Calls().back(), "ShowGroup");
}

TEST(CGcDlg, SizeChangesBeforeThePagesExistMoveNothing)
{
    QtTestApp();
    CGcDlg dlg;
    dlg.LayoutPages();
    EXPECT_EQ(dlg.Page(GcPage::Main), nullptr);
    dlg.OnAppMessage(WM_GC_PARLOG, 0, 0); // no page yet: nothing to call
    // The message is counted even though there was no page to pass it to.
    EXPECT_EQ(dlg.MessageCount(WM_GC_PARLOG), 1);
}
