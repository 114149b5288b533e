#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A test peer in a process of its own (a Python server, a command-line client): started with an
// argument list (never a shell), its standard output collected line by line, and killed by its
// pid when the object goes.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& argv);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // The first output line that starts with prefix, without the prefix; waits up to timeoutMs.
    // Empty when none came in time.
    std::string WaitForLine(const std::string& prefix, int timeoutMs);
    // How many output lines so far start with prefix.
    int CountLines(const std::string& prefix);
    // Waits up to timeoutMs for the process to end, and then for the rest of its output; its exit
    // status, or -1 when it did not end.
    int Wait(int timeoutMs);

private:
    void ReadOutput(int fd);

    int m_pid = -1;
    int m_status = -1;
    bool m_ended = false;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// The port a peer printed as "PORT <n>" once it listens; 0 when it did not within 10 s.
int WaitForPort(PeerProcess& peer);
