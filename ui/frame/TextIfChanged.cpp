/*
 * Compares a text with what a label, button or table cell holds and writes only on a difference.
 * The tool tip variant builds on the plain cell write.
 */
#include "ui/frame/TextIfChanged.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTableWidget>

bool SetDlgItemTextIfChanged(QWidget* control, const QString& text)
{
    if (auto* label = qobject_cast<QLabel*>(control)) {
        if (label->text() == text)
            return false;
        label->setText(text);
        return true;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        if (button->text() == text)
            return false;
        button->setText(text);
        return true;
    }
    return false;
}

bool SetListItemTextIfChanged(QTableWidget* list, int row, int column, const QString& text)
{
    if (list == nullptr || row < 0 || row >= list->rowCount() || column < 0 ||
        column >= list->columnCount())
        return false;
    QTableWidgetItem* item = list->item(row, column);
    if (item == nullptr) {
        // A cell without an item already looks empty, so no item is created for an empty text.
        if (text.isEmpty())
            return false;
        list->setItem(row, column, new QTableWidgetItem(text));
        return true;
    }
    if (item->text() == text)
        return false;
    item->setText(text);
    return true;
}

bool SetShortenedItemTextIfChanged(QTableWidget* list, int row, int column, const QString& text)
{
    const bool wrote = SetListItemTextIfChanged(list, row, column, text);
    // Looked up only now, because the call above may have created the item. The tool tip is
    // brought up to date even when the text was unchanged, and does not count in the result.
    if (QTableWidgetItem* item = list ? list->item(row, column) : nullptr) {
        if (item->toolTip() != text)
            item->setToolTip(text);
    }
    return wrote;
}
