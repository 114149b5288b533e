#pragma once

#include <chrono>
#include <functional>
#include <string>

// A stop that never ends (a thread that misses its stop) would hold a test until ctest's time-out
// ends it a quarter of an hour later. A test therefore runs each call that stops a thread it
// started (Stop(), a restart, the destructor) through EndsWithin, as WaitUntil bounds every other
// wait: the call runs on a thread of its own and is waited for up to deadline, which a sound stop
// on a loaded machine never comes near.

inline constexpr std::chrono::milliseconds STOP_DEADLINE{60000};

// Runs call and returns once it has ended. When it has not ended within deadline, the test fails
// with a message naming what (such as "the link's stop") and the process ends at once: the hung
// call's thread can be neither joined nor left running.
void EndsWithin(const std::function<void()>& call, const std::string& what,
                std::chrono::milliseconds deadline = STOP_DEADLINE);
