#pragma once

#include <cstdint>

// Device facilities that a Linux host does not have. Each is a logged no-op that gives the result
// a device without the facility would give.
namespace HostHooks {

enum class TaskBarResult { NotFound, Ended, Failed };

// Ends the task-bar process; a host has none.
TaskBarResult KillTaskBar();
// Hides or shows the task-bar window; false when there is none.
bool HideTaskBar();
void ShowTaskBar();
// Applies the display contrast; false when the display has no contrast control.
bool ApplyDisplayContrast(std::uint16_t contrast);
// The kernel image checksum; false when the platform cannot tell.
bool ReadKernelChecksum(std::uint32_t& checksum);

} // namespace HostHooks
