#pragma once

#include "ui/frame/CGcDlg.h"
#include "ui/frame/ColorRef.h"

#include <QBrush>

class QLabel;
class QWidget;

// One of the top-level dialog's brushes for a page; a page shown on its own (tests) gets the
// given colour, the one the dialog uses.
QBrush DialogBrush(const QWidget* page, QBrush CGcDlg::*member, COLORREF colour);

// A label filled with the background and written in the text colour; the palette is set only
// when it changes, so that a refresh of unchanged colours repaints nothing.
void SetLabelColours(QLabel* label, const QBrush& background, const QColor& text);
