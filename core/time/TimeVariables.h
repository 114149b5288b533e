#pragma once

#include <cstdint>
#include <string>

// The variables that the clock, the time zones and the clock synchronisation read and write, and
// the two services of the variable database they need (saving the P block, language texts). The
// application links the variable database's implementation; until then, and in tests, an
// in-memory one with the variables' defaults answers. Times are 64-bit seconds: CurrentSystemTime
// is UTC, CurrentLocalTime, LastTimeSync, SetLocalTime, LastFinishTime and CodewortTime are
// local-time seconds.
enum class TimeVar {
    TimeZone,
    DaylightSaving,
    SavedDayligthMonth,
    DiffToUTC,
    CurrentSystemTime,
    CurrentLocalTime,
    SetLocalTime,
    TimeSyncMode,
    TimeSyncRules,
    DsfgSyncInstanz,
    LastTimeSync,
    FrontkeyStatus,
    CodewortStatus,
    Count
};

// The catalogue name of a variable ("TimeZone", "SavedDayligthMonth", ...).
const char* TimeVarName(TimeVar var);

class TimeVariables {
public:
    virtual ~TimeVariables() = default;
    // Any thread.
    virtual std::int64_t Get(TimeVar var) const = 0;
    virtual void Set(TimeVar var, std::int64_t value) = 0;
    // Saves the P variables (SavePVars); false when the file could not be written.
    virtual bool SavePVars() = 0;
    // A language text of the current language; the clock's texts are printf formats.
    virtual std::string Text(int number) const = 0;
};

// Values in memory, starting at the variables' defaults (TimeZone 89, DaylightSaving 1,
// DsfgSyncInstanz 31, everything else 0); texts are the English ones of the language table.
class MemoryTimeVariables : public TimeVariables {
public:
    MemoryTimeVariables();
    std::int64_t Get(TimeVar var) const override;
    void Set(TimeVar var, std::int64_t value) override;
    bool SavePVars() override;
    std::string Text(int number) const override;
    int PVarsSaves() const { return m_pSaves; }

private:
    std::int64_t m_values[static_cast<int>(TimeVar::Count)] = {};
    int m_pSaves = 0;
};

// The variables of the variable database; SavePVars saves the P variable files. Texts come from
// the language table in the current language.
class VarDbTimeVariables : public TimeVariables {
public:
    std::int64_t Get(TimeVar var) const override;
    void Set(TimeVar var, std::int64_t value) override;
    bool SavePVars() override;
    std::string Text(int number) const override;
};

// Writes language text `number` of the installed variables, filled printf-style with the
// arguments, as one line on the diagnostic channel "Time". The texts are the program's own
// constant formats, never outside input.
void LogTimeText(int number, ...);
// LogTimeText for the lines peers cause as often as they write a clock setting (the manual clock
// setting, the zone, daylight saving) or send a clock telegram: each text reaches the log at most
// once a minute, with its count (CountedLog, the first at once).
void LogCountedTimeText(int number, ...);
// Another line of the clock on "Time" that peers cause, counted as LogCountedTimeText counts.
void LogCountedTimeLine(const std::string& line);
// The line LogTimeText writes, for a caller that logs it another way.
std::string TimeTextLine(int number, ...);
// Forgets the counts of the counted lines of the clock: for tests, which lend the program another
// clock.
void ResetTimeLineCounts();

// The linked variables (core/ServiceLinks.h); the in-memory ones while none are linked.
TimeVariables& TheTimeVariables();
