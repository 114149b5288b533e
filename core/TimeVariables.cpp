/*
 * Gives access to the time variables through the installed object or, while none is installed,
 * through a default one that keeps its values in memory. TheTimeVariables chooses on each call, so
 * an installation or a return to nullptr takes effect at the next call, and no values are copied
 * between the two objects. The in-memory object takes its texts from DefaultTimeText.
 */
#include "core/TimeVariables.h"

#include <atomic>
#include <mutex>

namespace {

// Indexed by the TimeVar value, so the order must follow that enumeration.
constexpr const char* NAMES[] = {
    "TimeZone",          "DaylightSaving",   "SavedDayligthMonth", "DiffToUTC",
    "CurrentSystemTime", "CurrentLocalTime", "SetLocalTime",       "TimeSyncMode",
    "TimeSyncRules",     "DsfgSyncInstanz",  "LastTimeSync",       "FrontkeyStatus",
    "CodewortStatus",
};
// Compares only the counts; two swapped names would still compile.
static_assert(std::size(NAMES) == static_cast<std::size_t>(TimeVar::Count));

std::mutex g_memoryLock; // guards the values of every MemoryTimeVariables object
std::atomic<TimeVariables*> g_installed{nullptr};

MemoryTimeVariables& DefaultVariables()
{
    static MemoryTimeVariables variables;
    return variables;
}

} // namespace

const char* TimeVarName(TimeVar var)
{
    // A negative value becomes a huge unsigned one, so this single bound check catches it too and
    // gives "".
    auto i = static_cast<std::size_t>(var);
    return i < std::size(NAMES) ? NAMES[i] : "";
}

// Needs no lock, since no other thread can reach the object while it is being constructed.
MemoryTimeVariables::MemoryTimeVariables()
{
    m_values[static_cast<int>(TimeVar::TimeZone)] = 89;
    m_values[static_cast<int>(TimeVar::DaylightSaving)] = 1;
    m_values[static_cast<int>(TimeVar::DsfgSyncInstanz)] = 31;
}

std::int64_t MemoryTimeVariables::Get(TimeVar var) const
{
    std::scoped_lock lock(g_memoryLock);
    // The index is not checked here or in Set: var must be a real variable, below Count.
    return m_values[static_cast<int>(var)];
}

void MemoryTimeVariables::Set(TimeVar var, std::int64_t value)
{
    std::scoped_lock lock(g_memoryLock);
    m_values[static_cast<int>(var)] = value;
}

bool MemoryTimeVariables::SavePVars()
{
    // Writes nothing to storage; it counts the call and reports success.
    std::scoped_lock lock(g_memoryLock);
    ++m_pSaves;
    return true;
}

std::string MemoryTimeVariables::Text(int number) const
{
    return DefaultTimeText(number);
}

// Many of these are printf formats, so the arguments must match the number used: 983 takes a
// double and then a character, 1105 an int, 997 none. With 1.5 and 'A', 983 gives "+1.50 -> No
// sync (Inst 'A', DSfG-1)". An unknown number gives an empty string.
std::string DefaultTimeText(int number)
{
    switch (number) {
    case 982:
        return "%+.2f -> No sync (<1 sec, DSfG-1)";
    case 983:
        return "%+.2f -> No sync (Inst '%c', DSfG-1)";
    case 984:
        return "%+.2f -> No sync (rule, DSfG-1)";
    case 985:
        return "%+.2f -> No sync (source, DSfG-1)";
    case 987:
        return "%+.2f -> No sync (<1 sec, DSfG-2)";
    case 988:
        return "%+.2f -> No sync (Inst '%c', DSfG-2)";
    case 989:
        return "%+.2f -> No sync (rule, DSfG-2)";
    case 990:
        return "%+.2f -> No sync (source, DSfG-2)";
    case 992:
        return "%+.2f -> No sync (<1 sec, manually)";
    case 993:
        return "%+.2f -> No sync (rule, manually)";
    case 994:
        return "%+.2f -> No sync (source, manually)";
    case 996:
        return "%+.2f -> No sync (<1 sec, NTP)";
    case 997:
        return "Server status -> No sync (NTP err)";
    case 998:
        return "%+.2f -> No sync (rule, NTP)";
    case 999:
        return "%+.2f -> No sync (source, NTP)";
    case 1058:
        return "Daylight saving off";
    case 1059:
        return "Daylight saving on";
    case 1096:
        return "Summertime -> wintertime";
    case 1098:
        return "%+.2f -> Sync (Inst '%c', DSfG-1)";
    case 1099:
        return "%+.2f -> Sync (Inst '%c', DSfG-2)";
    case 1100:
        return "%+.2f -> Sync (manually)";
    case 1101:
        return "%+.2f -> Sync (NTP)";
    case 1105:
        return "changeSystemTime(%d)";
    case 1146:
        return "Wintertime -> summertime";
    default:
        return {};
    }
}

TimeVariables& TheTimeVariables()
{
    TimeVariables* v = g_installed.load(std::memory_order_acquire);
    return v ? *v : DefaultVariables();
}

void InstallTimeVariables(TimeVariables* variables)
{
    // Only the pointer is kept, so the object must stay alive for as long as any thread may still
    // use it.
    g_installed.store(variables, std::memory_order_release);
}
