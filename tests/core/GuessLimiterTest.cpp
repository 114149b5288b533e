#include "core/GuessLimiter.h"

#include "core/log/DiagnosticLog.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    EXPECT_EQ(lines[1],
              "wrong code word: 3 tries (2 refused in the pause), the last from 10.0.0.1");
    EXPECT_EQ(Lines("Gc").at(0),
              "wrong code word: 1 try (0 refused in the pause), the last from the local screen");
}

// A flood of source addresses keeps at most MAX_SOURCES pauses. While every place holds a running
// pause, a new address is refused even with the right secret (more addresses must not mean more
// guesses), the local screen still counts, and a pause that is over makes room.
TEST_F(GuessLimiterTest, AFloodOfAddressesKeepsTheTableBoundedAndGuessesNoFaster)
{
    const int max = static_cast<int>(GuessLimiter::MAX_SOURCES);
    for (int i = 0; i < max; ++i)
        ASSERT_TRUE(limiter.Admit(Peer(i), false)) << i;
    EXPECT_EQ(limiter.SourcesKept(), GuessLimiter::MAX_SOURCES);
    EXPECT_FALSE(limiter.Admit(Peer(max), true));
    EXPECT_FALSE(limiter.Admit(Peer(max + 1), false));
    EXPECT_EQ(limiter.SourcesKept(), GuessLimiter::MAX_SOURCES);
    EXPECT_TRUE(limiter.Admit(LOCAL, false));
    EXPECT_EQ(limiter.SourcesKept(), GuessLimiter::MAX_SOURCES + 1);

    clock.Advance(GuessLimiter::PAUSE_MS);
    EXPECT_TRUE(limiter.Admit(Peer(max), false));
    EXPECT_EQ(limiter.SourcesKept(), 1u);

    // A new address every millisecond for three times the table: never more places, and no more
    // tries counted than places in any two seconds.
    std::size_t most = 0;
    int admitted = 0;
    for (int i = 0; i < 3 * max; ++i) {
        clock.Advance(1);
        admitted += limiter.Admit(Peer(2 * max + i), false);
        most = std::max(most, limiter.SourcesKept());
    }
    EXPECT_EQ(most, GuessLimiter::MAX_SOURCES);
    EXPECT_LE(admitted, 2 * max);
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
