/*
 * Draws a row of coloured tabs and switches the visibility of the pages behind them. A press runs
 * through HitTest, OnSelChanging, which lets a popup pick the page of a tab with sub-pages, and
 * OnSelChange, which hides the old page and shows the new one; SelectTab makes the switch from
 * code without signals. m_curSel and m_currentPage hold the selection, while m_rects, rebuilt by
 * Relayout, runs parallel to m_tabs. Pages are held by QPointer, so one deleted elsewhere reads as
 * null.
 */
#include "ui/frame/CPageTabCtrl.h"

#include <QAction>
#include <QMouseEvent>
#include <QPainter>

namespace {

// The platform's button colours, the colours of a new tab.
COLORREF ButtonText(const QWidget* w)
{
    return RefFromColor(w->palette().color(QPalette::ButtonText));
}

COLORREF ButtonFace(const QWidget* w)
{
    return RefFromColor(w->palette().color(QPalette::Button));
}

QString Css(COLORREF c)
{
    return ColorFromRef(c).name();
}

} // namespace

CPageMenu::CPageMenu(COLORREF normalText, COLORREF normalBack, COLORREF selectedText,
                     COLORREF selectedBack, const QFont* font, QWidget* parent)
    : QMenu(parent)
{
    setObjectName(QStringLiteral("CPageMenu"));
    if (font)
        setFont(*font);
    // The arguments go in as background before text, the reverse of the constructor's order;
    // swapping them would paint text in the background colour.
    setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid black; "
                                 "padding: 0px; } QMenu::item { padding: 2px 8px 2px 4px; "
                                 "background: %1; color: %2; } QMenu::item:selected { "
                                 "background: %3; color: %4; }")
                      .arg(Css(normalBack), Css(normalText), Css(selectedBack), Css(selectedText)));
}

bool CPageMenu::AppendItem(unsigned flags, int commandId, const QString& text)
{
    (void)flags;
    QAction* action = addAction(text);
    if (!action)
        return false;
    // The id travels in the action's data, from which Track reads it back. A repeated id adds
    // another action but replaces the text that ItemText returns.
    action->setData(commandId);
    m_texts[commandId] = text;
    return true;
}

int CPageMenu::Track(const QPoint& pos)
{
    QAction* chosen = exec(pos);
    // A dismissed menu yields a null action and so 0, which is why 0 cannot serve as a command id.
    return chosen ? chosen->data().toInt() : 0;
}

QString CPageMenu::ItemText(int commandId) const
{
    auto it = m_texts.find(commandId);
    return it == m_texts.end() ? QString() : it->second;
}

CPageTabCtrl::CPageTabCtrl(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("c1001"));
}

// Tabs are only ever appended, so an index once returned stays valid. The selection is left to the
// callers.
int CPageTabCtrl::InsertTab(const QString& text)
{
    PageTab tab;
    tab.text = text.left(MAX_TEXT);
    tab.selectedText = tab.normalText = ButtonText(this);
    tab.selectedBack = tab.normalBack = ButtonFace(this);
    m_tabs.push_back(std::move(tab));
    Relayout();
    return static_cast<int>(m_tabs.size()) - 1;
}

int CPageTabCtrl::AddTab(QWidget* page, const QString& text)
{
    const int index = InsertTab(text);
    m_tabs[index].page = page;
    if (page) {
        page->move(m_initialPagePos);
        if (index == 0) {
            m_curSel = 0;
            m_currentPage = page;
        }
        ShowPage(page, index == 0);
    }
    // Stands outside the page block so that a first tab without a page is selected too.
    if (index == 0)
        m_curSel = 0;
    return index;
}

int CPageTabCtrl::AddGroupTab(const QString& text)
{
    const int index = InsertTab(text);
    if (index == 0)
        m_curSel = 0;
    return index;
}

// Returns the sub-page's index, or -1 for a bad tab. The first sub-page becomes the tab's page
// until the menu or FindTab picks another; only the first one of tab 0 is shown at once.
int CPageTabCtrl::AddSubPage(int tab, QWidget* page, const QString& text)
{
    if (tab < 0 || tab >= GetItemCount())
        return -1;
    PageTab& t = m_tabs[tab];
    const int k = static_cast<int>(t.subPages.size());
    if (k == 0)
        t.page = page;
    t.subPages.push_back({page, text});
    const bool show = tab == 0 && k == 0;
    if (show)
        m_currentPage = page;
    if (page)
        ShowPage(page, show);
    return k;
}

void CPageTabCtrl::SetTabText(int tab, const QString& text)
{
    if (tab < 0 || tab >= GetItemCount())
        return;
    m_tabs[tab].text = text.left(MAX_TEXT);
    Relayout();
    Repaint();
}

