#pragma once

// The change callbacks of the telegram transmitters' and the coupler driver's settings. Registered
// once at start-up, before other threads run.
//   KVQBusTestModus: becoming 1 raises status code 222 (test mode) at once, not only with the next
//   telegram.
//   WagoAOSelect_0 .. WagoAOSelect_15: a number that names no variable becomes 0 in memory (the
//   settings file keeps the entered number until the block is saved again).
void RegisterKvqbusWagoCallbacks();

void OnKvqbusTestModeChange();
// Output i's selection (0..15).
void OnWagoOutputSelectChange(int i);
