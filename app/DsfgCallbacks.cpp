/*
 * Turns changes of the DSfG settings into calls on the DSfG services or on the DFÜ link. The
 * registration runs through nested templates that make one callback function for each bus address,
 * while the other settings use ordinary functions. Only the DFÜ switch hands its work to the
 * service executor; the other callbacks call the services directly. Validators are read from the
 * variable at the moment of registration, so they must be in place before RegisterDsfgCallbacks
 * runs.
 */
#include "app/DsfgCallbacks.h"

#include "core/links/DsfgLink.h"
#include "core/links/ServiceLinks.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/PortSettings.h"
#include "platform/ServiceExecutor.h"

#include <functional>
#include <utility>

namespace {

// The callback takes no arguments, so the bus, the entity letter and the slot are template
// parameters: each address gets a function of its own that already knows which one changed.
template <int Instance, char Kind, int Index> void OnAddress()
{
    (void)TheDsfgServices().CheckDsfgAddresses(true, Instance, Kind, Index, 0, nullptr);
}

// The validator of the setting (RegisterSettingValidators) is passed along.
void RegisterChange(VarId id, VarChangeCallback onChange)
{
    RegisterVarCallbacks(id, onChange, Desc(id).OnValidate());
}

template <int Instance, char Kind, int Index> void Register(VarId id)
{
    RegisterChange(id, &OnAddress<Instance, Kind, Index>);
}

// The index serves twice, as the position in the slots and as a template argument, which is why it
// comes from a compile-time sequence and not from a loop.
template <int Instance, char Kind, int... Index>
void RegisterRow(const VarId* slots, std::integer_sequence<int, Index...>)
{
    (Register<Instance, Kind, Index>(slots[Index]), ...);
}

// The order of the slots is fixed: 0 to 3 are G, 4 to 7 are R, 8 to 11 are W and 12 is D. For
// example slots[9] becomes entity W with index 1. A list in another order would still compile, but
// would report changes under the wrong entity.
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

// The DFÜ link is stopped or restarted on the service executor: its stop waits for its threads,
// which must not hold up the writer of the setting.
void OnInterfaceDfue()
{
    std::function<void()> work = [] {
        HeldDsfgStack dsfg;
        if (!dsfg)
            return;
        // The setting is read when the work runs, not when it is posted, so after two quick
        // changes both pieces of work follow the newest value.
        if (GetU16(Var::InterfaceDSfGDfue) == 0)
            dsfg->stopDfue();
        else
            dsfg->restartDfue();
    };
    // Without an executor the work runs at once in the writer's thread, and the writer then waits
    // for the link.
    if (ServiceExecutor* executor = InstalledPortDrivers().executor)
        (void)executor->Post(std::move(work));
    else
        work();
}

void OnNewSignatureKey()
{
    // Only the value 1 asks for a key; the reset to 0 further down therefore cannot start a second
    // generation.
    if (GetU16(Var::SignNeuerSchluessel) != 1)
        return;
    const bool made = TheDsfgServices().GenerateSignatureKeys();
    // One call covers both outcomes: a failed generation raises the code, a successful one clears
    // it.
    SetStatus(Status::SignatureKeyLoad, !made, -1);
    SetU16(Var::SignNeuerSchluessel, 0);
    (void)SaveEVars();
}

void OnSignatureMethod()
{
    TheDsfgServices().CheckSignatureKeys();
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
    RegisterVarCallbacks(Var::InterfaceDSfGDfue, &OnInterfaceDfue, nullptr);
    RegisterChange(Var::SignNeuerSchluessel, &OnNewSignatureKey);
    RegisterVarCallbacks(Var::SignMethodik, &OnSignatureMethod, nullptr);
}
