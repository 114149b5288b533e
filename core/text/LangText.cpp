#include "core/text/LangText.h"

#include "core/text/LangTableData.h"

#include <atomic>

namespace {

// The current `Language`, read like any 16-bit variable value: relaxed and atomic, from any thread.
unsigned CurrentLanguage()
{
    auto* value = reinterpret_cast<std::uint16_t*>(g_languageValue);
    return std::atomic_ref<std::uint16_t>(*value).load(std::memory_order_relaxed);
}

} // namespace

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
    return GetLangText(n, CurrentLanguage());
}
