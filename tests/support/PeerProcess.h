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
    // The first output line that starts with prefix, without the prefix; waits up to timeoutMs,
    // or until the peer's output ends. Empty when none came.
    std::string WaitForLine(const std::string& prefix, int timeoutMs);
    // How many output lines so far start with prefix.
    int CountLines(const std::string& prefix);
    // Waits up to timeoutMs for the process to end, and then for the rest of its output; its exit
    // status, or -1 when it did not end.
    int Wait(int timeoutMs);
    // Ends the process now (its connections close) unless it has ended, and waits for the rest of
    // its output.
    void Kill();

private:
    void ReadOutput(int fd);

    int m_pid = -1;
    int m_status = -1;
    bool m_ended = false;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_outputEnded = false;
};

// How long a test waits for a line its peer is to print: that it is ready, that a connection came.
// A cold start of an interpreter and its libraries on a loaded machine takes seconds; the deadline
// only ends the wait for a line that never comes (a peer that exits ends it at once), so a passing
// test never comes near it.
inline constexpr int PEER_LINE_DEADLINE_MS = 120000;

// The port a peer printed as "PORT <n>" once it listens; 0 when it did not (it ended first, or
// PEER_LINE_DEADLINE_MS passed).
int WaitForPort(PeerProcess& peer);
