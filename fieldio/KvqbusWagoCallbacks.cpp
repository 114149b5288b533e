/*
 * Reacts to two kinds of changed settings: a test mode of 1 raises a status, and an output
 * selection with an unknown number goes back to 0.
 */
#include "fieldio/KvqbusWagoCallbacks.h"

#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <utility>

namespace {

template <std::size_t... I> void RegisterSelections(std::index_sequence<I...>)
{
    (RegisterVarCallbacks(
         VarFamily::WagoAOSelect[I], [] { OnWagoOutputSelectChange(static_cast<int>(I)); },
         nullptr),
     ...);
}

} // namespace

void OnKvqbusTestModeChange()
{
    if (GetU16(Var::KVQBusTestModus) == 1)
        SetStatus(Status::TestMode, true, -1);
}

void OnWagoOutputSelectChange(int i)
{
    if (i < 0 || i >= 16)
        return;
    const std::uint16_t number = GetU16(VarFamily::WagoAOSelect[i]);
    // 0 skips the lookup, so a run for the value 0 writes nothing.
    if (number != 0 && FindVarByNumber(number) == nullptr)
        SetU16(VarFamily::WagoAOSelect[i], 0);
}

void RegisterKvqbusWagoCallbacks()
{
    RegisterVarCallbacks(Var::KVQBusTestModus, &OnKvqbusTestModeChange, nullptr);
    RegisterSelections(std::make_index_sequence<16>());
}
