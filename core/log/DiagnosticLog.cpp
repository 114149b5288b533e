#include "core/log/DiagnosticLog.h"

#include "core/time/TimeConversion.h"
#include "platform/Clock.h"
#include "platform/SystemInfo.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// Channel names are appended and never moved: each lives in its own allocation.
std::mutex g_channelLock;
std::vector<std::unique_ptr<std::string>> g_channels;

// m_logLock of the application object: guards the queue and the sequence counter.
std::mutex g_logLock;
std::deque<LogEntry> g_queue;
std::uint32_t g_sequence = 0;

std::atomic<bool> g_mirror{false};
std::mutex g_listenerLock;
LogListener g_listener = nullptr;
void* g_listenerUser = nullptr;
std::int64_t DefaultTime()
{
    return GetClock().UtcSeconds();
}
std::atomic<LogTimeSource> g_timeSource{&DefaultTime};

std::mutex g_traceLock;
// Available memory at the previous trace line; 0 before the first.
// The available memory at the previous trace line; empty before the first.
std::optional<std::uint64_t> g_lastAvailable;

// The line's stamp is the device's wall clock, as the log page shows it and as a counted line
// says when its events were, with the UTC offset in force, so that it names one moment also in
// the hour a change of daylight time repeats.
void Mirror(const LogEntry& e)
{
    const std::int32_t offset = UtcOffsetAt(e.time);
    DateTime t;
    LockedGmTime(t, e.time + offset);
    const int minutes = std::abs(offset) / 60;
    const char* name = LogChannelName(e.channel);
    char head[112];
    int n =
        std::snprintf(head, sizeof head, "%04lld-%02d-%02d %02d:%02d:%02d %c%02d:%02d [%s] ",
                      static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second,
                      offset < 0 ? '-' : '+', minutes / 60, minutes % 60, name ? name : "?");
    std::string line(head, n > 0 ? static_cast<std::size_t>(std::min<int>(n, sizeof head - 1)) : 0);
    line += e.text;
    WriteStderrLine(line.data(), line.size());
}

void Append(int channel, std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    LogEntry copy;
    bool listening;
    {
        std::scoped_lock guard(g_listenerLock);
        listening = g_listener != nullptr;
    }
    {
        std::scoped_lock guard(g_logLock);
        while (g_queue.size() >= LOG_QUEUE_LIMIT)
            g_queue.pop_front();
        LogEntry e;
        e.text = std::move(text);
        e.channel = channel;
        e.sequence = g_sequence++;
        e.time = g_timeSource.load()();
        g_queue.push_back(std::move(e));
        if (listening || g_mirror.load(std::memory_order_relaxed))
            copy = g_queue.back();
    }
    if (g_mirror.load(std::memory_order_relaxed))
        Mirror(copy);
    if (listening) {
        std::scoped_lock guard(g_listenerLock);
        if (g_listener)
            g_listener(copy, g_listenerUser);
    }
}

} // namespace

int LogChannel(const char* name)
{
    std::scoped_lock guard(g_channelLock);
    for (std::size_t i = 0; i < g_channels.size(); ++i)
        if (*g_channels[i] == name)
            return static_cast<int>(i);
    g_channels.push_back(std::make_unique<std::string>(name));
    return static_cast<int>(g_channels.size() - 1);
}

const char* LogChannelName(int channel)
{
    std::scoped_lock guard(g_channelLock);
    if (channel < 0 || static_cast<std::size_t>(channel) >= g_channels.size())
        return nullptr;
    return g_channels[static_cast<std::size_t>(channel)]->c_str();
}

int LogChannelCount()
{
    std::scoped_lock guard(g_channelLock);
    return static_cast<int>(g_channels.size());
}

void LogPrintfV(int channel, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string text;
    if (n < 0) {
        text = "(bad log format)";
    } else if (static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(n));
    }
    Append(channel, std::move(text));
}

void LogPrintf(int channel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogPrintfV(channel, format, args);
    va_end(args);
}

void LogText(int channel, const std::string& text)
{
    Append(channel, text);
}

void TraceMem(const char* text)
{
    static const int channel = LogChannel("TraceMem");
    std::string body(text);
    if (!body.empty() && body.back() == '\n')
        body.pop_back();
    std::uint64_t available = AvailablePhysicalMemory();
    std::optional<std::uint64_t> previous;
    {
        std::scoped_lock guard(g_traceLock);
        previous = std::exchange(g_lastAvailable, available);
    }
    // A difference against no earlier reading would show the whole memory as a change.
    if (previous)
        body += " diff=" + std::to_string(static_cast<long long>(available) -
                                          static_cast<long long>(*previous));
    LogText(channel, body);
}

void ClearLogQueue()
{
    std::scoped_lock guard(g_logLock);
    g_queue.clear();
}

std::vector<LogEntry> LogSnapshot()
{
    std::scoped_lock guard(g_logLock);
    return {g_queue.begin(), g_queue.end()};
}

void SetLogMirror(bool on)
{
    g_mirror.store(on, std::memory_order_relaxed);
}

ScopedLogListener::ScopedLogListener(LogListener listener, void* user)
{
    std::scoped_lock guard(g_listenerLock);
    m_previous = std::exchange(g_listener, listener);
    m_previousUser = std::exchange(g_listenerUser, user);
}

ScopedLogListener::~ScopedLogListener()
{
    // Waits for a call in progress: the listener's user may go right after the scope.
    std::scoped_lock guard(g_listenerLock);
    g_listener = m_previous;
    g_listenerUser = m_previousUser;
}

void SetLogTimeSource(LogTimeSource source)
{
    g_timeSource.store(source ? source : &DefaultTime);
}
