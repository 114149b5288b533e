#include "app/DsfgCallbacks.h"

#include "core/links/DsfgLink.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace {

template <int Instance, char Kind, int Index> void OnAddress()
{
    (void)TheDsfgServices().CheckDsfgAddresses(true, Instance, Kind, Index, 0, nullptr);
}

template <int Instance, char Kind, int Index>
bool ValidateAddress(const void* candidate, std::string* errorText)
{
    std::uint16_t address = 0;
    std::memcpy(&address, candidate, sizeof address);
    return TheDsfgServices().CheckDsfgAddresses(false, Instance, Kind, Index, address, errorText);
}

template <int Instance, char Kind, int Index> void Register(VarId id)
{
    RegisterVarCallbacks(id, &OnAddress<Instance, Kind, Index>,
                         &ValidateAddress<Instance, Kind, Index>);
}

template <int Instance, char Kind, int... Index>
void RegisterRow(const VarId* slots, std::integer_sequence<int, Index...>)
{
    (Register<Instance, Kind, Index>(slots[Index]), ...);
}

template <int Instance> void RegisterInstance(const VarId (&slots)[13], VarId kind)
{
    RegisterRow<Instance, 'G'>(slots, std::make_integer_sequence<int, 4>());
    RegisterRow<Instance, 'R'>(slots + 4, std::make_integer_sequence<int, 4>());
    RegisterRow<Instance, 'W'>(slots + 8, std::make_integer_sequence<int, 4>());
    RegisterRow<Instance, 'D'>(slots + 12, std::make_integer_sequence<int, 1>());
    // The kind of the analyser entities is no address: only its change is sent.
    RegisterVarCallbacks(kind, &OnAddress<Instance, 'G', 0>, nullptr);
}

void OnPresetCrc()
{
    TheDsfgServices().SendDsfgPresetCrcs();
}

void OnStartOfDay()
{
    TheDsfgServices().SendDsfgStartOfDay();
}

} // namespace

void RegisterDsfgCallbacks()
{
    RegisterInstance<0>({Var::DSfG1AdrG_0, Var::DSfG1AdrG_1, Var::DSfG1AdrG_2, Var::DSfG1AdrG_3,
                         Var::DSfG1AdrR_0, Var::DSfG1AdrR_1, Var::DSfG1AdrR_2, Var::DSfG1AdrR_3,
                         Var::DSfG1AdrW_0, Var::DSfG1AdrW_1, Var::DSfG1AdrW_2, Var::DSfG1AdrW_3,
                         Var::DSfG1AdrD},
                        Var::DSfG1GCInstanz);
    RegisterInstance<1>({Var::DSfG2AdrG_0, Var::DSfG2AdrG_1, Var::DSfG2AdrG_2, Var::DSfG2AdrG_3,
                         Var::DSfG2AdrR_0, Var::DSfG2AdrR_1, Var::DSfG2AdrR_2, Var::DSfG2AdrR_3,
                         Var::DSfG2AdrW_0, Var::DSfG2AdrW_1, Var::DSfG2AdrW_2, Var::DSfG2AdrW_3,
                         Var::DSfG2AdrD},
                        Var::DSfG2GCInstanz);
    for (VarId id : {VarId(Var::DSfGPresetCrc12_0), VarId(Var::DSfGPresetCrc12_1),
                     VarId(Var::DSfGPresetCrc12_2), VarId(Var::DSfGPresetCrc12_3)})
        RegisterVarCallbacks(id, &OnPresetCrc, nullptr);
    RegisterVarCallbacks(Var::StartOfDay, &OnStartOfDay, nullptr);
}
