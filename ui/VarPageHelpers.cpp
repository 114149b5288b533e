#include "ui/VarPageHelpers.h"

#include "ui/CDlgGcWert.h"

#include <QTableWidget>

void SetCellIfChanged(QTableWidget* list, int row, int column, const QString& text)
{
    QTableWidgetItem* item = list->item(row, column);
    if (!item)
        list->setItem(row, column, new QTableWidgetItem(text));
    else if (item->text() != text)
        item->setText(text);
}

bool RunVarEditor(QWidget* parent, const VarDescriptor& var)
{
    CDlgGcWert editor(parent);
    editor.SetVariable(&var);
    editor.exec();
    return editor.Changed();
}
