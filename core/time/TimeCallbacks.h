#pragma once

// The change and validation callbacks of the time settings: TimeZone, DaylightSaving,
// SetLocalTime and TimeSyncMode. Registered once at start-up, before other threads run.
void RegisterTimeCallbacks();
