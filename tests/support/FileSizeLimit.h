#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// A process killed inside a write, at a byte the test chooses: the limit on the size of the files
// a process writes stops it at the first write past the limit, whatever the machine's load.

// The exit code of a child that wrote past its limit: it ends at once, as if killed.
inline constexpr int KILLED_AT_THE_LIMIT = 9;

// Runs body in a child process that may write at most limit bytes into any one file, and returns
// the child's exit code: what body returned, or KILLED_AT_THE_LIMIT; -1 when the child could not
// be run or ended otherwise.
inline int RunWithFileSizeLimit(std::uint64_t limit, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit size{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0 ||
            std::signal(SIGXFSZ, [](int) { ::_exit(KILLED_AT_THE_LIMIT); }) == SIG_ERR)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
