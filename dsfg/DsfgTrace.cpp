#include "dsfg/DsfgTrace.h"

#include "core/time/TimeConversion.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {

constexpr std::size_t TRACE_PIECE_BUFFER = 1024;

// Guards the sink and serialises the calls into it.
std::mutex s_sinkLock;
DsfgTraceSink s_sink;
// Whether s_sink is set, readable without the lock: with the trace off, a whole line is dropped
// before it is formatted (the stack writes them in its busiest loops).
std::atomic<bool> s_sinkSet = false;

// The pieces of the current line of this thread.
thread_local std::string t_pending;

DsfgTraceSink TakeSink()
{
    std::scoped_lock lock(s_sinkLock);
    s_sinkSet = false;
    return std::exchange(s_sink, {});
}

void AppendPiece(const char* text)
{
    t_pending += text;
    if (t_pending.empty() || t_pending.back() != '\n')
        return;
    if (t_pending == "\n") {
        t_pending.clear();
        return;
    }
    std::string line = std::move(t_pending);
    t_pending.clear();
    std::scoped_lock lock(s_sinkLock);
    if (s_sink)
        s_sink(line);
}

void AppendFormatted(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

void AppendFormatted(const char* format, va_list args)
{
    char buffer[TRACE_PIECE_BUFFER];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    AppendPiece(buffer);
}

} // namespace

struct ScopedDsfgTraceCapture::State {
    mutable std::mutex lock;
    std::vector<std::string> lines;
};

void DsfgTraceHead()
{
    DateTime now;
    LockedLocalTime(now, GetUtcSeconds());
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", now.hour, now.minute, now.second);
    AppendPiece(buffer);
}

void DsfgTrace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormatted(format, args);
    va_end(args);
}

void DsfgTraceLine(int line, const char* writer, const char* format, ...)
{
    if (!s_sinkSet) {
        // What its line feed would do to the line without a sink.
        t_pending.clear();
        return;
    }
    DsfgTraceHead();
    DsfgTrace("%8d %-30.30s ", line, writer);
    va_list args;
    va_start(args, format);
    AppendFormatted(format, args);
    va_end(args);
    AppendPiece("\n");
}

void SetDsfgTraceSink(DsfgTraceSink sink)
{
    std::scoped_lock lock(s_sinkLock);
    s_sink = std::move(sink);
    s_sinkSet = static_cast<bool>(s_sink);
}

void DsfgTraceToStderr()
{
    SetDsfgTraceSink([](std::string_view line) {
        // stderr is unbuffered: one fwrite is one write of the whole line.
        std::fwrite(line.data(), 1, line.size(), stderr);
    });
}

ScopedDsfgTraceCapture::ScopedDsfgTraceCapture()
    : m_state(std::make_shared<State>())
{
    std::shared_ptr<State> state = m_state;
    m_previous = TakeSink();
    SetDsfgTraceSink([state](std::string_view line) {
        std::scoped_lock lock(state->lock);
        state->lines.emplace_back(line);
    });
}

ScopedDsfgTraceCapture::~ScopedDsfgTraceCapture()
{
    SetDsfgTraceSink(std::move(m_previous));
}

std::vector<std::string> ScopedDsfgTraceCapture::Lines() const
{
    std::scoped_lock lock(m_state->lock);
    return m_state->lines;
}
