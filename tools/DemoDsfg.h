#pragma once

#include <cstdint>
#include <functional>

// Writes demonstration records into the DSfG archives of the device folder that the device-path
// mapper points at, through the stack's archive writer: in every stream 48 hourly records into
// the groups AG1, AG3, AG7 and AG23 (the event numbers), the newest at `end` (local-time
// seconds), with float, signed, unsigned, hexadecimal and invalid values and every status 0..5
// among their channels; in stream 1 also 5000 quarter-hourly records into AG15. After each record
// progress gets the number written so far and DemoDsfgRecords(). False (after a message on
// standard error) when a record could not be written.
[[nodiscard]] bool WriteDemoDsfgArchives(std::int64_t end,
                                         const std::function<void(int, int)>& progress);
// How many records WriteDemoDsfgArchives writes.
int DemoDsfgRecords();
// How far before `end` the oldest of those records lies, in seconds.
std::int64_t DemoDsfgReach();