void CPageTabCtrl::SetSubPageText(int tab, int subPage, const QString& text)
{
    if (tab < 0 || tab >= GetItemCount() || subPage < 0 || subPage >= SubPageCount(tab))
        return;
    m_tabs[tab].subPages[subPage].text = text;
}

void CPageTabCtrl::SetSelectedColors(COLORREF text, COLORREF back, int tab)
{
    SetItemColor(ColorSlot::SelectedText, text, tab);
    SetItemColor(ColorSlot::SelectedBack, back, tab);
}

void CPageTabCtrl::SetNormalColors(COLORREF text, COLORREF back, int tab)
{
    SetItemColor(ColorSlot::NormalText, text, tab);
    SetItemColor(ColorSlot::NormalBack, back, tab);
}

void CPageTabCtrl::SetItemColor(ColorSlot slot, COLORREF colour, int tab)
{
    // Applies the colour tab by tab, and each real change counts as one repaint request: a new
    // colour on three tabs raises RepaintCount by up to 3.
    if (tab == -1) {
        for (int i = 0; i < GetItemCount(); ++i)
            SetItemColor(slot, colour, i);
        return;
    }
    if (tab < 0 || tab >= GetItemCount())
        return;
    PageTab& t = m_tabs[tab];
    COLORREF* field = slot == ColorSlot::SelectedText   ? &t.selectedText
                      : slot == ColorSlot::SelectedBack ? &t.selectedBack
                      : slot == ColorSlot::NormalText   ? &t.normalText
                                                        : &t.normalBack;
    // An unchanged colour stops here, so setting the same value repeatedly causes no painting.
    if (*field == colour)
        return;
    *field = colour;
    Repaint();
}

// Shows the page a group tab had last, without opening its menu. The result is true on every path,
// also for an index out of range, which changes nothing.
bool CPageTabCtrl::SelectTab(int i)
{
    if (i < 0 || i >= GetItemCount())
        return true;
    // Selecting the current tab again only redraws its page; unlike a press, it does not hide and
    // show it.
    if (i == m_curSel) {
        if (m_currentPage)
            m_currentPage->update();
        return true;
    }
    if (m_currentPage)
        ShowPage(m_currentPage, false);
    m_curSel = i;
    m_currentPage = m_tabs[i].page;
    if (m_currentPage)
        ShowPage(m_currentPage, true);
    Repaint();
    return true;
}

// A hit on a sub-page is stored as the tab's page, so that switching to that tab shows it; the
// visible page does not change here. Looking up null finds the first tab that has no page.
int CPageTabCtrl::FindTab(QWidget* page)
{
    for (int i = 0; i < GetItemCount(); ++i) {
        PageTab& t = m_tabs[i];
        if (t.page == page)
            return i;
        for (const auto& sub : t.subPages) {
            if (sub.page == page) {
                t.page = page;
                return i;
            }
        }
    }
    return -1;
}

QWidget* CPageTabCtrl::TabPage(int tab) const
{
    return tab >= 0 && tab < GetItemCount() ? m_tabs[tab].page.data() : nullptr;
}

int CPageTabCtrl::SubPageCount(int tab) const
{
    return tab >= 0 && tab < GetItemCount() ? static_cast<int>(m_tabs[tab].subPages.size()) : 0;
}

QString CPageTabCtrl::TabText(int tab) const
{
    return tab >= 0 && tab < GetItemCount() ? m_tabs[tab].text : QString();
}

QString CPageTabCtrl::SubPageText(int tab, int subPage) const
{
    if (subPage < 0 || subPage >= SubPageCount(tab))
        return {};
    return m_tabs[tab].subPages[subPage].text;
}

COLORREF CPageTabCtrl::NormalBack(int tab) const
{
    return tab >= 0 && tab < GetItemCount() ? m_tabs[tab].normalBack : 0;
}

COLORREF CPageTabCtrl::SelectedBack(int tab) const
{
    return tab >= 0 && tab < GetItemCount() ? m_tabs[tab].selectedBack : 0;
}

QRect CPageTabCtrl::ItemRect(int tab) const
{
    if (tab < 0 || tab >= static_cast<int>(m_rects.size()))
        return {};
    // The stored rectangles all start at y = EDGE, and the selected tab is stretched to the top
    // only on lookup. A change of selection therefore needs no Relayout.
    QRect r = m_rects[tab];
    if (tab == m_curSel)
        r.setTop(0);
    return r;
}

// Uses the raised rectangle of the selected tab, so a press in the top 2 pixels hits that tab but
// none of the others.
int CPageTabCtrl::HitTest(const QPoint& pos) const
{
    for (int i = 0; i < static_cast<int>(m_rects.size()); ++i)
        if (ItemRect(i).contains(pos))
            return i;
    return -1;
}

