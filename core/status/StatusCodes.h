#pragma once

#include "core/status/StatusNames.h"

#include <cstdint>
#include <mutex>
#include <string>

// The 336 status codes: every fault, warning or hint of lasting interest. Any thread raises or
// clears a code with SetStatus; each change writes one event-log line, sets or clears its bit in
// ErrorTab_0 .. ErrorTab_20, updates the summaries ErrorStatus, WarnStatus, HinStatus and bits
// 0x0800/0x0400/0x0200 of RU6100Status, drives the I/O board's alarm and warning indicators and
// contacts, and is reported as an event to the DSfG stack.
//
// Thread rules: every operation may be called from any thread, also while the caller holds
// CDataLock. The changing operations run under the status lock, which comes after CDataLock and
// CArchiveLock and before the event-log lock; status texts that read a variable are resolved
// before the status lock is taken.

constexpr int STATUS_CODE_COUNT = 336;

// One row of the constant table (index = code). Class 0 marks an undefined code.
struct StatusDef {
    std::uint16_t classLetter; // 'E' error, 'W' warning, 'H' hint; 0 undefined
    std::uint16_t dsfgKind;    // 'R', 'S' alarm, 'W' warning, 'H' hint, '-' not reported
    std::uint32_t eventNumber; // the DSfG event number
    std::uint32_t flags;       // Status::FLAG_*
    // German, English, third column (UTF-8); "#Name" means the value text of variable Name.
    const char* texts[3];
};

extern const StatusDef STATUS_DEFS[STATUS_CODE_COUNT];

// The run-time state of one code.
struct StatusState {
    std::int64_t time = 0;      // UTC seconds of the last activation
    std::uint32_t state = 0;    // STATUS_NONE, STATUS_ACTIVE or STATUS_GONE
    std::uint16_t reported = 0; // bits 0..3: activation reported to DSfG for stream 0..3
};
constexpr std::uint32_t STATUS_NONE = 0;
constexpr std::uint32_t STATUS_ACTIVE = 1;
constexpr std::uint32_t STATUS_GONE = 2;

// Raises (on) or clears a code. stream is the sample stream 0..3 the code belongs to, or -1 (any
// other value counts as -1) for a code without stream, reported for all four streams. Codes
// outside 0..335 are ignored.
void SetStatus(int code, bool on, int stream);
// Raises the code only on the count-th consecutive call with condition true (and again every
// count-th call while it stays true); a call with condition false clears it at once.
void SetStatusDebounced(int code, bool condition, int count, int stream);
// The operator's acknowledgement: every active or gone code becomes none, one event-log line, all
// ErrorTab words 0, the summaries updated. Nothing is reported to DSfG.
void ClearAllStatuses();
// Sends the alarm and warning summaries to the I/O board again, unconditionally.
void ApplyStatusOutputs();

int GetStatusState(int code); // 0 when out of range
bool IsStatusActive(int code);
std::int64_t GetStatusTime(int code); // 0 when out of range or undefined
char GetStatusClass(int code);        // 'E', 'W', 'H', or '?' when undefined
bool IsStatusDefined(int code);
std::uint32_t GetStatusEventNumber(int code); // 0 when out of range
// The lowest code with this event number, or -1 (also for numbers below 1).
int FindStatusByEventNumber(std::uint32_t eventNumber);
// The code's text in the current language; "#Name" texts give the current value text of the
// variable Name (the name itself when there is no such variable); an undefined code gives
// language text 1128. May take CDataLock.
std::string GetStatusText(int code);
// Stream 0..3: whether the activation was reported for that stream; -1: for any stream. -1 when
// the code is out of range.
int IsStatusFlagSet(int code, int stream);
// 1 if any class-E code is active, else 2 if any is gone, else 0.
int GetErrorSummary();
// Whether an active code's flags share a bit with mask.
bool IsAnyStatusActive(std::uint32_t mask);

// Back to the state of a program start: every code none, nothing reported, outputs not yet sent.
void ResetStatusTables();

// The status lock (re-entrant). Exposed for the lock-order rules, not for callers to hold.
std::recursive_mutex& StatusLockMutex();
