/*
 * Places two pane widgets left and right of a vertical bar, whose rectangle m_bar is the only
 * record of the split. SetPanes, a resize and a drag all end in MoveSplitter, which clamps the
 * position, sets both geometries and emits SplitterMoved. The panes are borrowed pointers, and
 * without both of them MoveSplitter does nothing.
 */
#include "ui/frame/CSplitterDialog.h"

#include <QMouseEvent>

#include <algorithm>

CSplitterDialog::CSplitterDialog(int templateId, const char* className, QWidget* parent)
    : CTabDialog(templateId, className, parent)
{
}

void CSplitterDialog::SetPanes(SplitterPane* pane1, SplitterPane* pane2, int percentage)
{
    m_pane1 = pane1;
    m_pane2 = pane2;
    if (!m_pane1 || !m_pane2)
        return;
    int x = 0;
    // On a 404-pixel page without margins, 50 percent gives 400 * 50 / 100 = 200 pixels for each
    // pane. With 0, right() + 1 is the first pixel after pane 1, as QRect::right() is the last one
    // inside.
    if (percentage != 0)
        x = (width() - m_pane1->outerMargin - m_pane2->outerMargin - BAR_WIDTH) * percentage / 100;
    else if (m_pane1->window)
        x = m_pane1->window->geometry().right() + 1;
    MoveSplitter(x);
}

void CSplitterDialog::MoveSplitter(int x)
{
    if (!m_pane1 || !m_pane2)
        return;
    const int w = width();
    const int h = height();
    if (x < m_pane1->minSize.width() + m_pane1->outerMargin)
        x = m_pane1->minSize.width() + m_pane1->outerMargin;
    // Must come second to win: at width 100 and minimum widths of 60, x becomes 60 and then 100 -
    // 4 - 60 = 36.
    if (x > w - BAR_WIDTH - m_pane2->minSize.width() - m_pane2->outerMargin)
        x = w - BAR_WIDTH - m_pane2->minSize.width() - m_pane2->outerMargin;
    m_bar = QRect(x, 0, BAR_WIDTH, h);
    if (m_pane1->window)
        m_pane1->window->setGeometry(m_pane1->outerMargin, m_pane1->topMargin,
                                     std::max(0, x - m_pane1->outerMargin),
                                     std::max(0, h - m_pane1->bottomMargin - m_pane1->topMargin));
    if (m_pane2->window)
        m_pane2->window->setGeometry(x + BAR_WIDTH, m_pane2->topMargin,
                                     std::max(0, w - m_pane2->outerMargin - (x + BAR_WIDTH)),
                                     std::max(0, h - m_pane2->bottomMargin - m_pane2->topMargin));
    emit SplitterMoved();
}

void CSplitterDialog::resizeEvent(QResizeEvent* event)
{
    CTabDialog::resizeEvent(event);
    // Reuses the bar's old position, so pane 1 keeps its width and pane 2 takes the difference
    // until a minimum is reached.
    if (m_pane1)
        MoveSplitter(m_bar.left());
}

void CSplitterDialog::mousePressEvent(QMouseEvent* event)
{
    if (m_bar.contains(event->position().toPoint())) {
        m_dragging = true;
        setCursor(Qt::SizeHorCursor);
    }
    CTabDialog::mousePressEvent(event);
}

void CSplitterDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging)
        MoveSplitter(event->position().toPoint().x() - BAR_WIDTH / 2);
    CTabDialog::mouseMoveEvent(event);
}

void CSplitterDialog::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragging) {
        MoveSplitter(event->position().toPoint().x());
        m_dragging = false;
        unsetCursor();
    }
    CTabDialog::mouseReleaseEvent(event);
}
