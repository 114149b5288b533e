#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

// Where a try of a password or code word comes from: the interface it came in on (its diagnostic
// log channel, which also gets the lines about wrong tries) and the peer on that interface (the
// peer's address on a network interface, the partner on a bus). The local screen is a source of
// its own that no other source shares.
struct TrySource {
    std::string channel;
    std::string peer;
    bool localScreen = false;

    static TrySource LocalScreen();
};

// Limits the guessing of one secret per source, so that no secret can be tried at network speed
// and no source can keep another out. After a wrong try, the next try from the same source is
// refused unchecked until PAUSE_MS have passed on the program clock's steady count; other sources
// are not held up, and the right secret from a source that is not paused counts at once. Wrong
// and refused tries are counted per interface and reach the diagnostic log at most once every
// LOG_INTERVAL_MS per interface (the first at once), with the peer of the last one, never the
// text tried.
//
// Only sources in a pause are kept: at most MAX_SOURCES besides the local screen, an entry whose
// pause is over making room for a new one. While every place is taken by a running pause (that
// many peers guessing within two seconds), a source that has none is refused too, so that more
// peers never make for faster guessing; the local screen always has its place. Any thread.
class GuessLimiter {
public:
    static constexpr std::int64_t PAUSE_MS = 2000;
    static constexpr std::int64_t LOG_INTERVAL_MS = 60000;
    static constexpr std::size_t MAX_SOURCES = 1024;

    // what names the secret in the log lines ("code word", "web password").
    explicit GuessLimiter(std::string what);
    GuessLimiter(const GuessLimiter&) = delete;
    GuessLimiter& operator=(const GuessLimiter&) = delete;

    // One try from source whose secret was right or not. False: the try is refused (the source
    // is in its pause, or no place is free) and must count as neither right nor wrong. True: the
    // try counts as it was; a wrong one starts the source's pause and is counted for the log.
    [[nodiscard]] bool Admit(const TrySource& source, bool right);
    // The sources kept now, the local screen included.
    std::size_t SourcesKept();
    // Forgets every pause and count: for tests, which lend the program another clock.
    void Reset();

private:
    struct Counts {
        bool logged = false;
        std::int64_t lastLineMs = 0;
        unsigned wrong = 0;
        unsigned refused = 0;
        std::string lastPeer;
    };

    bool PausedLocked(const std::string& key, std::int64_t nowMs) const;
    bool RoomLocked(std::int64_t nowMs);
    // The log line that is due, empty when none.
    std::string CountLocked(const TrySource& source, bool refused, std::int64_t nowMs);

    std::string m_what;
    std::mutex m_lock;
    std::unordered_map<std::string, std::int64_t> m_pauseUntilMs; // by source key
    std::map<std::string, Counts> m_counts;                       // by channel
};

// The source of the tries made on this thread while a request is served, for checks that are
// reached through calls that do not carry it (a code word written as a variable). Without one,
// a try comes from the local screen: every interface that reaches them from outside names its
// source here.
class ScopedTrySource {
public:
    explicit ScopedTrySource(TrySource source);
    // Without a copy, for a source that outlives the scope (a request served on a hot path).
    explicit ScopedTrySource(const TrySource* source);
    ~ScopedTrySource();
    ScopedTrySource(const ScopedTrySource&) = delete;
    ScopedTrySource& operator=(const ScopedTrySource&) = delete;

private:
    TrySource m_source; // a copy, when the scope was given a temporary
    const TrySource* m_previous;
};
const TrySource& CurrentTrySource();
