/*
 * Drives a row of tabs with real mouse clicks and popup menus and checks the selected tab, the
 * visible page, the colours and the click signal. Row builds the tabs and their pages under one
 * shown parent. Touch clicks a tab and, for a group tab, acts inside the open menu from a timer,
 * after which the tests read the result through GetCurSel and Shown.
 */
#include "ui/frame/CPageTabCtrl.h"

#include "tests/support/QtTestApp.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Counts show and hide events of one page.
class PageWatch : public QObject {
public:
    explicit PageWatch(QWidget* page) { page->installEventFilter(this); }
    QString events;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            events += QLatin1Char('S');
        else if (e->type() == QEvent::Hide)
            events += QLatin1Char('H');
        // The base filter returns false, so the page still receives the event; a page hidden and
        // shown again leaves "HS".
        return QObject::eventFilter(o, e);
    }
};

// A row of three tabs as the top-level dialog builds it: a plain tab, a group tab with two
// sub-pages, another plain tab.
struct Row {
    // Members are initialised in declaration order, and a QWidget needs the application object
    // first, so this must stay above `parent`.
    int app = (QtTestApp(), 0);
    QWidget parent;
    CPageTabCtrl* tabs;
    QWidget* main;
    QWidget* chroms;
    QWidget* trends;
    QWidget* service;

    Row()
    {
        QtTestApp();
        parent.resize(640, 240);
        tabs = new CPageTabCtrl(&parent);
        tabs->setGeometry(0, 0, 640, 24);
        main = Page();
        chroms = Page();
        trends = Page();
        service = Page();
        tabs->AddTab(main, "Main");
        const int group = tabs->AddGroupTab("Graph");
        tabs->AddSubPage(group, chroms, "Chroms");
        tabs->AddSubPage(group, trends, "Trends");
        tabs->AddTab(service, "Service");
        tabs->SetNormalColors(0x000000, 0xE5B922);
        tabs->SetSelectedColors(0x000000, 0xFF6600);
        // A child widget counts as visible only while its parent is shown, so Shown() could find
        // no page before this.
        parent.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&parent));
    }
    QWidget* Page()
    {
        auto* p = new QWidget(&parent);
        p->setGeometry(0, 24, 640, 216);
        return p;
    }
    QWidget* Shown() const
    {
        // The result is null both when no page and when several pages are visible, so a match with
        // one page also proves that the others are hidden.
        QWidget* shown = nullptr;
        int visible = 0;
        for (QWidget* p : {main, chroms, trends, service})
            if (p->isVisible()) {
                shown = p;
                ++visible;
            }
        return visible == 1 ? shown : nullptr;
    }
    // Presses on a tab; `inMenu` runs once its menu is open (nothing runs for a plain tab).
    void Touch(int tab, std::function<void(QMenu*)> inMenu = nullptr)
    {
        bool ran = false;
        if (inMenu)
            QTimer::singleShot(50, [&] {
                ran = true;
                inMenu(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
            });
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->ItemRect(tab).center());
        if (inMenu) {
            EXPECT_TRUE(ran);
        }
    }
    QColor Pixel(int tab)
    {
        // The point is taken from the tab's own rectangle, so it follows a tab whose top edge
        // shifts with the selection.
        return tabs->grab().toImage().pixelColor(tabs->ItemRect(tab).topLeft() + QPoint(1, 3));
    }
};

void Choose(QMenu* menu, int k)
{
    ASSERT_NE(menu, nullptr);
    menu->setActiveAction(menu->actions()[k]);
    QTest::keyClick(menu, Qt::Key_Return);
}

} // namespace

