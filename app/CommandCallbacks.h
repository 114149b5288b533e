#pragma once

#include <functional>

// The change callbacks of the operator's commands and of the output settings, registered once at
// start-up before other threads run (again by tests). They run in the writer's thread.
//
// Commands act only when set to 1 and then go back to 0:
// - DeleteEventLog, DeleteAllArchives, DeleteAnaArchives, DeleteDayArchives, DeleteMonArchives
//   clear the event log or their archives, then the E values are saved;
// - AlarmQuit acknowledges every status code; CalcSim runs calculateTestGas (may be empty); both
//   go back to 0 without a save.
// LogParameter set to 0 raises status code 222 (test mode), which stays until acknowledged.
// The digital-output test (TestDOMode, TestDO, TestAlarmk, TestWarnk) acts only while GCMode is 1
// (STOP): test mode on raises codes 227 and 222, switches all twelve outputs off and then those of
// TestDO on, and sets the alarm and warning contacts to TestAlarmk and TestWarnk; test mode off
// clears code 227, switches the twelve outputs off and gives the contacts back to the status
// codes. In any other operating mode nothing happens.
// IOutSelect_0 .. IOutSelect_3: a number that names no variable becomes 0 and the B values are
// saved.
void RegisterCommandCallbacks(std::function<void()> calculateTestGas);
