#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// Lines that peers can cause as often as they like (a connection, a wrong password), kept from
// pushing the diagnostic log's other lines out: per kind, the first event after a quiet minute
// goes to the log at once, and the events of the minute after a line are counted and reach the
// log as one line when that minute is over, on the tick (FlushCountedLogs) also when nothing
// follows. So a kind has at most one line a minute, and no event waits much longer than a minute
// for its line. Times on the program clock's steady count. Any thread.
class CountedLog {
public:
    static constexpr std::int64_t INTERVAL_MS = 60000;

    // What the events of one kind since its last line add up to.
    struct Tally {
        // Events by their sort: most kinds have one (0); a kind may tell a second apart (1).
        unsigned count[2] = {0, 0};
        std::string last; // the text of the last event
    };
    // The line of a tally. Without one: the last event's text, followed by " (N times in the
    // last minute)" when the line stands for more than one event.
    using Format = std::function<std::string(const Tally&)>;

    explicit CountedLog(Format format = {});
    ~CountedLog();
    CountedLog(const CountedLog&) = delete;
    CountedLog& operator=(const CountedLog&) = delete;

    // One event of the kind (a name the caller fixes) on channel, told by text.
    void Add(int channel, const std::string& kind, std::string text, unsigned sort = 0);
    // Logs the count of each kind whose minute since its last line is over.
    void Flush();
    // Forgets every count: for tests, which lend the program another clock.
    void Reset();

private:
    struct Kind {
        int channel = 0;
        Tally tally;
        std::int64_t lastLineMs = 0;
        bool logged = false;
    };

    Format m_format;
    std::mutex m_lock;                   // guards m_kinds
    std::map<std::string, Kind> m_kinds; // by kind
};

// Flushes every CountedLog there is: the tick, once a second.
void FlushCountedLogs();
