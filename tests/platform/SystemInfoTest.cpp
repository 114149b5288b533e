/*
 * Lowers the soft descriptor limit of the test process, raises it through RaiseDescriptorLimit,
 * and compares the result with what getrlimit reports.
 */
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

// The descriptor limit is raised to what is asked within the hard limit, and never lowered.
TEST(SystemInfo, TheDescriptorLimitIsRaisedWithinTheHardLimitAndNeverLowered)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 512)
        GTEST_SKIP() << "a hard limit of " << before.rlim_max << " descriptors";
    rlimit low = before;
    // Only the soft limit changes; an unprivileged process could not raise a lowered hard limit
    // again.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Each step starts from the last: 300 after 384 stays at 384.
    const struct {
        std::uint64_t wanted;
        std::uint64_t soft;
    } steps[] = {{200, 256}, {384, 384}, {300, 384}, {UINT64_MAX, before.rlim_max}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.wanted);
        EXPECT_EQ(RaiseDescriptorLimit(step.wanted), step.soft);
        rlimit now{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
        EXPECT_EQ(now.rlim_cur, step.soft);
        EXPECT_EQ(now.rlim_max, before.rlim_max);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}
