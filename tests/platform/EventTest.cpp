#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

} // namespace

// A timed wait on events that nobody sets returns at its time-out, not before: for one event and
// several, of either kind, and for the wait on one event. Only the lower bound is checked; a wait
// that never ends fails by the time-out ctest gives every test.
TEST(Event, ATimedWaitOnEventsNeverSetEndsAtItsTimeOut)
{
    Event manual(Event::Reset::Manual);
    Event automatic(Event::Reset::Auto);
    Event other(Event::Reset::Auto);
    const struct {
        const char* name;
        std::vector<const Event*> events;
        int timeoutMs;
    } cases[] = {
        {"no wait", {&manual}, 0},
        {"one manual event", {&manual}, 30},
        {"one automatic event", {&automatic}, 30},
        {"three events", {&manual, &automatic, &other}, 50},
        {"no event at all", {}, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Steady::now();
        EXPECT_EQ(Event::WaitAny(c.events, c.timeoutMs), -1);
        EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(c.timeoutMs));
        if (c.events.size() == 1) {
            const auto again = Steady::now();
            EXPECT_FALSE(c.events[0]->Wait(c.timeoutMs));
            EXPECT_GE(Steady::now() - again, std::chrono::milliseconds(c.timeoutMs));
        }
    }
}

// A set event ends the wait at once with its index, the first set one among several; an
// automatic-reset event is taken by the wait that reports it, a manual one stays set.
TEST(Event, AWaitReportsTheFirstSetEventAndTakesAnAutomaticOne)
{
    Event manual(Event::Reset::Manual);
    Event automatic(Event::Reset::Auto);
    automatic.Set();
    EXPECT_EQ(Event::WaitAny({&manual, &automatic}, -1), 1);
    EXPECT_FALSE(automatic.IsSet());
    EXPECT_EQ(Event::WaitAny({&manual, &automatic}, 0), -1);

    manual.Set();
    automatic.Set();
    EXPECT_EQ(Event::WaitAny({&manual, &automatic}, 1000), 0);
    EXPECT_TRUE(manual.IsSet());
    EXPECT_TRUE(automatic.IsSet());
    EXPECT_TRUE(manual.Wait(-1));
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.IsSet());
    manual.ResetEvent();
    EXPECT_FALSE(manual.Wait(0));
}
