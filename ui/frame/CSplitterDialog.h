#pragma once

#include "ui/frame/CTabDialog.h"

#include <QRect>
#include <QSize>

// One pane of a splitter page; owned by the derived page, which outlives the splitter's use of it.
struct SplitterPane {
    QWidget* window = nullptr;
    QSize minSize;       // only the width is used: the pane's minimum width in pixels
    int outerMargin = 0; // to the page's left edge (pane 1) or right edge (pane 2)
    int topMargin = 0;
    int bottomMargin = 0;
};

// A tab page split into two panes side by side with a 4-pixel bar between them that the operator
// drags. Every layout emits SplitterMoved exactly once (synchronously). GUI thread only.
class CSplitterDialog : public CTabDialog {
    Q_OBJECT

public:
    static constexpr int BAR_WIDTH = 4;
    static constexpr unsigned SPN_SPLITTERMOVED = 0x8213;

    CSplitterDialog(int templateId, const char* className, QWidget* parent = nullptr);

    // percentage 0 keeps pane 1 at its present width.
    void SetPanes(SplitterPane* pane1, SplitterPane* pane2, int percentage);
    // Lays the panes out with the bar's left edge at x, clamped so that each pane keeps its
    // minimum width (pane 2's wins on a page too narrow for both); pane sizes never go below 0.
    void MoveSplitter(int x);
    QRect BarRect() const { return m_bar; }
    bool IsDragging() const { return m_dragging; }

signals:
    void SplitterMoved();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SplitterPane* m_pane1 = nullptr;
    SplitterPane* m_pane2 = nullptr;
    QRect m_bar;
    bool m_dragging = false;
};
