#pragma once

#include "analysis/control/RunStateCallbacks.h"
#include "analysis/link/AnalyserLinkCallbacks.h"

#include <functional>

// What the settings' callbacks ask of the application: the analyser link, the run-state
// machine's valves and calibration schedule, and the test-gas calculation. Each may be empty
// (nothing there to reach); the application fills them with forwarders to its interface objects.
struct SettingServices {
    AnalyserLinkHooks analyserLink;
    RunStateHooks runState;
    std::function<void()> calculateTestGas;
};

// Attaches every change and validation callback of the settings to its variable, in the order in
// which later registrations may complete earlier ones (the analyser address keeps its validator
// and gains its change callback). Once at start-up, before other threads run.
void RegisterSettingCallbacks(const SettingServices& services);
