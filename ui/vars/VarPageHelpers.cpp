/*
 * Small helpers for the variable pages: they write table cells, run the value editor modally and
 * give dialogs a common frame.
 */
#include "ui/vars/VarPageHelpers.h"

#include "ui/frame/ColorRef.h"
#include "ui/frame/GcFonts.h"
#include "ui/vars/CDlgGcWert.h"

#include <QDialog>
#include <QTableWidget>

void SetCellIfChanged(QTableWidget* list, int row, int column, const QString& text)
{
    QTableWidgetItem* item = list->item(row, column);
    // A cell that has no item yet gets one even for empty text; the table then owns it.
    if (!item)
        list->setItem(row, column, new QTableWidgetItem(text));
    else if (item->text() != text)
        item->setText(text);
}

bool RunVarEditor(QWidget* parent, const VarDescriptor& var)
{
    CDlgGcWert editor(parent);
    // The editor is given a pointer, so var must stay valid until exec() returns.
    editor.SetVariable(&var);
    editor.exec();
    return editor.Changed();
}

void PrepareScreenDialog(QDialog* dialog, const char* className)
{
    dialog->setObjectName(QString::fromLatin1(className));
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setFont(CreateGcFont(15, 700, "MS Shell Dlg"));
    dialog->setAutoFillBackground(true);
    QPalette pal = dialog->palette();
    pal.setColor(QPalette::Window, ColorFromRef(0xE3E0BB));
    pal.setColor(QPalette::WindowText, Qt::black);
    dialog->setPalette(pal);
}
