/*
 * Computes the test-gas results first and then publishes all nine of them in one locked step.
 */
#include "analysis/calc/TestGas.h"

#include "analysis/calc/CCalculationJob.h"
#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/CalculationVariables.h"
#include "core/CDataLock.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

void RunTestGasCalculation(CCalculationJob& job)
{
    const TestGasResults t = CalculateTestGas(job, LoadCalculationSettings());
    // Taken after the calculation has returned, so this lock covers the nine stores and not the
    // computing time.
    CDataLock lock;
    SetF32(Var::Ho_SIM, t.Ho_SIM);
    SetF32(Var::Wo_SIM, t.Wo_SIM);
    SetF32(Var::Rhon_SIM, t.Rhon_SIM);
    SetF32(Var::DV_SIM, t.DV_SIM);
    SetF32(Var::Hu_SIM, t.Hu_SIM);
    SetF32(Var::Wu_SIM, t.Wu_SIM);
    SetF32(Var::Zn_SIM, t.Zn_SIM);
    SetF32(Var::Mz_SIM, t.Mz_SIM);
    SetF32(Var::UnNormSum_SIM, t.UnNormSum_SIM);
}
