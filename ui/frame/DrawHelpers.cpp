/*
 * Draws colour gradients stripe by stripe, works out combo box drop heights and walks tree items
 * depth first. Both fills take each stripe's colour from GradientStripeColor; the tree walk keeps
 * no state between calls.
 */
#include "ui/frame/DrawHelpers.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>
#include <QTreeWidget>

COLORREF GradientStripeColor(COLORREF a, COLORREF b, int i, int n)
{
    const double t = n == 0 ? 1.0 : 1.0 - static_cast<double>(i) / n;
    auto mix = [t](int ca, int cb) {
        // The two products are truncated separately, so equal colours can come out one step
        // darker: 5 and 5 at t = 0.5 give 2 + 2 = 4.
        return static_cast<int>(ca * t) + static_cast<int>(cb * (1.0 - t));
    };
    return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)),
               mix(GetBValue(a), GetBValue(b)));
}

void GradientFillHorizontal(QPainter& painter, const QRect& rect, COLORREF a, COLORREF b)
{
    const int n = rect.width() - 1;
    for (int i = 0; i < n; ++i)
        painter.fillRect(QRect(rect.left() + i, rect.top(), 1, rect.height()),
                         ColorFromRef(GradientStripeColor(a, b, i, n)));
}

void GradientFillVertical(QPainter& painter, const QRect& rect, COLORREF a, COLORREF b)
{
    const int n = rect.height();
    for (int i = 0; i < n; ++i)
        painter.fillRect(QRect(rect.left(), rect.top() + i, rect.width() - 1, 1),
                         ColorFromRef(GradientStripeColor(a, b, i, n)));
}

int ComboDropHeight(int fieldHeight, int itemHeight, int n)
{
    return fieldHeight + itemHeight * (n + 1);
}

int SetComboDropHeight(QComboBox* combo, int n)
{
    combo->setMaxVisibleItems(n);
    // A list without rows gives -1 here; the combo box's own height then serves as the row height.
    const int item = combo->view() ? combo->view()->sizeHintForRow(0) : 0;
    const int height = ComboDropHeight(combo->height(), item > 0 ? item : combo->height(), n);
    combo->setProperty("dropHeight", height);
    return height;
}

QTreeWidgetItem* TreeNextItem(QTreeWidgetItem* item)
{
    if (!item)
        return nullptr;
    if (item->childCount() > 0)
        return item->child(0);
    // A childless item is followed by the next sibling of itself or of its nearest ancestor that
    // has one. Top-level items have no parent, so the tree widget supplies their index and count;
    // an item in no tree gets -1 and 0, which ends the walk.
    for (QTreeWidgetItem* at = item; at;) {
        QTreeWidgetItem* parent = at->parent();
        const int index = parent
                              ? parent->indexOfChild(at)
                              : (at->treeWidget() ? at->treeWidget()->indexOfTopLevelItem(at) : -1);
        const int siblings = parent
                                 ? parent->childCount()
                                 : (at->treeWidget() ? at->treeWidget()->topLevelItemCount() : 0);
        if (index >= 0 && index + 1 < siblings)
            return parent ? parent->child(index + 1) : at->treeWidget()->topLevelItem(index + 1);
        at = parent;
    }
    return nullptr;
}
