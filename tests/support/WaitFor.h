#pragma once

#include <chrono>
#include <functional>
#include <thread>

// The tests run on machines that are busy with other work: a thread or process of a test may get
// no processor for a second or more. A test that checks what another thread or process does
// therefore waits for exactly that, with a deadline, and never sleeps a fixed time first: a sleep
// is too short on a loaded machine and wasted on an idle one. Deadlines are generous (seconds);
// they only end a test that would otherwise hang, so a passing test never waits them out.

// The deadline to use when a test has no reason for another.
inline constexpr std::chrono::milliseconds WAIT_DEADLINE{10000};

// Checks pred every few milliseconds until it holds (true) or deadline has passed (false). pred
// is checked once more after the deadline, so a slow last step still counts.
inline bool WaitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds deadline = WAIT_DEADLINE)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// For "and nothing more happens": true when pred holds all through settle. Use it after WaitUntil
// has seen what is expected; it can only catch an extra effect that comes within settle.
inline bool StaysTrue(const std::function<bool()>& pred, std::chrono::milliseconds settle)
{
    const auto end = std::chrono::steady_clock::now() + settle;
    while (std::chrono::steady_clock::now() < end) {
        if (!pred())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}
