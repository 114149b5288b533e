#pragma once

#include <QString>

class QDialog;
class QTableWidget;
class QWidget;
struct VarDescriptor;

// Writes a cell's text only when it differs, so unchanged cells are never repainted.
void SetCellIfChanged(QTableWidget* list, int row, int column, const QString& text);
// Runs the variable editor for one variable modally; true when a value was applied.
bool RunVarEditor(QWidget* parent, const VarDescriptor& var);
// The frame of the editor and the text entry: a frameless dialog on the page colour with the
// shared dialog font, named for the screen probe. It covers the whole screen once shown.
void PrepareScreenDialog(QDialog* dialog, const char* className);
