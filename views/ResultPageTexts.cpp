/*
 * Feeds the result pages' widgets with texts from the language table and the variable descriptors.
 */
#include "views/ResultPageTexts.h"

#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "ui/frame/TextIfChanged.h"
#include "views/ResultPageTable.h"

#include <QComboBox>

#include <vector>

QString LangQText(std::uint32_t n)
{
    return QString::fromUtf8(GetLangText(n));
}

void AddStreamChoices(QComboBox* combo)
{
    std::vector<std::string> choices;
    if (const VarDescriptor* stream = ResultPageVariables(0)[RESULT_ROW_STREAM])
        stream->GetChoiceTexts(choices);
    // Fewer than six texts give fewer entries, and a null descriptor gives none. Entries are
    // appended, so a second call on the same combo would repeat them.
    for (int i = 0; i < 6 && i < static_cast<int>(choices.size()); ++i)
        combo->addItem(QText(choices[i]), i);
}

void SetRowNameAndUnit(QTableWidget* list, int row, const VarDescriptor* var)
{
    SetListItemTextIfChanged(list, row, 0, var ? QText(var->GetDisplayName()) : QString());
    SetListItemTextIfChanged(list, row, 2, var ? QText(var->GetUnitText()) : QString());
}
