#pragma once

// A server forked from main before any thread runs, so that the benchmark's clients reach it
// from another process as a user's client does: a process of its own keeps the clients' and the
// server's threads, memory maps and page faults apart. It tells what it serves through a pipe and
// serves until the pipe's other end closes (the benchmark ends).
#include <cstdint>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// What a server tells its parent: its port and up to two sizes.
struct ServerFacts {
    int port = 0;
    std::uint64_t sizes[2] = {};
};

class ServerProcess {
public:
    // serve(toParent, fromParent) runs in the child: it sets up, calls Announce, then WaitForEnd.
    template <typename Serve> explicit ServerProcess(Serve serve)
    {
        int toParent[2];
        int fromParent[2];
        if (pipe2(toParent, O_CLOEXEC) != 0 || pipe2(fromParent, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(toParent[0]);
            close(fromParent[1]);
            serve(toParent[1], fromParent[0]);
            _exit(0);
        }
        close(toParent[1]);
        close(fromParent[0]);
        m_hold = fromParent[1];
        ServerFacts facts;
        if (m_pid > 0 && read(toParent[0], &facts, sizeof facts) == sizeof facts)
            m_facts = facts;
        close(toParent[0]);
    }
    // A server forked later holds this one's pipe too: end the later ones first.
    ~ServerProcess()
    {
        if (m_hold >= 0)
            close(m_hold);
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The port; 0 when the server did not start.
    int Port() const { return m_facts.port; }
    const ServerFacts& Facts() const { return m_facts; }

    // In the child: tells what it serves, then waits until the parent closes its end.
    static void Announce(int toParent, const ServerFacts& facts)
    {
        (void)!write(toParent, &facts, sizeof facts);
        close(toParent);
    }
    static void WaitForEnd(int fromParent)
    {
        char byte;
        while (read(fromParent, &byte, 1) > 0) {
        }
    }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
    ServerFacts m_facts;
};
