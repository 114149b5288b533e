#pragma once

#include "core/log/DiagnosticLog.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Collects the lines of one log channel while it lives.
class LogFollower {
public:
    explicit LogFollower(const char* channel)
        : m_channel(LogChannel(channel))
        , m_listener(&LogFollower::OnLine, this)
    {
    }

    std::vector<std::string> Lines()
    {
        std::scoped_lock lock(*m_lock);
        return m_lines;
    }
    int Count(const std::string& text)
    {
        std::scoped_lock lock(*m_lock);
        int n = 0;
        for (const auto& l : m_lines)
            n += l == text;
        return n;
    }
    // True when at least n lines equal to text came within timeout.
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout, int n = 1)
    {
        std::unique_lock lock(*m_lock);
        return m_changed.wait_for(lock, timeout, [&] {
            int count = 0;
            for (const auto& l : m_lines)
                count += l == text;
            return count >= n;
        });
    }
    void Clear()
    {
        std::scoped_lock lock(*m_lock);
        m_lines.clear();
    }

private:
    static void OnLine(const LogEntry& entry, void* user)
    {
        auto* self = static_cast<LogFollower*>(user);
        if (entry.channel != self->m_channel)
            return;
        std::scoped_lock lock(*self->m_lock);
        self->m_lines.push_back(entry.text);
        self->m_changed.notify_all();
    }

    int m_channel;
    // On the heap: ThreadSanitizer knows no end of a std::mutex on the stack, so one there would
    // take the lock order of an earlier test's mutex at the same address (a program runs its tests
    // in one process), and the log's listener lock is taken before this one.
    std::unique_ptr<std::mutex> m_lock = std::make_unique<std::mutex>();
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    ScopedLogListener m_listener;
};
