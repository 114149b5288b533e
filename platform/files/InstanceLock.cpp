/*
 * Opens or creates a lock file and takes a non-blocking flock on it, keeping the descriptor in
 * m_fd only when that succeeds.
 */
#include "platform/files/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

InstanceLock::Result InstanceLock::Acquire(const std::filesystem::path& runDir,
                                           const std::string& name)
{
    std::error_code ec;
    // False also when the folder already exists; only ec tells a failure.
    if (!std::filesystem::create_directories(runDir, ec) && ec) {
        m_error = "create \"" + runDir.string() + "\": " + ec.message();
        return Result::Error;
    }
    auto path = runDir / (name + ".lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = "open \"" + path.string() + "\": " + std::strerror(errno);
        return Result::Error;
    }
    UniqueFd file(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another open of the file holds the lock, even one in this process; m_error stays as it
        // was.
        if (errno == EWOULDBLOCK)
            return Result::HeldByOther;
        m_error = "lock \"" + path.string() + "\": " + std::strerror(errno);
        return Result::Error;
    }
    m_fd = std::move(file);
    return Result::Acquired;
}
