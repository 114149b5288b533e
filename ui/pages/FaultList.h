#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The rows of the error page, without widgets: every status code that is active or gone, newest
// first. GUI thread; the status codes change under it from any thread.

struct FaultEntry {
    std::uint32_t state = 0; // STATUS_ACTIVE or STATUS_GONE
    std::int64_t time = 0;   // UTC seconds of the last activation
    int code = 0;
};

// Newer activation first; equal times by ascending code.
bool CompareFaultEntries(const FaultEntry& a, const FaultEntry& b);

// Every code whose state is not none, sorted. All codes are read in one pass under the status
// lock, so an entry never pairs the state of one activation with the time of another.
std::vector<FaultEntry> CollectFaultEntries();

// "A-004" for an error, else the class letter and the code ("W-201", "H-240").
std::string FaultNumberText(int code);
// The state's text in the current language: active, inactive, or empty for none.
std::string FaultStateText(int state);
// The activation time as local "%H:%M:%S %d.%m.%Y".
std::string FaultTimeText(std::int64_t utcSeconds);

// A row's colours as COLORREF values (0x00BBGGRR); ownText false keeps the list's text colour.
struct FaultRowColours {
    bool ownText = false;
    std::uint32_t text = 0;
    std::uint32_t background = 0;
};
// Gone codes yellow; else by class: errors white on red, hints, warnings and others each on
// their own background.
FaultRowColours FaultColours(int state, char statusClass);
