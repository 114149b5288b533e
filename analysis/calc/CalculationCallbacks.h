#pragma once

// The change callbacks of the settings from which the gas-quality calculation derives its
// reference conditions, units and test gas: PnSelect, TbSelect, TnSelect, UnitHs, SetSim and the
// calibration-gas set values. Registered once at start-up, before other threads run.
void RegisterCalculationCallbacks();

// Runs the change callbacks of the reference conditions, the unit, the fixed valve (when one is
// registered) and the calibration-gas sum once, in that order, after all variables were loaded.
void ApplyLoadedSettings();
