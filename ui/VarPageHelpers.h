#pragma once

#include <QString>

class QTableWidget;
class QWidget;
struct VarDescriptor;

// Writes a cell's text only when it differs, so unchanged cells are never repainted.
void SetCellIfChanged(QTableWidget* list, int row, int column, const QString& text);
// Runs the variable editor for one variable modally; true when a value was applied.
bool RunVarEditor(QWidget* parent, const VarDescriptor& var);
