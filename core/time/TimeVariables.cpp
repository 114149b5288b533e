/*
 * Gives the clock code one interface to its variables, backed either by memory or by the variable
 * database, and writes the clock's log lines. TheTimeVariables chooses the implementation at each
 * call, so a later link takes effect without further steps. The logging functions fetch a language
 * text from that implementation, fill it in TimeTextLineV and pass the finished line on, either
 * directly to the log or through one shared CountedLog that limits repetitions.
 */
#include "core/time/TimeVariables.h"

#include "core/links/ServiceLinks.h"
#include "core/log/CountedLog.h"
#include "core/log/DiagnosticLog.h"
#include "core/text/LangText.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Indexed by the value of TimeVar, so the order must follow the enumeration. The assertion below
// compares only the number of entries; a swapped pair would compile.
constexpr const char* NAMES[] = {
    "TimeZone",          "DaylightSaving",   "SavedDayligthMonth", "DiffToUTC",
    "CurrentSystemTime", "CurrentLocalTime", "SetLocalTime",       "TimeSyncMode",
    "TimeSyncRules",     "DsfgSyncInstanz",  "LastTimeSync",       "FrontkeyStatus",
    "CodewortStatus",
};
static_assert(std::size(NAMES) == static_cast<std::size_t>(TimeVar::Count));

constexpr unsigned ENGLISH = 1; // language column

std::mutex g_memoryLock; // guards the values of every MemoryTimeVariables object

MemoryTimeVariables& DefaultVariables()
{
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    static MemoryTimeVariables variables;
    return variables;
}

} // namespace

const char* TimeVarName(TimeVar var)
{
    auto i = static_cast<std::size_t>(var);
    // Count and values outside the enumeration give an empty string, never a null pointer.
    return i < std::size(NAMES) ? NAMES[i] : "";
}

// Needs no lock, as no other thread can know the object yet; the remaining values are zeroed by
// the member's initialiser.
MemoryTimeVariables::MemoryTimeVariables()
{
    m_values[static_cast<int>(TimeVar::TimeZone)] = 89;
    m_values[static_cast<int>(TimeVar::DaylightSaving)] = 1;
    m_values[static_cast<int>(TimeVar::DsfgSyncInstanz)] = 31;
}

std::int64_t MemoryTimeVariables::Get(TimeVar var) const
{
    std::scoped_lock lock(g_memoryLock);
    // var must be below Count, since the array has exactly Count elements and the index is not
    // checked.
    return m_values[static_cast<int>(var)];
}

void MemoryTimeVariables::Set(TimeVar var, std::int64_t value)
{
    std::scoped_lock lock(g_memoryLock);
    m_values[static_cast<int>(var)] = value;
}

bool MemoryTimeVariables::SavePVars()
{
    std::scoped_lock lock(g_memoryLock);
    // Nothing is written anywhere; the count lets a caller see through PVarsSaves how often a save
    // was requested.
    ++m_pSaves;
    return true;
}

std::string MemoryTimeVariables::Text(int number) const
{
    // Tested before the cast, which would turn -1 into text number 4294967295.
    return number >= 0 ? GetLangText(static_cast<std::uint32_t>(number), ENGLISH) : "";
}

TimeVariables& TheTimeVariables()
{
    return LinkedOr(Links().timeVariables, DefaultVariables());
}

std::int64_t VarDbTimeVariables::Get(TimeVar var) const
{
    // There is no default label, so that the compiler can warn when a new TimeVar has no case
    // here. Set is built the same way and must be extended together with Get.
    switch (var) {
    case TimeVar::TimeZone:
        return GetU16(Var::TimeZone);
    case TimeVar::DaylightSaving:
        return GetU16(Var::DaylightSaving);
    case TimeVar::SavedDayligthMonth:
        return GetU16(Var::SavedDayligthMonth);
    case TimeVar::DiffToUTC:
        return GetI32(Var::DiffToUTC);
    case TimeVar::CurrentSystemTime:
        return GetTime(Var::CurrentSystemTime);
    case TimeVar::CurrentLocalTime:
        return GetTime(Var::CurrentLocalTime);
    case TimeVar::SetLocalTime:
        return GetTime(Var::SetLocalTime);
    case TimeVar::TimeSyncMode:
        return GetU16(Var::TimeSyncMode);
    case TimeVar::TimeSyncRules:
        return GetU16(Var::TimeSyncRules);
    case TimeVar::DsfgSyncInstanz:
        return GetU16(Var::DsfgSyncInstanz);
    case TimeVar::LastTimeSync:
        return GetTime(Var::LastTimeSync);
    case TimeVar::FrontkeyStatus:
        return GetU16(Var::FrontkeyStatus);
    case TimeVar::CodewortStatus:
        return GetU16(Var::CodewortStatus);
    case TimeVar::Count:
        break;
    }
    return 0;
}

