/*
 * Checks that one run folder and name have a single holder at a time, here between two lock
 * objects of one process, and that a refusal because of another holder and a real failure stay
 * apart as results.
 */
#include "platform/files/InstanceLock.h"

#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(InstanceLock, OneHolderAtATimeUntilItReleases)
{
    TempDevice dev;
    InstanceLock first, second;
    ASSERT_EQ(first.Acquire(dev.Root() / "run", "GC"), InstanceLock::Result::Acquired);
    EXPECT_EQ(second.Acquire(dev.Root() / "run", "GC"), InstanceLock::Result::HeldByOther);
    EXPECT_FALSE(second.Held());
    // Being held by another is an ordinary answer, so no error text goes with it.
    EXPECT_TRUE(second.LastError().empty());
    first.Release();
    EXPECT_EQ(second.Acquire(dev.Root() / "run", "GC"), InstanceLock::Result::Acquired);
}

// A run folder that cannot be made is an error that names it, never "held by another".
TEST(InstanceLock, UnusableRunFolderIsAnErrorNamingIt)
{
    TempDevice dev;
    std::ofstream(dev.Root() / "file") << "x";
    // The first path is itself a regular file and the second lies below one.
    for (const auto& runDir : {dev.Root() / "file", dev.Root() / "file" / "run"}) {
        SCOPED_TRACE(runDir);
        InstanceLock lock;
        EXPECT_EQ(lock.Acquire(runDir, "GC"), InstanceLock::Result::Error);
        EXPECT_NE(lock.LastError().find(runDir.string()), std::string::npos) << lock.LastError();
        EXPECT_FALSE(lock.Held());
    }
}
