#pragma once

#include <functional>

// What the settings of the run-state machine ask of the analysis controller: switch the valve
// outputs again, and recompute the next automatic calibration. Either may be empty (no
// controller to reach); the application forwards them to its controller while one exists.
struct RunStateHooks {
    std::function<void()> applyValveOutputs;
    std::function<void()> computeNextCalibrationTime;
};

// The callbacks of the operating mode, the calibration schedule and the series, registered once
// at start-up before other threads run (again by tests). They run on the writer's thread:
// - GCMode validation: BASIC-CAL (2) only while the calibration lock is open (FrontkeyStatus 1),
//   otherwise refused with language text 973; every other candidate passes.
// - CalMode, CalSpan, CalHour: the next automatic calibration is recomputed.
// - CalStartCount and CalMaxCount validation: the series' counters CalCount and CalAverageCount
//   restart at 0; RefMaxCount validation: RefCount restarts at 0. All candidates pass (the range
//   check follows).
// - FixedValve: the valve outputs follow the new value.
// ColumnMode and ColumnEnable_0 .. ColumnEnable_2 need no callback: they are read where used.
void RegisterRunStateCallbacks(RunStateHooks hooks);
