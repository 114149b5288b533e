#pragma once

#include <QString>

#include <cstdint>
#include <string>

class QComboBox;

// Texts the result pages share. GUI thread only.

// A UTF-8 text of the variable database or the language table as a QString.
inline QString QText(const std::string& text)
{
    return QString::fromStdString(text);
}
// Language text n in the current language.
QString LangQText(std::uint32_t n);
// Adds the choice texts 0..5 of StreamNo_ALL ("Stream-1" .. "Kal.-Gas"), item i with data i.
void AddStreamChoices(QComboBox* combo);

class QTableWidget;
struct VarDescriptor;
// Name (display name) and unit of a variable into columns 0 and 2 of a list row, each only when
// it changed; a null variable empties them.
void SetRowNameAndUnit(QTableWidget* list, int row, const VarDescriptor* var);
