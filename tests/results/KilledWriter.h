#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <new>
#include <random>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A writer in a child process that is killed at a random moment. The child publishes the number
// of every write that returned in a counter shared with the test.
class KilledWriter {
public:
    explicit KilledWriter(unsigned seed)
        : m_random(seed)
    {
        void* shared = mmap(nullptr, sizeof(std::atomic<std::int64_t>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared != MAP_FAILED)
            m_acknowledged = new (shared) std::atomic<std::int64_t>(0);
    }
    ~KilledWriter()
    {
        if (m_acknowledged != nullptr)
            munmap(m_acknowledged, sizeof(std::atomic<std::int64_t>));
    }
    KilledWriter(const KilledWriter&) = delete;
    KilledWriter& operator=(const KilledWriter&) = delete;

    // Forks a child that runs write (which never returns; it stores each acknowledged number),
    // waits until it acknowledged its first write, kills it a random while of up to maxMicros
    // later and waits for its end; last is the number acknowledged last. Fails the test when the
    // child ended by itself.
    void Run(const std::function<void(std::atomic<std::int64_t>& acknowledged)>& write,
             int maxMicros, std::int64_t& last)
    {
        ASSERT_NE(m_acknowledged, nullptr);
        m_acknowledged->store(-1);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            write(*m_acknowledged);
            _exit(4);
        }
        while (m_acknowledged->load() < 0)
            std::this_thread::yield();
        usleep(std::uniform_int_distribution<int>(0, maxMicros)(m_random));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << status;
        last = m_acknowledged->load();
    }

private:
    std::atomic<std::int64_t>* m_acknowledged = nullptr;
    std::mt19937 m_random;
};
