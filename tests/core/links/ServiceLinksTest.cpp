#include "core/links/ServiceLinks.h"

#include "core/links/VarLinks.h"
#include "core/time/TimeVariables.h"
#include "tests/support/FakeDsfgStack.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

std::int64_t ParseAsOne(const std::string&)
{
    return 1;
}

std::int64_t ParseAsTwo(const std::string&)
{
    return 2;
}

} // namespace

TEST(ServiceLinks, GuardsLendLinksForTheirScopeAndPutThePreviousOnesBack)
{
    ASSERT_EQ(Links(), ServiceLinks{});
    {
        ScopedLinks outer([](ServiceLinks& l) { l.timeTextParser = &ParseAsOne; });
        MemoryTimeVariables vars;
        {
            // An edit starts from the links in place; a whole set replaces them all.
            ScopedLinks edited([&](ServiceLinks& l) { l.timeVariables = &vars; });
            EXPECT_EQ(ParseVarTimeText("x"), 1);
            EXPECT_EQ(&TheTimeVariables(), &vars);
            ScopedLinks whole(ServiceLinks{});
            EXPECT_EQ(ParseVarTimeText("x"), -1);
            EXPECT_NE(&TheTimeVariables(), &vars);
        }
        EXPECT_EQ(ParseVarTimeText("x"), 1);
        EXPECT_NE(&TheTimeVariables(), &vars);

        // A failed assertion leaves its scope early; the link it lent goes with it.
        EXPECT_FATAL_FAILURE(
            {
                ScopedLinks lent([](ServiceLinks& l) { l.timeTextParser = &ParseAsTwo; });
                ASSERT_EQ(ParseVarTimeText("x"), 0) << "fails on purpose";
            },
            "fails on purpose");
        EXPECT_EQ(ParseVarTimeText("x"), 1);
    }
    EXPECT_EQ(Links(), ServiceLinks{});
}

TEST(ServiceLinks, TheDfueLinkRunsOnlyWhileALinkedStackRunsIt)
{
    EXPECT_EQ(DsfgIsDfueRunning(), 0);
    FakeDsfgStack stack;
    ScopedLinks links([&](ServiceLinks& l) { l.dsfgStack = &stack; });
    EXPECT_EQ(DsfgIsDfueRunning(), 0);
    stack.restartDfue();
    EXPECT_EQ(DsfgIsDfueRunning(), 1);
    stack.stopDfue();
    EXPECT_EQ(DsfgIsDfueRunning(), 0);
}

TEST(ServiceLinks, UnlinkingAHeldStackWaitsUntilNoThreadHoldsIt)
{
    FakeDsfgStack stack;
    ScopedLinks linked([&](ServiceLinks& l) { l.dsfgStack = &stack; });
    std::promise<void> held;
    std::atomic<bool> released{false};
    std::thread holder([&] {
        HeldDsfgStack hold;
        EXPECT_EQ(hold.Get(), &stack);
        held.set_value();
        // The new set is published before the unlinking waits for this hold.
        while (Links().dsfgStack != nullptr)
            std::this_thread::yield();
        // Meanwhile further holds, nested or on other threads, neither wait nor see the stack.
        HeldDsfgStack nested;
        EXPECT_FALSE(nested);
        std::thread([] { EXPECT_FALSE(HeldDsfgStack()); }).join();
        // An unlinking that did not wait for the hold would return during this pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = true;
    });
    held.get_future().wait();
    {
        ScopedLinks unlinked([](ServiceLinks& l) { l.dsfgStack = nullptr; });
        EXPECT_TRUE(released);
    }
    holder.join();
    EXPECT_EQ(HeldDsfgStack().Get(), &stack);
}
