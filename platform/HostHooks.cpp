#include "platform/HostHooks.h"

#include "platform/PlatformLog.h"

#include <string>

namespace HostHooks {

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

bool ApplyDisplayContrast(std::uint16_t contrast)
{
    PlatformLog("Gc", "display contrast " + std::to_string(contrast) +
                          ": no contrast control on this host");
    return false;
}

bool ReadKernelChecksum(std::uint32_t& checksum)
{
    checksum = 0;
    return false;
}

} // namespace HostHooks
