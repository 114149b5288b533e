#include "tests/support/SocatPair.h"

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec)) {
            m_ready = true;
            return;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

SocatPair::~SocatPair()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}
