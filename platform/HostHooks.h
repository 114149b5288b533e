#pragma once

#include <cstdint>

// Device facilities that a Linux host does not have. By default each is a logged no-op that gives
// the result a device without the facility would give. The device profile may name a command for
// some of them ([hooks] touch_calibrate, reboot, shell, contrast): the command is split at blanks
// and started with that argument list, never through a shell. A command that cannot be started is
// logged on "Gc".
namespace HostHooks {

enum class TaskBarResult { NotFound, Ended, Failed };

// Ends the task-bar process; a host has none.
TaskBarResult KillTaskBar();
// Hides or shows the task-bar window; false when there is none.
bool HideTaskBar();
void ShowTaskBar();
// Whether the display has a contrast control (a contrast command in the profile).
bool SupportsDisplayContrast();
// Applies the display contrast (the command gets the value as its last argument); false when the
// display has no contrast control or the command failed.
bool ApplyDisplayContrast(std::uint16_t contrast);
// The kernel image checksum; false when the platform cannot tell.
bool ReadKernelChecksum(std::uint32_t& checksum);

enum class HookResult {
    NotConfigured, // no command: logged, nothing done
    Done,          // the command was started (and, where waited for, ended with status 0)
    Failed         // it could not be started, or ended with another status
};

// The touch-screen calibration; waits for its end.
HookResult TouchCalibrate();
// Restarts the device; waits for the command's end.
HookResult Reboot();
// Starts the platform's shell for after the program ends; does not wait.
HookResult StartShell();

} // namespace HostHooks
