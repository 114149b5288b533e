#pragma once

#include <atomic>
#include <functional>
#include <thread>

// SIGINT and SIGTERM end the program in an orderly way: they are blocked in every thread
// (BlockStopSignals must run first in main, before any thread starts) and a watcher thread hands
// them to a callback. SIGPIPE is ignored, so a closed peer socket gives an error, not an end.
void BlockStopSignals();

class StopSignalWatcher {
public:
    ~StopSignalWatcher() { Stop(); }
    // onSignal runs on the watcher thread with the signal number, for every signal that arrives.
    bool Start(std::function<void(int)> onSignal);
    void Stop();

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
