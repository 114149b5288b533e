/*
 * Looks up variables by name at each call and makes the group and stream names of their texts; a
 * missing variable gives an empty name or list.
 */
#include "dsfg/pages/DsfgPageTexts.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarValues.h"

#include <string>
#include <vector>

namespace {

constexpr int STREAMS = 4;

} // namespace

QString DsfgGroupName(int group)
{
    const VarDescriptor* var = FindVarByName("DSfGNameForAG_" + std::to_string(group));
    return var ? QString::fromStdString(GetText(*var)) : QString();
}

QString DsfgGroupChoice(int group)
{
    return QStringLiteral("AG %1: %2").arg(group + 1).arg(DsfgGroupName(group));
}

QStringList DsfgStreamNames()
{
    std::vector<std::string> choices;
    if (const VarDescriptor* var = FindVarByName("StreamNo_ALL"))
        var->GetChoiceTexts(choices);
    QStringList names;
    // The shorter of the two limits ends the list: six choices give four names, two give two.
    for (int s = 0; s < STREAMS && s < static_cast<int>(choices.size()); ++s)
        names << QString::fromStdString(choices[s]);
    return names;
}
