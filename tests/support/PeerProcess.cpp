/*
 * Runs a child process and collects its output on a reader thread, which cuts the pipe's bytes
 * into lines. The waiting and counting calls look at those lines under m_lock, and m_changed wakes
 * a waiter at each new line and at the end of output. Wait reaps the child, joins the reader and
 * keeps the status, and Kill builds on it. The pid and status fields have no lock, so one thread
 * should make these calls.
 */
#include "tests/support/PeerProcess.h"

#include "tests/support/WaitFor.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

PeerProcess::PeerProcess(const std::vector<std::string>& argv)
{
    int fds[2];
    // Close-on-exec keeps both pipe ends out of other children; the copy that dup2 puts on
    // standard output stays open in this one.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (m_pid <= 0) {
        ::close(fds[0]);
        return;
    }
    m_reader = std::thread([this, fd = fds[0]] { ReadOutput(fd); });
}

PeerProcess::~PeerProcess()
{
    Kill();
}

void PeerProcess::Kill()
{
    // Wait(0) polls once and reaps a child that has already ended, so the signal goes only to a
    // pid that is still ours.
    if (m_pid > 0 && Wait(0) == -1) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_ended = true;
        m_status = 128 + SIGKILL;
    }
    if (m_reader.joinable())
        m_reader.join();
}

void PeerProcess::ReadOutput(int fd)
{
    // Holds an unfinished line between reads: "PORT 80" and then "80\n" become the one line "PORT
    // 8080".
    std::string partial;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
            std::scoped_lock lock(m_lock);
            m_lines.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
            m_changed.notify_all();
        }
    }
    ::close(fd);
    std::scoped_lock lock(m_lock);
    m_outputEnded = true;
    m_changed.notify_all();
}

std::string PeerProcess::WaitForLine(const std::string& prefix, int timeoutMs)
{
    std::unique_lock lock(m_lock);
    std::string found;
    // The lines are scanned before any waiting and are never removed, so a line that came earlier
    // is found at once, and again by a later call.
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& line : m_lines) {
            if (line.rfind(prefix, 0) == 0) {
                found = line.substr(prefix.size());
                return true;
            }
        }
        // A peer that ended (or closed its output) writes no more lines.
        return m_outputEnded;
    });
    return found;
}

int PeerProcess::CountLines(const std::string& prefix)
{
    std::scoped_lock lock(m_lock);
    int count = 0;
    for (const auto& line : m_lines)
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

int PeerProcess::Wait(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    if (m_ended)
        return m_status;
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; },
                   std::chrono::milliseconds(timeoutMs)))
        return -1;
    m_ended = true;
    // A death by signal is told apart as a shell does it: SIGTERM, 15, gives 143.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The process is gone, so its output ends: every line it wrote is counted once Wait returns.
    if (m_reader.joinable())
        m_reader.join();
    return m_status;
}

int WaitForPort(PeerProcess& peer)
{
    std::string port = peer.WaitForLine("PORT ", PEER_LINE_DEADLINE_MS);
    return port.empty() ? 0 : std::stoi(port);
}
