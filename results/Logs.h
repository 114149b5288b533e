#pragma once

// The event log and the parameter log, opened and closed as one.

// Start-up: creates "\SDCARD\gclogs" when missing, opens the event log, then the parameter log.
void OpenLogs();
// Takes both logs out of use (program exit, tests).
void CloseLogs();
