#pragma once

#include "platform/UniqueFd.h"

#include <filesystem>
#include <string>

// The name of the device's single-instance mutex. Whoever changes a device folder (the controller,
// and the offline settings tool while it writes) holds it.
inline constexpr const char* DEVICE_MUTEX_NAME = "TQ5800_MUTEX_DOPPELSTART";

// The single-instance lock: an exclusive flock on a lock file named after the device's mutex in
// the device folder's run directory. The kernel frees it when the process ends, however it ends.
class InstanceLock {
public:
    enum class Result { Acquired, HeldByOther, Error };

    // Takes the lock "<runDir>/<name>.lock" without waiting, creating the run folder when missing.
    // Error (and LastError()) when the folder or the file cannot be made or locked.
    [[nodiscard]] Result Acquire(const std::filesystem::path& runDir, const std::string& name);
    // The device folder's lock: "<root>/run/TQ5800_MUTEX_DOPPELSTART.lock".
    [[nodiscard]] Result AcquireDevice(const std::filesystem::path& root)
    {
        return Acquire(root / "run", DEVICE_MUTEX_NAME);
    }
    void Release() { m_fd.Reset(); }
    bool Held() const { return m_fd.Valid(); }
    const std::string& LastError() const { return m_error; }

private:
    UniqueFd m_fd;
    std::string m_error;
};