TEST(CPageTabCtrl, GroupMenuChoosesSubPageAndADismissedMenuKeepsTheTab)
{
    Row row;
    EXPECT_EQ(row.Shown(), row.main);
    // The cases share one Row and depend on their order: each starts from the selection the case
    // before it left. The second case leaves tab 1 on trends, the third replaces that with chroms,
    // and the fourth shows that a dismissed menu keeps chroms.
    struct Case {
        const char* name;
        int tab;
        int choose; // -1: dismiss
        int selected;
        QWidget* Row::*shown;
    } cases[] = {
        {"dismissed from another tab", 1, -1, 0, &Row::main},
        {"chosen second sub-page", 1, 1, 1, &Row::trends},
        {"replay on the selected group tab", 1, 0, 1, &Row::chroms},
        {"replay dismissed", 1, -1, 1, &Row::chroms},
        {"plain tab", 2, -1, 2, &Row::service},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (row.tabs->SubPageCount(c.tab) > 0) {
            row.Touch(c.tab, [&](QMenu* menu) {
                ASSERT_NE(menu, nullptr);
                ASSERT_EQ(menu->actions().size(), 2);
                // The actions carry consecutive ids from 333 in the order in which the sub-pages
                // were added.
                EXPECT_EQ(menu->actions()[0]->data().toInt(), 333);
                EXPECT_EQ(menu->actions()[1]->data().toInt(), 334);
                if (c.choose < 0)
                    menu->close();
                else
                    Choose(menu, c.choose);
            });
        } else {
            row.Touch(c.tab);
        }
        EXPECT_EQ(row.tabs->GetCurSel(), c.selected);
        EXPECT_EQ(row.Shown(), row.*(c.shown));
    }
}

TEST(CPageTabCtrl, FindTabPreselectsTheSubPage)
{
    Row row;
    // FindTab remembers trends as the group's sub-page but switches nothing: tab 0 and its page
    // stay until SelectTab(1), which then opens trends and not the group's first sub-page.
    EXPECT_EQ(row.tabs->FindTab(row.trends), 1);
    EXPECT_EQ(row.tabs->GetCurSel(), 0);
    EXPECT_EQ(row.Shown(), row.main);
    row.tabs->SelectTab(1);
    EXPECT_EQ(row.Shown(), row.trends);
    EXPECT_EQ(row.tabs->FindTab(row.service), 2);
    QWidget stranger;
    EXPECT_EQ(row.tabs->FindTab(&stranger), -1);
}

TEST(CPageTabCtrl, SelectedTabOnlyRepaintsOnSelectButReplaysOnTouch)
{
    Row row;
    PageWatch watch(row.main);
    row.tabs->SelectTab(0);
    EXPECT_EQ(watch.events, QString());
    // Unlike SelectTab, a click on the selected tab hides its page and shows it again.
    row.Touch(0);
    EXPECT_EQ(watch.events, QStringLiteral("HS"));
    EXPECT_EQ(row.Shown(), row.main);
}

TEST(CPageTabCtrl, ColourChangesRepaintOnceAndShow)
{
    Row row;
    // The setters take 0x00BBGGRR, so the 0xFF6600 given in Row appears as red 0x00, green 0x66
    // and blue 0xFF.
    EXPECT_EQ(row.Pixel(0), QColor(0x00, 0x66, 0xFF));
    EXPECT_EQ(row.Pixel(2), QColor(0x22, 0xB9, 0xE5));
    const int before = row.tabs->RepaintCount();
    // The third argument limits the change to tab 2. These are the colours it already has, so the
    // count stays; the different background below costs exactly one repaint and leaves tab 1 as it
    // was.
    row.tabs->SetNormalColors(0x000000, 0xE5B922, 2);
    EXPECT_EQ(row.tabs->RepaintCount(), before);
    row.tabs->SetNormalColors(0x000000, 0x3232E6, 2);
    EXPECT_EQ(row.tabs->RepaintCount(), before + 1);
    EXPECT_EQ(row.Pixel(2), QColor(0xE6, 0x32, 0x32));
    EXPECT_EQ(row.Pixel(1), QColor(0x22, 0xB9, 0xE5));
    // An unselected tab reaches down over the edge below the row; the selected one from the top.
    EXPECT_EQ(row.tabs->ItemRect(0).top(), 0);
    EXPECT_EQ(row.tabs->ItemRect(1).top(), CPageTabCtrl::EDGE);
}

TEST(CPageTabCtrl, ChangedMenuTextShowsNextTime)
{
    Row row;
    row.tabs->SetSubPageText(1, 0, "Chromatograms");
    row.Touch(1, [](QMenu* menu) {
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Chromatograms"));
        menu->close();
    });
}

TEST(CPageTabCtrl, EveryPressOnTheRowClicks)
{
    Row row;
    int clicks = 0;
    QObject::connect(row.tabs, &CPageTabCtrl::Clicked, [&] { ++clicks; });
    row.Touch(0);
    row.Touch(2);
    // x = 630 is still inside the 640 pixel wide control, so the press counts as a click although
    // it selects nothing.
    QTest::mouseClick(row.tabs, Qt::LeftButton, {}, QPoint(630, 12)); // beyond the last tab
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(row.tabs->GetCurSel(), 2);
}
