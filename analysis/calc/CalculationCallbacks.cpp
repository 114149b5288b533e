/*
 * Keeps derived variables in step with the settings they depend on. A change callback reads its
 * selector, gets the matching values from DerivedSettings and writes them out; the calibration-gas
 * callback also sets or clears a status code. The callbacks take no argument and read the current
 * variable, which lets ApplyLoadedSettings run them directly once the settings are loaded.
 */
#include "analysis/calc/CalculationCallbacks.h"

#include "analysis/calc/DerivedSettings.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

namespace {

void OnPnSelect()
{
    auto p = BasePressureFor(GetU16(Var::PnSelect));
    SetF32(Var::PnBAR, p.PnBAR);
    SetF32(Var::PnPSI, p.PnPSI);
}

void OnTbSelect()
{
    auto t = CombustionTemperatureFor(GetU16(Var::TbSelect));
    SetF32(Var::TbC, t.TbC);
    SetF32(Var::TbF, t.TbF);
}

void OnTnSelect()
{
    auto t = ReferenceTemperatureFor(GetU16(Var::TnSelect));
    SetF32(Var::TnK, t.TnK);
    SetF32(Var::TnC, t.TnC);
    SetF32(Var::TnF, t.TnF);
}

void OnUnitHs()
{
    SetF32(Var::FactorHs, FactorHsFor(GetU16(Var::UnitHs)));
}

void OnSetSim()
{
    auto composition = TestGasComposition(GetU16(Var::SetSim));
    for (std::size_t i = 0; i < composition.size(); ++i)
        SetF32(VarFamily::Concentration_SIM[i], composition[i]);
}

void OnCalGasSetValue()
{
    // The sum is rebuilt from the whole family, so it does not matter which component changed.
    ComponentFloats values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = GetF32(VarFamily::CalGasSetValue[i]);
    float sum = SumCalGasValues(values);
    SetF32(Var::SumCalGasValues, sum);
    // Set or cleared on each call, so a corrected sum withdraws the code; -1 means no stream.
    SetStatus(Status::CalSetValues, !CalGasSumInBand(sum), -1);
}

} // namespace

void RegisterCalculationCallbacks()
{
    RegisterVarCallbacks(Var::PnSelect, &OnPnSelect, nullptr);
    RegisterVarCallbacks(Var::TbSelect, &OnTbSelect, nullptr);
    RegisterVarCallbacks(Var::TnSelect, &OnTnSelect, nullptr);
    RegisterVarCallbacks(Var::UnitHs, &OnUnitHs, nullptr);
    RegisterVarCallbacks(Var::SetSim, &OnSetSim, nullptr);
    for (auto id : VarFamily::CalGasSetValue)
        RegisterVarCallbacks(id, &OnCalGasSetValue, nullptr);
}

void ApplyLoadedSettings()
{
    // OnSetSim is not run here: it would overwrite the loaded Concentration_SIM values with the
    // composition belonging to SetSim.
    OnPnSelect();
    OnTbSelect();
    OnTnSelect();
    OnUnitHs();
    // A valve fixed in the settings is switched again (its callback belongs to the run state).
    if (VarChangeCallback onFixedValve = Desc(Var::FixedValve).OnChange())
        onFixedValve();
    OnCalGasSetValue();
}
