#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The DSfG stack's trace: short lines about unusual events of the stack (queue overflows, lost
// nodes, unknown messages). It is a developer's aid, apart from the diagnostic log and the event
// log: nothing in the program reads it back, and it is off unless a sink is set (gc
// --dsfg-trace sends it to standard error).
//
// A line is written in pieces, as the stack's writers do it:
//     DsfgTraceHead();                                            // "hh:mm:ss" local time
//     DsfgTrace("%8d %-30.30s ", __LINE__, "C_Queue::Write");     // position and writer
//     DsfgTrace("Overflow Queue id=%lu len=%lu", id, len);        // the message
//     DsfgTrace("\n");
// The pieces collect per thread; a piece that ends with a line feed hands the whole line to the
// sink in one call, so lines of different threads never interleave; a line feed with nothing
// before it (a message that ended with its own) adds no empty line. Each piece is cut to 1023
// characters. Any thread.

void DsfgTraceHead();
void DsfgTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The four pieces of one line in one call: head, "%8d %-30.30s " of line and writer, the message.
void DsfgTraceLine(int line, const char* writer, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Receives each whole line, line feed included. Called from the writing thread, one call at a
// time (the sink needs no lock of its own); it must not write trace lines itself.
using DsfgTraceSink = std::function<void(std::string_view line)>;

// Sets the sink; an empty one switches the trace off (the default). Lines in progress are kept.
void SetDsfgTraceSink(DsfgTraceSink sink);
// The sink that writes each line to standard error.
void DsfgTraceToStderr();

// Collects the lines of every thread for one scope (tests) and puts the previous sink back at
// scope exit.
class ScopedDsfgTraceCapture {
public:
    ScopedDsfgTraceCapture();
    ~ScopedDsfgTraceCapture();
    ScopedDsfgTraceCapture(const ScopedDsfgTraceCapture&) = delete;
    ScopedDsfgTraceCapture& operator=(const ScopedDsfgTraceCapture&) = delete;

    // The lines so far, each with its line feed.
    std::vector<std::string> Lines() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    DsfgTraceSink m_previous;
};
