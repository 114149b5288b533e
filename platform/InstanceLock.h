#pragma once

#include "platform/UniqueFd.h"

#include <filesystem>
#include <string>

// The single-instance lock: an exclusive flock on a lock file named after the device's mutex in
// the device folder's run directory. The kernel frees it when the process ends, however it ends.
class InstanceLock {
public:
    enum class Result { Acquired, HeldByOther, Error };

    // Takes the lock "<runDir>/<name>.lock" without waiting, creating the run folder when missing.
    // Error (and LastError()) when the folder or the file cannot be made or locked.
    Result Acquire(const std::filesystem::path& runDir, const std::string& name);
    void Release() { m_fd.Reset(); }
    bool Held() const { return m_fd.Valid(); }
    const std::string& LastError() const { return m_error; }

private:
    UniqueFd m_fd;
    std::string m_error;
};