void VarDbTimeVariables::Set(TimeVar var, std::int64_t value)
{
    // Keeps the low 16 bits: 65537 would be stored as 1. Callers must pass values that fit the
    // variable, and the 32-bit cast for DiffToUTC asks the same.
    auto u16 = static_cast<std::uint16_t>(value);
    switch (var) {
    case TimeVar::TimeZone:
        SetU16(Var::TimeZone, u16);
        break;
    case TimeVar::DaylightSaving:
        SetU16(Var::DaylightSaving, u16);
        break;
    case TimeVar::SavedDayligthMonth:
        SetU16(Var::SavedDayligthMonth, u16);
        break;
    case TimeVar::DiffToUTC:
        SetI32(Var::DiffToUTC, static_cast<std::int32_t>(value));
        break;
    case TimeVar::CurrentSystemTime:
        SetTime(Var::CurrentSystemTime, value);
        break;
    case TimeVar::CurrentLocalTime:
        SetTime(Var::CurrentLocalTime, value);
        break;
    case TimeVar::SetLocalTime:
        SetTime(Var::SetLocalTime, value);
        break;
    case TimeVar::TimeSyncMode:
        SetU16(Var::TimeSyncMode, u16);
        break;
    case TimeVar::TimeSyncRules:
        SetU16(Var::TimeSyncRules, u16);
        break;
    case TimeVar::DsfgSyncInstanz:
        SetU16(Var::DsfgSyncInstanz, u16);
        break;
    case TimeVar::LastTimeSync:
        SetTime(Var::LastTimeSync, value);
        break;
    case TimeVar::FrontkeyStatus:
        SetU16(Var::FrontkeyStatus, u16);
        break;
    case TimeVar::CodewortStatus:
        SetU16(Var::CodewortStatus, u16);
        break;
    case TimeVar::Count:
        break;
    }
}

bool VarDbTimeVariables::SavePVars()
{
    // The leading :: selects the free function; without it the method would call itself without
    // end.
    return ::SavePVars();
}

std::string VarDbTimeVariables::Text(int number) const
{
    return number >= 0 ? GetLangText(static_cast<std::uint32_t>(number)) : "";
}

namespace {

// The arguments must match the conversions of the language text in number and type, in each
// language, because the compiler cannot check a format fetched at run time. A line longer than 255
// characters is cut. args is used up afterwards, and the callers do nothing more with it than
// va_end.
std::string TimeTextLineV(int number, va_list args)
{
    std::string format = TheTimeVariables().Text(number);
    char line[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(line, sizeof line, format.c_str(), args);
#pragma GCC diagnostic pop
    return line;
}

} // namespace

namespace {

int TimeChannel()
{
    // The channel is looked up once, at the first line logged, and kept.
    static const int channel = LogChannel("Time");
    return channel;
}

CountedLog& TimeLines()
{
    static CountedLog lines;
    return lines;
}

} // namespace

void LogTimeText(int number, ...)
{
    va_list args;
    va_start(args, number);
    const std::string line = TimeTextLineV(number, args);
    va_end(args);
    LogText(TimeChannel(), line);
}

void LogCountedTimeText(int number, ...)
{
    va_list args;
    va_start(args, number);
    std::string line = TimeTextLineV(number, args);
    va_end(args);
    // The number of the text serves as the key, so lines of one text share a count even when their
    // arguments differ.
    TimeLines().Add(TimeChannel(), std::to_string(number), std::move(line));
}

void LogCountedTimeLine(const std::string& line)
{
    // Here the line is its own key: two lines that differ in one character are counted apart.
    TimeLines().Add(TimeChannel(), line, line);
}

void ResetTimeLineCounts()
{
    TimeLines().Reset();
}

std::string TimeTextLine(int number, ...)
{
    va_list args;
    va_start(args, number);
    std::string line = TimeTextLineV(number, args);
    va_end(args);
    return line;
}
