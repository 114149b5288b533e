#include "core/text/LangText.h"

#include "core/vars/VarHandles.h"
#include "core/vars/VarTableData.h"
#include "core/vars/VarValues.h"

const char* GetLangText(std::uint32_t n, unsigned column)
{
    if (n >= LANG_TEXT_COUNT)
        return "";
    const char* const* row = g_langTexts[n];
    if (column == 2)
        return row[2] != nullptr ? row[2] : row[1];
    // A language outside 0..2 can only come from a damaged settings file; English is the safe read.
    return column == 0 ? row[0] : row[1];
}

const char* GetLangText(std::uint32_t n)
{
    return GetLangText(n, GetU16(Var::Language));
}
