/*
 * Asks the system for the descriptor limit, available memory, program path and kernel version, and
 * writes lines to standard error. The functions share no state, and a failed query shows in the
 * result as 0 or an empty path. FillPlatformRegistryKey passes the texts of uname on to the
 * registry.
 */
#include "platform/SystemInfo.h"

#include "platform/files/Registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <system_error>
#include <unistd.h>

std::uint64_t RaiseDescriptorLimit(std::uint64_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        // With wanted 65536, a soft limit of 1024 and a hard limit of 4096, this asks for 4096. If
        // setrlimit fails, limit keeps the old value, which is then returned.
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
}

std::uint64_t AvailablePhysicalMemory()
{
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f)
        return 0;
    char line[256];
    std::uint64_t kb = 0;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long value = 0;
        // Other lines do not match the pattern, so kb stays 0 when the entry is absent.
        if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
            kb = value;
            break;
        }
    }
    std::fclose(f);
    return kb * 1024;
}

std::filesystem::path OwnExecutablePath()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

void WriteStderrLine(const char* text, std::size_t length)
{
    std::string line(text, length);
    line.push_back('\n');
    std::size_t done = 0;
    // A partial write continues with the remaining bytes; an error gives the line up.
    while (done < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

std::string KernelVersionDateOf(const std::string& version)
{
    std::size_t close = version.rfind(')');
    std::size_t open = close == std::string::npos ? close : version.rfind('(', close);
    // "#1 SMP (abc)" gives "abc"; without a pair, or with "()", the text comes back whole.
    if (open == std::string::npos || close == open + 1)
        return version;
    return version.substr(open + 1, close - open - 1);
}

void FillPlatformRegistryKey()
{
    struct utsname names {};
    Registry& registry = Registry::Instance();
    // A failed uname leaves both kernel values as they were; the boot values are written
    // regardless.
    if (::uname(&names) == 0) {
        (void)registry.SetString(PLATFORM_REGISTRY_KEY, "KernelVersion", names.release);
        (void)registry.SetString(PLATFORM_REGISTRY_KEY, "KernelVersionDate",
                                 KernelVersionDateOf(names.version));
    }
    (void)registry.SetDword(PLATFORM_REGISTRY_KEY, "BootVerMajor", 0);
    (void)registry.SetDword(PLATFORM_REGISTRY_KEY, "BootVerMinor", 0);
}
