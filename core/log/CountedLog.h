#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Lines that peers can cause as often as they like (a connection, a wrong password), kept from
// pushing the diagnostic log's other lines out: per kind, the first event after a quiet minute
// goes to the log at once, and the events of the minute after a line are counted and reach the
// log as one line when that minute is over, on the tick (FlushCountedLogs) also when nothing
// follows. So a kind has at most one line a minute, and no event waits much longer than a minute
// for its line. A line that comes later than its events says when they were (local wall time of
// the program clock as each event came), since the log's own stamp is that of the line. At a
// stop, and when a log goes away, what it still holds reaches the log at once (FlushNow), so no
// count is lost. The minute is measured on the program clock's steady count. Any thread.
class CountedLog {
public:
    static constexpr std::int64_t INTERVAL_MS = 60000;

    // What the events of one kind since its last line add up to.
    struct Tally {
        // Events by their sort: most kinds have one (0); a kind may tell a second apart (1).
        unsigned count[2] = {0, 0};
        std::string last; // the text of the last event
        // UTC seconds of the program clock at the first and the last event.
        std::int64_t firstUtc = 0;
        std::int64_t lastUtc = 0;
        // The line comes later than its last event, or stands for more than one: it must say
        // when they were (When).
        bool held = false;
    };
    // When the events of a tally were, in local wall time: "at hh:mm:ss" for one second,
    // "hh:mm:ss to hh:mm:ss" for more.
    static std::string When(const Tally& tally);
    // The line of a tally. Without one: the last event's text; a held line adds " (at hh:mm:ss)"
    // for one event, " (N times in the last minute, hh:mm:ss to hh:mm:ss)" for more.
    // Also called as the log goes away: a format uses nothing its owner destroys before the log.
    using Format = std::function<std::string(const Tally&)>;

    explicit CountedLog(Format format = {});
    // Logs what it still holds (FlushNow).
    ~CountedLog();
    CountedLog(const CountedLog&) = delete;
    CountedLog& operator=(const CountedLog&) = delete;

    // One event of the kind (a name the caller fixes) on channel, told by text.
    void Add(int channel, const std::string& kind, std::string text, unsigned sort = 0);
    // Logs the count of each kind whose minute since its last line is over.
    void Flush();
    // Logs the count of every kind that has one, whether its minute is over or not: for a stop,
    // after which no tick follows.
    void FlushNow();
    // Forgets every count: for tests, which lend the program another clock.
    void Reset();

private:
    // Logs the tallies of the kinds whose minute is over at nowMs; of every kind without it.
    void LogTallies(std::optional<std::int64_t> nowMs);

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
// Flushes every CountedLog there is now (FlushNow): the stop, once nothing that counts runs.
void FlushCountedLogsNow();
