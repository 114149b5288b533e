/*
 * Storage for the shared tick counters and flags, constant-initialised before any thread runs.
 */
#include "core/time/TickState.h"

std::atomic<std::int32_t> g_analyserPauseSeconds{0};
std::atomic<std::int32_t> g_analyserRunSeconds{0};
std::atomic<bool> g_analyserRunTimerOn{false};
std::atomic<bool> TimeServerQueryWanted{true};
