#include "platform/HostHooks.h"

#include "platform/DeviceProfile.h"
#include "platform/PlatformLog.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace HostHooks {

namespace {

std::vector<std::string> SplitCommand(const std::string& command)
{
    std::vector<std::string> args;
    std::string current;
    for (char c : command) {
        if (c == ' ' || c == '\t') {
            if (!current.empty())
                args.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        args.push_back(std::move(current));
    return args;
}

std::string ProfileCommand(const char* key)
{
    return DeviceProfile::Instance().GetString("hooks", key, "");
}

// Starts the hook's command with its arguments (and extra ones); waits for its end when asked.
HookResult RunHook(const char* key, const std::vector<std::string>& extra, bool wait)
{
    std::vector<std::string> args = SplitCommand(ProfileCommand(key));
    if (args.empty()) {
        PlatformLog("Gc", std::string("hook ") + key + ": no command on this host");
        return HookResult::NotConfigured;
    }
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        PlatformLog("Gc", std::string("hook ") + key + ": cannot start \"" + args[0] +
                              "\": " + std::strerror(rc));
        return HookResult::Failed;
    }
    if (!wait)
        return HookResult::Done;
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        PlatformLog("Gc", std::string("hook ") + key + ": \"" + args[0] + "\" failed (status " +
                              std::to_string(status) + ")");
        return HookResult::Failed;
    }
    return HookResult::Done;
}

} // namespace

TaskBarResult KillTaskBar()
{
    PlatformLog("Gc", "no task bar on this host");
    return TaskBarResult::NotFound;
}

bool HideTaskBar()
{
    return false;
}

void ShowTaskBar() {}

bool SupportsDisplayContrast()
{
    return !SplitCommand(ProfileCommand("contrast")).empty();
}

bool ApplyDisplayContrast(std::uint16_t contrast)
{
    if (!SupportsDisplayContrast()) {
        PlatformLog("Gc", "display contrast " + std::to_string(contrast) +
                              ": no contrast control on this host");
        return false;
    }
    return RunHook("contrast", {std::to_string(contrast)}, true) == HookResult::Done;
}

bool ReadKernelChecksum(std::uint32_t& checksum)
{
    checksum = 0;
    return false;
}

HookResult TouchCalibrate()
{
    return RunHook("touch_calibrate", {}, true);
}

HookResult Reboot()
{
    return RunHook("reboot", {}, true);
}

HookResult StartShell()
{
    return RunHook("shell", {}, false);
}

} // namespace HostHooks
