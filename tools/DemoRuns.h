#pragma once

#include <cstdint>

// Writes the demonstration runs into the device folder that the device-path mapper points at:
// one 120-s three-channel chromatogram per stream index 0..6 with its peak file, in the day
// folder of `end` (local-time seconds), the newest at `end`; one run stored with the error
// summary ("E0_...") and one flush copy ("F_..."). False (after a message on standard error)
// when a file could not be written.
[[nodiscard]] bool WriteDemoRuns(std::int64_t end);
