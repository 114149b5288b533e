/*
 * Turns the status codes' states and times into sorted fault rows and formats the parts of a row.
 * CollectFaultEntries copies the codes under one lock and sorts the copy after releasing it; the
 * text and colour functions then work on values handed to them. No rows are kept here, so a code
 * that changes later shows only after another collection.
 */
#include "ui/pages/FaultList.h"

#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/time/TimeConversion.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

constexpr std::uint32_t TEXT_ACTIVE = 909;
constexpr std::uint32_t TEXT_GONE = 910;

} // namespace

bool CompareFaultEntries(const FaultEntry& a, const FaultEntry& b)
{
    if (a.time != b.time)
        return a.time > b.time;
    // A collection holds a code at most once, so this tie-break leaves no two entries equal and
    // the unstable std::sort gives a repeatable order.
    return a.code < b.code;
}

std::vector<FaultEntry> CollectFaultEntries()
{
    std::vector<FaultEntry> entries;
    {
        // The status lock is re-entrant; holding it over the pass makes one snapshot of all codes.
        std::lock_guard<std::recursive_mutex> lock(StatusLockMutex());
        for (int code = 0; code < STATUS_CODE_COUNT; ++code) {
            const int state = GetStatusState(code);
            if (state != static_cast<int>(STATUS_NONE))
                entries.push_back({static_cast<std::uint32_t>(state), GetStatusTime(code), code});
        }
    }
    std::sort(entries.begin(), entries.end(), CompareFaultEntries);
    return entries;
}

std::string FaultNumberText(int code)
{
    const char cls = GetStatusClass(code);
    char text[16];
    // Class 'E' is shown as 'A'. Three digits are a minimum, not a limit: 1234 would print in full
    // and still fit.
    std::snprintf(text, sizeof text, "%c-%3.3d", cls == 'E' ? 'A' : cls, code);
    return text;
}

std::string FaultStateText(int state)
{
    if (state == static_cast<int>(STATUS_ACTIVE))
        return GetLangText(TEXT_ACTIVE);
    if (state == static_cast<int>(STATUS_GONE))
        return GetLangText(TEXT_GONE);
    return {};
}

std::string FaultTimeText(std::int64_t utcSeconds)
{
    return FormatTime(LocalSecondsFromUtc(utcSeconds));
}

FaultRowColours FaultColours(int state, char statusClass)
{
    // Tested before the class, so an error that is gone turns yellow, not red.
    if (state == static_cast<int>(STATUS_GONE))
        return {false, 0, 0x00FFFF};
    switch (statusClass) {
    case 'E':
        return {true, 0xFFFFFF, 0x0000FF};
    case 'H':
        return {false, 0, 0xFF6F83};
    case 'W':
        return {false, 0, 0x4763FF};
    default:
        return {false, 0, 0x3232E6};
    }
}
