/*
 * Routes the status codes to the installed variable store or, while the pointer is null, to one
 * built-in object in memory. The choice is made on each GetStatusVariables call, and values
 * already kept in the built-in object are not carried over on installation. The numeric values are
 * separate atomics; only the value texts need a mutex.
 */
#include "core/StatusVariables.h"

#include "platform/Clock.h"

#include <utility>

namespace {

struct BuiltInText {
    int number;
    const char* german;
    const char* english;
};

// The texts the status codes and the logs use, for the time before the database is installed.
constexpr BuiltInText BUILT_IN_TEXTS[] = {
    {824, "alle Fehler vom Benutzer gel\u00f6scht", "all errors deleted by the user"},
    {890, "Alarm", "Alarm"},
    {907, "Ereignislog gel\u00f6scht", "Event log deleted"},
    {928, "Hinweis", "Hint"},
    {947, "kommt", "set"},
    {1022, "Parameterlog gel\u00f6scht", "Parameter log deleted"},
    {1027, "geht", "quit"},
    {1128, "undefinierter Fehler", "undefined Error"},
    {1143, "Warnung", "Warning"},
};

MemoryStatusVariables& BuiltIn()
{
    static MemoryStatusVariables variables;
    return variables;
}

std::atomic<StatusVariables*> g_installed{nullptr};

} // namespace

StatusVariables& GetStatusVariables()
{
    StatusVariables* installed = g_installed.load(std::memory_order_acquire);
    return installed ? *installed : BuiltIn();
}

void SetStatusVariables(StatusVariables* variables)
{
    g_installed.store(variables, std::memory_order_release);
}

std::string MemoryStatusVariables::LangText(int number) const
{
    // Language 0 picks German and any other value English, so column 2 also gets the English text.
    // An unlisted number gives an empty string.
    for (const auto& t : BUILT_IN_TEXTS) {
        if (t.number == number)
            return Language() == 0 ? t.german : t.english;
    }
    return {};
}

std::optional<std::string> MemoryStatusVariables::ValueText(std::string_view name) const
{
    std::scoped_lock lock(m_textsMutex);
    auto it = m_texts.find(name);
    if (it == m_texts.end())
        return std::nullopt;
    // The text is copied while the lock is held, so a later SetValueText cannot change what the
    // caller got.
    return it->second;
}

void MemoryStatusVariables::SetValueText(const std::string& name, const std::string& text)
{
    std::scoped_lock lock(m_textsMutex);
    m_texts[name] = text;
}

std::int64_t MemoryStatusVariables::LocalTimeNow() const
{
    return GetClock().UtcSeconds();
}

void MemoryStatusVariables::SetErrorTab(int word, std::uint16_t bits)
{
    // Words outside 0 to 20 are dropped here and read as 0 in GetErrorTab.
    if (word >= 0 && word < 21)
        m_errorTab[word].store(bits, std::memory_order_relaxed);
}

std::uint16_t MemoryStatusVariables::GetErrorTab(int word) const
{
    return (word >= 0 && word < 21) ? m_errorTab[word].load(std::memory_order_relaxed) : 0;
}

void MemoryStatusVariables::SetSummary(Summary which, std::uint16_t value)
{
    m_summary[static_cast<int>(which)].store(value, std::memory_order_relaxed);
}

std::uint16_t MemoryStatusVariables::GetSummary(Summary which) const
{
    return m_summary[static_cast<int>(which)].load(std::memory_order_relaxed);
}

void MemoryStatusVariables::SetRu6100StatusBits(std::uint16_t bits)
{
    std::uint16_t old = m_ru6100Status.load();
    // A failed exchange reloads old, so the new word is computed afresh and a concurrent change to
    // the other bits survives. Only bits 9 to 11 are replaced: old 0x1234 with bits 0xFFFF gives
    // 0x1034 | 0x0E00 = 0x1E34.
    while (!m_ru6100Status.compare_exchange_weak(
        old, static_cast<std::uint16_t>((old & 0xF1FF) | (bits & 0x0E00)))) {
    }
}
