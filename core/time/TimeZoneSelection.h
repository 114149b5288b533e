#pragma once

#include <cstdint>

// Selecting the time zone and daylight saving. The zone data come from the registry's
// "Time Zones" keys; the chosen zone becomes the active zone of the conversions. The program
// clock runs on in UTC through every change (no compensating clock move): only DiffToUTC and
// CurrentLocalTime change. Serialised by one lock of their own; any thread.

// Applies the zone of a TimeZone index (0..92). An index outside the list changes nothing. A new
// index (other than the TimeZone value) first switches daylight saving on. A zone missing from
// the registry leaves the active zone as it was. Then DiffToUTC, CurrentSystemTime and
// CurrentLocalTime are set and the P variables saved. False when nothing was applied.
bool SelectTimeZone(int index);

// Switches daylight saving of the zone of TimeZone on or off, logging text 1059 or 1058 on the
// channel "Time", and sets the time variables as SelectTimeZone does.
bool SetDaylightSaving(bool on);

// Applies the zone of an index again, without daylight time while DaylightSaving is 0; changes
// no variable. False for an index outside the list or a zone missing from the registry.
bool ApplyTimeZoneData(int index);

// Start-up: seeds the registry's time zones where missing, applies the zone of TimeZone, sets
// CurrentSystemTime, DiffToUTC (saving the P variables) and CurrentLocalTime.
void InitTimeVariables();
