#pragma once

#include "ui/frame/ColorRef.h"

#include <QFont>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <map>
#include <vector>

// The owner-drawn popup of a group tab: one item per sub-page, command ids 333 + k, in the tab's
// normal and selected colours.
class CPageMenu : public QMenu {
    Q_OBJECT

public:
    CPageMenu(COLORREF normalText, COLORREF normalBack, COLORREF selectedText,
              COLORREF selectedBack, const QFont* font, QWidget* parent);

    [[nodiscard]] bool AppendItem(unsigned flags, int commandId, const QString& text);
    // Shows the menu with its top-left corner at pos (screen) and waits: the chosen command id, or
    // 0 when it was dismissed.
    int Track(const QPoint& pos);
    // The text stored under a command id; empty when none.
    QString ItemText(int commandId) const;

private:
    std::map<int, QString> m_texts;
};

// The navigation row of the top-level dialog. A plain tab owns one page; a group tab owns
// sub-pages and opens its menu when touched: the chosen sub-page becomes the tab's page, and a
// dismissed menu keeps the previous tab and page. A touch on the selected tab replays the change
// (a group tab opens its menu again; a plain tab hides and shows its page once more). The control
// shows and hides the pages itself: exactly one page is visible once tab 0 has its page.
// GUI thread only.
class CPageTabCtrl : public QWidget {
    Q_OBJECT

public:
    static constexpr int FIRST_MENU_ID = 333;
    static constexpr int ROW_HEIGHT = 24;
    static constexpr int EDGE = 2;         // an unselected tab reaches this far below its row
    static constexpr int TEXT_PADDING = 6; // on each side of a tab's text
    static constexpr int MAX_TEXT = 499;   // characters of a tab text that are drawn

    explicit CPageTabCtrl(QWidget* parent = nullptr);

    int AddTab(QWidget* page, const QString& text);
    int AddGroupTab(const QString& text);
    int AddSubPage(int tab, QWidget* page, const QString& text);
    void SetTabText(int tab, const QString& text);
    void SetSubPageText(int tab, int subPage, const QString& text);
    // tab -1: every tab. A tab repaints the row only when a colour changes.
    void SetSelectedColors(COLORREF text, COLORREF back, int tab = -1);
    void SetNormalColors(COLORREF text, COLORREF back, int tab = -1);
    // Program selection, without notifications. i must be a valid tab index.
    bool SelectTab(int i);
    // The tab that owns the page (finding a sub-page makes it that tab's page), or -1.
    int FindTab(QWidget* page);

    int GetItemCount() const { return static_cast<int>(m_tabs.size()); }
    int GetCurSel() const { return m_curSel; }
    QWidget* CurrentPage() const { return m_currentPage; }
    QWidget* TabPage(int tab) const;
    int SubPageCount(int tab) const;
    QString TabText(int tab) const;
    QString SubPageText(int tab, int subPage) const;
    COLORREF NormalBack(int tab) const;
    COLORREF SelectedBack(int tab) const;
    // The tab's item rectangle in this control's coordinates (selected tabs are drawn 2 px higher
    // than the others); empty for an invalid index.
    QRect ItemRect(int tab) const;
    int HitTest(const QPoint& pos) const;
    // How often the row was asked to repaint since construction.
    int RepaintCount() const { return m_repaints; }
    // The menu that is open, or null.
    CPageMenu* OpenMenu() const { return m_openMenu; }

signals:
    // TCN_SELCHANGING to the parent (not sent when the group tab's menu was dismissed).
    void SelChanging(int tab);
    void SelChange(int tab);
    // NM_CLICK: every press on the row, after its handling.
    void Clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct PageTabSubPage {
        QPointer<QWidget> page;
        QString text;
    };
    struct PageTab {
        std::vector<PageTabSubPage> subPages;
        QPointer<QWidget> page;
        QString text;
        COLORREF selectedText;
        COLORREF selectedBack;
        COLORREF normalText;
        COLORREF normalBack;
    };
    enum class ColorSlot { SelectedText, SelectedBack, NormalText, NormalBack };

    int InsertTab(const QString& text);
    void SetItemColor(ColorSlot slot, COLORREF colour, int tab);
    // Allowed (true) or vetoed: a group tab's menu that was dismissed vetoes.
    bool OnSelChanging(int tab);
    void OnSelChange();
    void ShowPage(QWidget* page, bool show);
    void Repaint();
    void Relayout();

    std::vector<PageTab> m_tabs;
    std::vector<QRect> m_rects;
    QPoint m_initialPagePos{4, 28};
    QPointer<QWidget> m_currentPage;
    int m_curSel = -1;
    int m_repaints = 0;
    QPointer<CPageMenu> m_openMenu;
};
