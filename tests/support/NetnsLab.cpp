/*
 * Builds small network labs out of Linux namespaces by running the ip and nsenter tools through
 * one fork, exec and wait helper. A peer is a paused child that holds a second namespace, and a
 * pipe tells the parent when that namespace exists. Only then is the veth pair made and its far
 * end moved in by the child's pid, which later commands use too.
 */
#include "tests/support/NetnsLab.h"

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

bool RunCommand(const std::vector<std::string>& argv)
{
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool EnterOwnNetns()
{
    // The static keeps the first result, so a failure is not tried again.
    static const bool entered = [] {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
            return false;
        return RunCommand({"ip", "link", "set", "lo", "up"});
    }();
    return entered;
}

NetnsPeer::NetnsPeer(const std::string& localName)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        char ok = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        ::close(ready[1]);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    // The parent has closed its write end, so a child that dies early gives end of file here, not
    // an endless wait.
    bool started = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    if (!started)
        return;
    const std::string pid = std::to_string(m_pid);
    m_ok = RunCommand({"ip", "link", "add", localName, "type", "veth", "peer", "name", "eth0",
                       "netns", pid}) &&
           RunCommand({"ip", "link", "set", localName, "up"}) &&
           Run({"ip", "link", "set", "lo", "up"}) && Run({"ip", "link", "set", "eth0", "up"});
}

NetnsPeer::~NetnsPeer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool NetnsPeer::Run(std::vector<std::string> argv) const
{
    argv.insert(argv.begin(), {"nsenter", "-t", std::to_string(m_pid), "-n"});
    return RunCommand(argv);
}
