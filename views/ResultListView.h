#pragma once

#include "ui/frame/ColorRef.h"

#include <QTableWidget>

// Background of the result pages and their lists.
constexpr COLORREF RESULT_PAGE_BACKGROUND = 0xE3E0BB;

// The three-column lists of the result pages (name, value, unit) without headers or grid:
// widths trunc(W x 0.47), trunc((W - w0) x 0.6) and the rest of W, each at least 50 px, W being
// the client width less a scroll bar's width when reserveScrollBar; every cell holds an empty
// item, the value column right-aligned. GUI thread only.
class ResultListView : public QTableWidget {
    Q_OBJECT

public:
    ResultListView(int rows, bool reserveScrollBar, QWidget* parent = nullptr);
    // The three widths for a client width (exposed for the tests).
    static void ColumnWidths(int clientWidth, int widths[3]);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyWidths();
    bool m_reserveScrollBar;
};

// Sets a widget's background (and a label's text colour) from COLORREF values.
void SetPageColours(QWidget* widget, COLORREF background, COLORREF text = 0);
