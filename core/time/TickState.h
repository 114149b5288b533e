#pragma once

#include <atomic>
#include <cstdint>

// Counters and requests that the tick thread shares with the analysis controller and the network
// services. Any thread.

// Seconds counted while AnalysisFinished is 1; reset and read by the analysis controller.
extern std::atomic<std::int32_t> g_analyserPauseSeconds;
// Seconds counted while g_analyserRunTimerOn is set; the analysis controller sets and clears it.
extern std::atomic<std::int32_t> g_analyserRunSeconds;
extern std::atomic<bool> g_analyserRunTimerOn;
// Asks for a time-server query at the next second: true at program start, set when TimeSyncMode
// becomes 3, cleared when the query starts.
extern std::atomic<bool> TimeServerQueryWanted;
