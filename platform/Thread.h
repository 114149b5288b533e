#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An event as the device's threads use them: manual reset (stays set until Reset) or automatic
// reset (one waiter takes it). Any thread may Set, Reset or Wait.
class Event {
public:
    enum class Reset { Manual, Auto };
    explicit Event(Reset mode = Reset::Manual, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void ResetEvent();
    bool IsSet() const;
    // True when the event was set within timeoutMs (negative: no limit).
    [[nodiscard]] bool Wait(int timeoutMs) const;

    // The index of the first set event among events, or -1 after timeoutMs (negative: no limit).
    // An automatic-reset event that is reported is taken.
    static int WaitAny(const std::vector<const Event*>& events, int timeoutMs);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A worker thread owned by its starter, who stops it (run flag or stop event) and joins it.
// Joining from the thread itself (a driver stopped by a settings change that arrived on its own
// worker thread) cannot wait for itself: the thread is then released to end on its own.
class WorkerThread {
public:
    enum class Priority { Normal, AboveNormal };

    WorkerThread() = default;
    ~WorkerThread(); // joins
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // False when the thread could not be created (nothing runs then).
    [[nodiscard]] bool Start(std::function<void()> body, Priority priority = Priority::Normal);
    // The same, and the thread carries name (cut as ThreadName does) in ps, top and debuggers.
    [[nodiscard]] bool Start(std::function<void()> body, const std::string& name,
                             Priority priority = Priority::Normal);
    // Waits without limit for the thread to end; returns at once from the thread itself.
    void Join();
    bool Running() const { return m_thread.joinable(); }
    bool IsCurrentThread() const { return m_thread.get_id() == std::this_thread::get_id(); }

private:
    std::thread m_thread;
};

// Linux keeps at most 15 characters of a thread's name: the first 15 of name.
std::string ThreadName(const std::string& name);
// Names the calling thread (cut as above).
void SetCurrentThreadName(const std::string& name);

// Sleeps for ms milliseconds, or until stop is set; true when stopped.
bool SleepOrStop(int ms, const Event& stop);