void CPageTabCtrl::Relayout()
{
    const QFontMetrics fm(font());
    const int n = GetItemCount();
    std::vector<int> textWidths(n);
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        textWidths[i] = fm.horizontalAdvance(m_tabs[i].text);
        sum += textWidths[i];
    }
    // With a width of 200 and texts of 50, 60 and 70, full padding needs 180 + 36 = 216, so the
    // padding shrinks to 20 / 6 = 3 and the row takes 198. It never falls below 1, so very long
    // texts still run past the right edge.
    int padding = TEXT_PADDING;
    // A row that would overflow the control gives up padding first.
    if (n > 0 && sum + 2 * padding * n > width() && width() > 0)
        padding = std::max(1, (width() - sum) / (2 * n));
    m_rects.assign(n, QRect());
    int x = 0;
    for (int i = 0; i < n; ++i) {
        const int w = textWidths[i] + 2 * padding;
        m_rects[i] = QRect(x, EDGE, w, height() - EDGE);
        x += w;
    }
}

void CPageTabCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Relayout();
}

void CPageTabCtrl::Repaint()
{
    // update() merges requests into one paint event, so this counts requests, not paintings.
    ++m_repaints;
    update();
}

void CPageTabCtrl::ShowPage(QWidget* page, bool show)
{
    page->setVisible(show);
}

void CPageTabCtrl::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setFont(font());
    for (int i = 0; i < GetItemCount(); ++i) {
        const PageTab& t = m_tabs[i];
        const bool selected = i == m_curSel;
        // In a 24-pixel row the selected tab spans y 0 to 23 and the others 2 to 25 once extended
        // below. Both are equally high, so centred text sits 2 pixels higher on the selected tab.
        QRect r = ItemRect(i);
        // An unselected tab covers the line below it.
        if (!selected)
            r.setBottom(r.bottom() + EDGE);
        p.fillRect(r, ColorFromRef(selected ? t.selectedBack : t.normalBack));
        p.setPen(ColorFromRef(selected ? t.selectedText : t.normalText));
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, t.text);
    }
}

bool CPageTabCtrl::OnSelChanging(int tab)
{
    if (tab < 0 || tab >= GetItemCount() || m_tabs[tab].subPages.empty())
        return true;
    const PageTab& t = m_tabs[tab];
    const QFont f = font();
    CPageMenu menu(t.normalText, t.normalBack, t.selectedText, t.selectedBack, &f, this);
    for (int k = 0; k < static_cast<int>(t.subPages.size()); ++k)
        (void)menu.AppendItem(0, FIRST_MENU_ID + k, t.subPages[k].text);
    QPointer<CPageTabCtrl> self = this;
    m_openMenu = &menu;
    // Opens on the first pixel row below the tab: in a 24-pixel row bottomLeft has y 23, plus 1
    // gives 24. Track blocks in a nested event loop, during which other code of this thread can
    // run.
    const int chosen = menu.Track(mapToGlobal(ItemRect(tab).bottomLeft() + QPoint(0, 1)));
    if (!self)
        return false;
    m_openMenu = nullptr;
    // Undoes the offset given to AppendItem: id 335 means sub-page 2. The range is checked against
    // the list as it is now, not as it was when the menu was built.
    const int k = chosen - FIRST_MENU_ID;
    if (chosen == 0 || k < 0 || k >= static_cast<int>(m_tabs[tab].subPages.size()))
        return false;
    // Only records the choice; OnSelChange makes the page visible after mousePressEvent has set
    // m_curSel.
    m_tabs[tab].page = m_tabs[tab].subPages[k].page;
    return true;
}

// Expects m_curSel to be the new tab already while m_currentPage is still the old page. Setting
// m_currentPage earlier would leave the old page visible.
void CPageTabCtrl::OnSelChange()
{
    if (m_currentPage)
        ShowPage(m_currentPage, false);
    m_currentPage = TabPage(m_curSel);
    if (m_currentPage)
        ShowPage(m_currentPage, true);
    Repaint();
}

void CPageTabCtrl::mousePressEvent(QMouseEvent* event)
{
    QPointer<CPageTabCtrl> self = this;
    const int i = HitTest(event->position().toPoint());
    // The order matters to listeners: during SelChanging GetCurSel still gives the old tab, and at
    // SelChange the new page is already shown. A dismissed menu or a press beside the tabs leads
    // to Clicked alone.
    if (i >= 0 && OnSelChanging(i) && self) {
        emit SelChanging(i);
        m_curSel = i;
        OnSelChange();
        emit SelChange(i);
    }
    if (self)
        emit Clicked();
}
