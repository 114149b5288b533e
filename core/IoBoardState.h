#pragma once

#include <atomic>
#include <cstdint>

// The I/O board's stored time stamp (its parameter 10): UTC seconds since 1970, the last second
// written to the board before its restart, as the board returns it at start-up. The status codes
// 8 and 9 ("Reboot RU6100") and their event-log lines carry this time. Written by the I/O-board
// protocol, read by any thread.
extern std::atomic<std::uint32_t> g_ioParameter10;
