#pragma once

#include "tests/results/PeriodModel.h"

#include <array>
#include <cstdint>
#include <optional>

// The rule for clock moves and periods, as the design states it, for one period type, written
// from the rule alone: which period each run goes into and which period each check closes. It
// shares no code with the product. Times: local-time seconds for periods and stamps, UTC
// milliseconds and the steady clock for the size of a move.
namespace clock_rule {

constexpr std::int64_t HOUR_MS = 3600 * 1000;

struct Moment {
    std::int64_t utcMs;
    std::int64_t local;
    std::int64_t steadyMs;
};

class PeriodRule {
public:
    explicit PeriodRule(int type)
        : m_type(type)
    {
    }

    // The first check after a start: the open period is the one kept, and a move made while the
    // program was stopped is measured from the last second it saw (in the order it saw it),
    // against the second of that check: a second kept holds no fraction.
    void Start(std::int64_t lastSeenUtcMs, const Moment& now)
    {
        m_seenMs = lastSeenUtcMs;
        m_seenSteady = now.steadyMs;
        m_fromStart = true;
    }

    // What a check at now does: the period it closes, if any. Keeps state.
    std::optional<std::int64_t> Check(const Moment& now, int startOfDay, bool& keep)
    {
        keep = false;
        const Change change = ChangeAt(now, startOfDay);
        m_seenMs = now.utcMs;
        m_seenSteady = now.steadyMs;
        m_fromStart = false;
        if (m_open == 0) {
            // The first period opened is kept at once.
            m_open = period_model::PeriodStart(m_type, now.local, startOfDay);
            keep = true;
            return std::nullopt;
        }
        if (change == Change::Hold && !m_folded) {
            m_folded = true;
            keep = true;
        }
        if (change != Change::Close)
            return std::nullopt;
        const std::int64_t closed = m_open;
        m_closedBefore = m_closed;
        m_foldedBefore = m_folded;
        m_closed = closed;
        m_open = period_model::PeriodStart(m_type, now.local, startOfDay);
        m_folded = false;
        keep = true;
        return closed;
    }

    // The period closed last (0: none).
    std::int64_t Closed() const { return m_closed; }

    // Takes back the last close: the period closed last is open again, as it was. A start does
    // not know a close of which nothing reached the card.
    void ForgetClose()
    {
        m_open = m_closed;
        m_closed = m_closedBefore;
        m_folded = m_foldedBefore;
    }

    // The period a run stamped at stamp goes into when stored at now; newestStart: the start of
    // the newest record its stream's archive holds (0: none).
    std::int64_t Target(std::int64_t stamp, const Moment& now, int startOfDay,
                        std::int64_t newestStart) const
    {
        const std::int64_t own = period_model::PeriodStart(m_type, stamp, startOfDay);
        std::int64_t open =
            m_open != 0 ? m_open : period_model::PeriodStart(m_type, now.local, startOfDay);
        std::int64_t closed = m_closed;
        const Change change = m_open != 0 ? ChangeAt(now, startOfDay) : Change::None;
        if (change == Change::Close) {
            closed = open;
            open = period_model::PeriodStart(m_type, now.local, startOfDay);
        }
        if (own >= open)
            return own;
        if (change != Change::Close && (newestStart == open || change == Change::Hold || m_folded))
            return open;
        if (closed != 0 && closed < open && stamp >= closed && stamp < open)
            return closed;
        return own;
    }

private:
    enum class Change { None, Hold, Close };

    static std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
    {
        return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
    }

    Change ChangeAt(const Moment& now, int startOfDay) const
    {
        const std::int64_t cur = period_model::PeriodStart(m_type, now.local, startOfDay);
        if (cur == m_open)
            return Change::None;
        if (cur > m_open)
            return Change::Close;
        const std::int64_t back = m_fromStart
                                      ? m_seenMs - FloorDiv(now.utcMs, 1000) * 1000
                                      : m_seenMs + (now.steadyMs - m_seenSteady) - now.utcMs;
        return back >= HOUR_MS ? Change::Close : Change::Hold;
    }

    int m_type;
    std::int64_t m_open = 0;
    std::int64_t m_closed = 0;
    bool m_folded = false;
    std::int64_t m_closedBefore = 0; // what the last close took over, for ForgetClose
    bool m_foldedBefore = false;
    std::int64_t m_seenMs = 0;
    std::int64_t m_seenSteady = 0;
    bool m_fromStart = false; // no check since the start: measured second against second
};

} // namespace clock_rule
