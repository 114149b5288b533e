#include "tests/support/EndsWithin.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

void EndsWithin(const std::function<void()>& call, const std::string& what,
                std::chrono::milliseconds deadline)
{
    std::mutex lock;
    std::condition_variable endedSignal;
    bool ended = false;
    std::thread runner([&] {
        call();
        std::scoped_lock guard(lock);
        ended = true;
        endedSignal.notify_all();
    });
    std::unique_lock guard(lock);
    if (!endedSignal.wait_for(guard, deadline, [&] { return ended; })) {
        ADD_FAILURE() << what << " has not ended within " << deadline.count() / 1000
                      << " s: a thread it waits for never saw its stop";
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    guard.unlock();
    runner.join();
}
