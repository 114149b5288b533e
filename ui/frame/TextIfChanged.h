#pragma once

#include <QString>

class QTableWidget;
class QWidget;

// Writes a text only when it differs (exact comparison) from what the control shows, so pages
// that refresh every second cause no repaint and no flicker for unchanged values. Both return
// true when they wrote. GUI thread only.

// A label or a button; other widgets are left alone (false).
bool SetDlgItemTextIfChanged(QWidget* control, const QString& text);
// One cell of a list; a cell without an item gets one.
bool SetListItemTextIfChanged(QTableWidget* list, int row, int column, const QString& text);
// The same for a column too narrow for some of its texts: the list shortens what does not fit
// with an ellipsis, and the cell carries the whole text as its tool tip.
bool SetShortenedItemTextIfChanged(QTableWidget* list, int row, int column, const QString& text);
