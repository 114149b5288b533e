#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

// The diagnostic log: an in-memory queue of at most 201 short lines, each tagged with a named
// channel. Every thread writes to it; the diagnostic page reads snapshots. Nothing is stored in a
// file; with the mirror on, each line also goes to standard error as it is made.

constexpr std::size_t LOG_QUEUE_LIMIT = 201;

struct LogEntry {
    std::int64_t time = 0; // UTC seconds since 1970, taken when the line was made
    std::string text;
    int channel = 0;
    std::uint32_t sequence = 0;
};

// The number of the channel with exactly this name (case-sensitive); a new name is appended.
// Channel numbers stay valid for the whole run. Any thread.
int LogChannel(const char* name);
// The name of a channel; nullptr when the number is not a channel. The text stays valid.
const char* LogChannelName(int channel);
int LogChannelCount();

// A printf-style line; one trailing line feed is dropped. Never pass outside text as format:
// use LogPrintf(ch, "%s", text).
void LogPrintf(int channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogPrintfV(int channel, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
// A plain text line, not a format.
void LogText(int channel, const std::string& text);

// A memory-trace line on the channel "TraceMem": the text (without one trailing line feed), then
// " diff=" and the change of available physical memory since the previous trace line; the first
// line of the process has no previous reading and so no difference.
void TraceMem(const char* text);

// Deletes every queued line.
void ClearLogQueue();

// A copy of the queued lines, oldest first.
std::vector<LogEntry> LogSnapshot();

// Mirrors every new line to standard error as "YYYY-MM-DD hh:mm:ss +hh:mm [channel] text": the
// device's local time and its UTC offset.
void SetLogMirror(bool on);

// Hands every new line to listener (with user) as it is made, on the writing thread and outside
// the queue's lock, for one scope; the previous listener comes back at scope exit, also when an
// assertion leaves the scope early. For tests that follow lines the queue may drop.
using LogListener = void (*)(const LogEntry& entry, void* user);
class ScopedLogListener {
public:
    ScopedLogListener(LogListener listener, void* user);
    ~ScopedLogListener();
    ScopedLogListener(const ScopedLogListener&) = delete;
    ScopedLogListener& operator=(const ScopedLogListener&) = delete;

private:
    LogListener m_previous;
    void* m_previousUser;
};

// Which clock stamps the lines; the program clock once it exists (defaults to the host clock).
using LogTimeSource = std::int64_t (*)();
void SetLogTimeSource(LogTimeSource source);
