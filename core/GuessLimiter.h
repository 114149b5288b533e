#pragma once

#include "core/log/CountedLog.h"

#include <cstddef>
#include <cstdint>
#include <deque>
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
    // The interface whose table and count the try belongs to where one channel serves several
    // (the DSfG buses); the channel when empty.
    std::string interfaceName{};

    static TrySource LocalScreen();
};

// Limits the guessing of one secret, so that no secret can be tried at network speed, however
// many addresses a guesser has, and no source can keep another out. Each interface (each network
// service, each bus, each serial or CAN line, the local screen) keeps its own table and count, so
// a flood on one holds up no other.
//
// Per source: after a wrong try, the next try from the same source is refused unchecked until
// PAUSE_MS have passed on the program clock's steady count; the right secret from a source that
// is not paused counts at once.
//
// Per interface: the wrong tries it checks from all its peers together are at most BUDGET in any
// BUDGET_WINDOW_MS. Past that, until the oldest of them leaves the window, a try is checked only
// from a peer that opened with the right secret within TRUST_MS (at most MAX_TRUSTED such peers
// kept per interface, the one that opened longest ago making room); every other try is refused
// as a paused one. The local screen has no budget: it is never held up.
//
// Wrong and refused tries are counted per interface and reach the diagnostic log at most once a
// minute per interface (CountedLog, the first at once, the rest on the tick), with the peer of
// the last one, never the text tried. Any thread.
class GuessLimiter {
public:
    static constexpr std::int64_t PAUSE_MS = 2000;
    static constexpr std::size_t BUDGET = 60;
    static constexpr std::int64_t BUDGET_WINDOW_MS = 60000;
    static constexpr std::int64_t TRUST_MS = 24 * 3600 * 1000LL;
    static constexpr std::size_t MAX_TRUSTED = 64;
    static constexpr std::int64_t LOG_INTERVAL_MS = CountedLog::INTERVAL_MS;

    // what names the secret in the log lines ("code word", "web password").
    explicit GuessLimiter(std::string what);
    GuessLimiter(const GuessLimiter&) = delete;
    GuessLimiter& operator=(const GuessLimiter&) = delete;

    // One try from source whose secret was right or not. False: the try is refused (the source
    // is in its pause, or its interface's budget is spent and the source has not opened lately)
    // and must count as neither right nor wrong. True: the try counts as it was; a wrong one
    // starts the source's pause and is counted for the log.
    [[nodiscard]] bool Admit(const TrySource& source, bool right);
    // The pauses kept now, over every interface, the local screen's included.
    std::size_t SourcesKept();
    // Forgets every pause, opening and count: for tests, which lend the program another clock.
    void Reset();

private:
    struct Interface {
        std::unordered_map<std::string, std::int64_t> pauseUntilMs; // by peer
        // The newest checked wrong tries from peers (at most BUDGET), oldest first.
        std::deque<std::int64_t> checkedWrongMs;
        std::unordered_map<std::string, std::int64_t> openedMs; // by peer: its last right try
    };

    // Whether a try from peer is checked at all: not in its pause, and within the budget or from
    // a peer that opened lately.
    static bool CheckedLocked(Interface& in, const TrySource& source, std::int64_t nowMs);
    static void CountWrongLocked(Interface& in, const TrySource& source, std::int64_t nowMs);
    static void TrustLocked(Interface& in, const std::string& peer, std::int64_t nowMs);

    std::string m_what;
    std::mutex m_lock;                             // guards m_interfaces
    std::map<std::string, Interface> m_interfaces; // by interface
    CountedLog m_log;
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
