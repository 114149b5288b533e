#pragma once

#include <mutex>

// A scoped guard over one of the program-wide re-entrant locks (variable data, archives, logs):
// constructing it enters the lock, destroying it leaves it. Each lock has its own named alias.
template <std::recursive_mutex& (*Mutex)()> class ScopedProgramLock {
public:
    ScopedProgramLock() { Mutex().lock(); }
    ~ScopedProgramLock() { Mutex().unlock(); }
    ScopedProgramLock(const ScopedProgramLock&) = delete;
    ScopedProgramLock& operator=(const ScopedProgramLock&) = delete;
};
