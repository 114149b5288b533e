/*
 * Checks that a WakeFd interrupts a poll on a socket, and that thread names are cut to the length
 * Linux accepts.
 */
#include "platform/WakeFd.h"

#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

TEST(WakeFd, StaysSetUntilResetAndWakesAPollBesideASocket)
{
    WakeFd wake;
    ASSERT_TRUE(wake.Valid()) << wake.LastError();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);

    EXPECT_FALSE(wake.IsSet());
    EXPECT_EQ(PollReadable(pair[0], wake, 20), PollResult::Timeout);
    std::thread setter([&] { wake.Set(); });
    auto start = std::chrono::steady_clock::now();
    // Woken is due whether Set comes before or during the poll, since the state persists.
    EXPECT_EQ(PollReadable(pair[0], wake, 10000), PollResult::Woken);
    // Far below the 10000 ms timeout, so the wake ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    setter.join();
    wake.Set(); // twice: still one reset clears it
    EXPECT_TRUE(wake.IsSet());
    EXPECT_TRUE(wake.IsSet());
    wake.Reset();
    EXPECT_FALSE(wake.Wait(0));

    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    EXPECT_EQ(PollReadable(pair[0], wake, 1000), PollResult::Readable);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(ThreadName, IsCutTo15CharactersAndReachesTheThread)
{
    // 18 characters are cut to 15; Linux allows 16 bytes with the NUL.
    EXPECT_EQ(ThreadName("ModbusMasterVarian"), "ModbusMasterVar");
    EXPECT_EQ(ThreadName("CanIn"), "CanIn");
    std::string seen;
    WorkerThread t;
    ASSERT_TRUE(t.Start(
        [&] {
            char name[32] = {};
            ::pthread_getname_np(::pthread_self(), name, sizeof name);
            seen = name;
        },
        "ModbusSlaveCanCOM1"));
    // seen is written by the worker without a lock, so it is read only after the join.
    t.Join();
    EXPECT_EQ(seen, "ModbusSlaveCanC");
}
