/*
 * Starts socat and polls until both links exist or the child has ended, and keeps m_pid positive
 * only while there is a child left for the destructor to stop and reap.
 */
#include "tests/support/SocatPair.h"

#include "tests/support/WaitFor.h"

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

SocatPair::SocatPair(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::string first = "pty,raw,echo=0,link=" + a.string();
    std::string second = "pty,raw,echo=0,link=" + b.string();
    char* argv[] = {const_cast<char*>("socat"), const_cast<char*>("-b65536"), first.data(),
                    second.data(), nullptr};
    if (::posix_spawnp(&m_pid, "socat", nullptr, nullptr, argv, environ) != 0) {
        m_pid = -1;
        return;
    }
    // Ready once both links exist; a socat that ended makes none.
    (void)WaitUntil([&] {
        std::error_code ec;
        m_ready = std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec);
        int status = 0;
        // waitpid has reaped the child here, so its pid may be reused; -1 keeps the destructor
        // from signalling a stranger and also ends the polling.
        if (!m_ready && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_pid = -1;
        return m_ready || m_pid < 0;
    });
}

SocatPair::~SocatPair()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}
