#include "core/GuessLimiter.h"

#include "core/log/DiagnosticLog.h"
#include "platform/Clock.h"
#include "tests/support/CountedLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

const TrySource A{"GuessNet", "10.0.0.1"};
const TrySource B{"GuessNet", "10.0.0.2"};
const TrySource LOCAL = TrySource::LocalScreen();

TrySource Peer(int i)
{
    return TrySource{"GuessNet", "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256)};
}

// The lines of one channel in the diagnostic log.
std::vector<std::string> Lines(const char* channel)
{
    std::vector<std::string> lines;
    for (const LogEntry& e : LogSnapshot())
        if (e.channel == LogChannel(channel))
            lines.push_back(e.text);
    return lines;
}

class GuessLimiterTest : public testing::Test {
protected:
    void SetUp() override { ClearLogQueue(); }
    FakeClock clock{1700000000000};
    ScopedClock scopedClock{clock};
    GuessLimiter limiter{"code word"};
};

// The pause follows the source: a wrong try holds up the next try of that source only, the local
// screen included, and the log gets the first wrong try at once and then one line a minute per
// interface, counting what came in between.
TEST_F(GuessLimiterTest, AWrongTryPausesOnlyItsOwnSourceAndTheLogCountsOnceAMinute)
{
    struct Step {
        const char* name;
        std::int64_t afterMs;
        const TrySource& source;
        bool right;
        bool admitted;
        std::size_t netLines;
        std::size_t screenLines;
    } steps[] = {
        {"a wrong try counts, its line at once", 0, A, false, true, 1, 0},
        {"the right secret from it at once is refused", 0, A, true, false, 1, 0},
        {"another address with the right secret is served", 0, B, true, true, 1, 0},
        {"the local screen is not held up by the network", 0, LOCAL, true, true, 1, 0},
        {"a wrong try on the screen has its own line", 0, LOCAL, false, true, 1, 1},
        {"the address still waits just before two seconds", 1999, A, true, false, 1, 1},
        {"and so does the screen after its own wrong try", 0, LOCAL, true, false, 1, 1},
        {"the pause over, a wrong try counts, no line within the minute", 1, A, false, true, 1, 1},
        {"another address's wrong try counts too", 0, B, false, true, 1, 1},
        {"a minute after the first line, the next", 60000, A, false, true, 2, 1},
        {"the right secret after the pause counts", 2000, A, true, true, 2, 1},
        {"and another try right after it is not held up", 0, A, true, true, 2, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clock.Advance(s.afterMs);
        EXPECT_EQ(limiter.Admit(s.source, s.right), s.admitted);
        EXPECT_EQ(Lines("GuessNet").size(), s.netLines);
        EXPECT_EQ(Lines("Gc").size(), s.screenLines);
    }
    const std::vector<std::string> lines = Lines("GuessNet");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "wrong code word: 1 try (0 refused in the pause), the last from 10.0.0.1");
    // The second line comes after its tries and says when they were.
    EXPECT_EQ(WithoutEventTimes(lines[1]),
              "wrong code word: 3 tries (2 refused in the pause), the last from 10.0.0.1");
    EXPECT_NE(WithoutEventTimes(lines[1]), lines[1]);
    EXPECT_EQ(Lines("Gc").at(0),
              "wrong code word: 1 try (0 refused in the pause), the last from the local screen");
}

// Many addresses guess no faster than a few: the wrong tries one interface checks are at most
// BUDGET in any BUDGET_WINDOW_MS, counted over a rolling window (a burst on either side of a
// minute's turn is one burst); past that only a peer that opened within a day is checked, the
// local screen and other interfaces are not held up, and the tables stay small.
TEST_F(GuessLimiterTest, AnInterfaceChecksAtMostSixtyWrongTriesAMinuteFromAllItsPeers)
{
    enum class Who { NewPeers, Operator, Screen, OtherInterface };
    const TrySource operatorPeer{"GuessNet", "10.0.0.1"};
    const TrySource otherInterface{"GuessSerial", "the bus master"};
    struct Step {
        const char* name;
        std::int64_t atMs; // since the start
        Who who;
        int tries;
        bool right;
        int admitted;
    } steps[] = {
        {"an operator opens before the flood", 0, Who::Operator, 1, true, 1},
        {"30 wrong tries from new peers are checked", 1000, Who::NewPeers, 30, false, 30},
        {"of 60 more just before the minute, 30", 60999, Who::NewPeers, 60, false, 30},
        {"past the turn, 30 more as the first 30 leave", 61000, Who::NewPeers, 60, false, 30},
        {"and then none", 61001, Who::NewPeers, 60, false, 0},
        {"nor the right secret from a new peer", 61001, Who::NewPeers, 1, true, 0},
        {"the operator who opened is checked", 61001, Who::Operator, 1, false, 1},
        {"and after the pause opens", 63001, Who::Operator, 1, true, 1},
        {"the local screen is not held up", 63001, Who::Screen, 1, true, 1},
        {"nor another interface", 63001, Who::OtherInterface, 1, true, 1},
        {"a minute after the last wrong try, checked again", 121001, Who::NewPeers, 70, false, 60},
        {"an opening a day old counts no more", 63001 + GuessLimiter::TRUST_MS, Who::NewPeers, 60,
         false, 60},
        {"and the operator then is refused", 63001 + GuessLimiter::TRUST_MS, Who::Operator, 1, true,
         0},
    };
    const std::int64_t start = clock.SteadyMillis();
    int peer = 0;
    // The end of the pause of each source whose last admitted try was wrong: a pause that runs
    // must be kept, or it would not hold the source up.
    std::map<std::string, std::int64_t> pauseEnds;
    const auto admit = [&](const TrySource& source, bool right) {
        const bool admitted = limiter.Admit(source, right);
        const std::string key = source.channel + "/" + source.peer;
        if (admitted && right)
            pauseEnds.erase(key);
        else if (admitted)
            pauseEnds[key] = clock.SteadyMillis() + GuessLimiter::PAUSE_MS;
        return admitted;
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clock.Advance(start + s.atMs - clock.SteadyMillis());
        int admitted = 0;
        for (int i = 0; i < s.tries; ++i) {
            switch (s.who) {
            case Who::NewPeers:
                admitted += admit(Peer(peer++), s.right);
                break;
            case Who::Operator:
                admitted += admit(operatorPeer, s.right);
                break;
            case Who::Screen:
                admitted += admit(LOCAL, s.right);
                break;
            case Who::OtherInterface:
                admitted += admit(otherInterface, s.right);
                break;
            }
        }
        EXPECT_EQ(admitted, s.admitted);
        const auto running = std::count_if(pauseEnds.begin(), pauseEnds.end(), [&](const auto& p) {
            return clock.SteadyMillis() < p.second;
        });
        EXPECT_GE(limiter.SourcesKept(), static_cast<std::size_t>(running));
        EXPECT_LE(limiter.SourcesKept(), GuessLimiter::BUDGET + GuessLimiter::MAX_TRUSTED);
    }
}

// However many sources have tried before, the pauses that run hold their sources: making room
// in the table drops only pauses that are over, and the table stays within its size. The others try
// one by one, no faster than the budget lets them, so that the last of them is still in its pause
// when A and B try.
TEST_F(GuessLimiterTest, APauseThatRunsHoldsItsSourceHoweverManySourcesTriedBefore)
{
    constexpr std::size_t SWEPT_FROM = GuessLimiter::BUDGET + GuessLimiter::MAX_TRUSTED;
    constexpr std::int64_t SPACING_MS = 1100; // 55 tries in a budget window
    struct Case {
        const char* name;
        std::size_t others;
    } cases[] = {
        {"no source before", 0},
        {"one short of the size that makes room", SWEPT_FROM - 1},
        {"the size that makes room", SWEPT_FROM},
        {"many times that", 3 * SWEPT_FROM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        limiter.Reset();
        for (std::size_t i = 0; i < c.others; ++i) {
            clock.Advance(SPACING_MS);
            ASSERT_TRUE(limiter.Admit(Peer(static_cast<int>(i)), false)) << i;
        }
        clock.Advance(SPACING_MS);
        EXPECT_TRUE(limiter.Admit(A, false));
        EXPECT_TRUE(limiter.Admit(B, false));
        EXPECT_LE(limiter.SourcesKept(), SWEPT_FROM);
        clock.Advance(20);
        EXPECT_FALSE(limiter.Admit(A, true)) << "A's pause was dropped";
        EXPECT_FALSE(limiter.Admit(B, true)) << "B's pause was dropped";
        if (c.others > 0) {
            EXPECT_FALSE(limiter.Admit(Peer(static_cast<int>(c.others - 1)), true))
                << "the last other source's pause was dropped";
        }
        clock.Advance(GuessLimiter::PAUSE_MS - 20);
        EXPECT_TRUE(limiter.Admit(A, true));
    }
}

// The peers that opened are a bounded list: the one that opened longest ago makes room.
TEST_F(GuessLimiterTest, TheListOfPeersThatOpenedIsBounded)
{
    const int most = static_cast<int>(GuessLimiter::MAX_TRUSTED);
    for (int i = 0; i <= most; ++i) {
        clock.Advance(1);
        ASSERT_TRUE(limiter.Admit(Peer(i), true)) << i;
    }
    for (int i = 0; i < static_cast<int>(GuessLimiter::BUDGET); ++i)
        ASSERT_TRUE(limiter.Admit(Peer(10000 + i), false)) << i;
    EXPECT_FALSE(limiter.Admit(Peer(0), true));
    EXPECT_TRUE(limiter.Admit(Peer(1), true));
    EXPECT_TRUE(limiter.Admit(Peer(most), true));
}

// The source a check reached through the variable setters sees: the one named by the innermost
// scope on this thread, the local screen without one.
TEST_F(GuessLimiterTest, TheThreadsTrySourceIsTheInnermostScopeElseTheLocalScreen)
{
    EXPECT_TRUE(CurrentTrySource().localScreen);
    {
        const ScopedTrySource outer(&A);
        EXPECT_EQ(CurrentTrySource().peer, "10.0.0.1");
        {
            const ScopedTrySource inner(B);
            EXPECT_EQ(CurrentTrySource().peer, "10.0.0.2");
        }
        EXPECT_EQ(CurrentTrySource().peer, "10.0.0.1");
        EXPECT_FALSE(CurrentTrySource().localScreen);
        // A scope made from a temporary, as a request's handler names its peer.
        const ScopedTrySource named(TrySource{"GuessNet", "10.0.0." + std::to_string(9)});
        EXPECT_EQ(CurrentTrySource().peer, "10.0.0.9");
    }
    EXPECT_TRUE(CurrentTrySource().localScreen);
}

} // namespace
