#pragma once

class CCalculationJob;

// The test-gas calculation the operator asks for (CalcSim): the properties of the composition
// Concentration_SIM under the settings as they stand, published into Ho_SIM, Wo_SIM, Rhon_SIM,
// DV_SIM, Hu_SIM, Wu_SIM, Zn_SIM, Mz_SIM and UnNormSum_SIM under CDataLock (calorific values and
// Wobbe indices in the unit of UnitHs). Runs on the writer's thread; the job's lock keeps it apart
// from a run's calculation.
void RunTestGasCalculation(CCalculationJob& job);
