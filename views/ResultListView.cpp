/*
 * Builds a read-only three-column grid of empty cells and keeps its column widths matched to the
 * viewport. The constructor creates the items and sets the first widths; a resize sets them again
 * through the same calculation. A separate function colours a widget through its palette, and the
 * list applies it to itself.
 */
#include "views/ResultListView.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

ResultListView::ResultListView(int rows, bool reserveScrollBar, QWidget* parent)
    : QTableWidget(rows, 3, parent)
    , m_reserveScrollBar(reserveScrollBar)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setShowGrid(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 1);
    SetPageColours(this, RESULT_PAGE_BACKGROUND);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < 3; ++column) {
            // The table takes ownership of the item once it is set.
            auto* item = new QTableWidgetItem();
            item->setTextAlignment(Qt::AlignVCenter |
                                   (column == 1 ? Qt::AlignRight : Qt::AlignLeft));
            setItem(row, column, item);
        }
    }
    ApplyWidths();
}

void ResultListView::ColumnWidths(int clientWidth, int widths[3])
{
    // A width of 250 gives 117, 79 and 54. At 100 all three are raised to 50, so together they are
    // wider than the list.
    constexpr int MIN_WIDTH = 50;
    // The names take 47 %, not 45 %, so that the longest ("Unnormalized sum") fits in the data
    // page's list; the right-aligned values keep room to spare.
    widths[0] = std::max(MIN_WIDTH, static_cast<int>(clientWidth * 0.47));
    widths[1] = std::max(MIN_WIDTH, static_cast<int>((clientWidth - widths[0]) * 0.6));
    widths[2] = std::max(MIN_WIDTH, clientWidth - widths[0] - widths[1]);
}

void ResultListView::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    ApplyWidths();
}

void ResultListView::ApplyWidths()
{
    int w = viewport()->width();
    // The viewport is already narrower while the scroll bar shows, so the bar's width is taken off
    // only while it is hidden; the columns then keep their widths when it appears.
    if (m_reserveScrollBar && !verticalScrollBar()->isVisible())
        w -= style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    int widths[3];
    ColumnWidths(w, widths);
    for (int column = 0; column < 3; ++column)
        setColumnWidth(column, widths[column]);
}

void SetPageColours(QWidget* widget, COLORREF background, COLORREF text)
{
    QPalette palette = widget->palette();
    const QColor bg = ColorFromRef(background);
    // Item views paint with Base, plain widgets with Window, and those only with autofill on.
    palette.setColor(QPalette::Window, bg);
    palette.setColor(QPalette::Base, bg);
    palette.setColor(QPalette::AlternateBase, bg);
    palette.setColor(QPalette::WindowText, ColorFromRef(text));
    palette.setColor(QPalette::Text, ColorFromRef(text));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}
