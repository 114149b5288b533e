#pragma once

#include "ui/frame/ColorRef.h"

#include <QRect>

class QComboBox;
class QPainter;
class QTreeWidgetItem;

// Stripe i of n from colour a to colour b: t = 1 - i / n; each component is
// trunc(a x t) + trunc(b x (1 - t)).
COLORREF GradientStripeColor(COLORREF a, COLORREF b, int i, int n);

// Vertical one-pixel stripes from a at the left towards b: width - 1 stripes, so the rightmost
// column keeps what was there and the last stripe is still one step short of b.
void GradientFillHorizontal(QPainter& painter, const QRect& rect, COLORREF a, COLORREF b);
// Horizontal one-pixel stripes from a at the top towards b, each width - 1 pixels long.
void GradientFillVertical(QPainter& painter, const QRect& rect, COLORREF a, COLORREF b);

// The height of a combo box with its list dropped for n items: field + item x (n + 1).
int ComboDropHeight(int fieldHeight, int itemHeight, int n);
// Makes the combo box's drop-down list tall enough for n items; returns that height.
int SetComboDropHeight(QComboBox* combo, int n);

// The next item in depth-first order, or null after the last one.
QTreeWidgetItem* TreeNextItem(QTreeWidgetItem* item);
