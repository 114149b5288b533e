#include "app/DsfgCallbacks.h"

#include "core/links/DsfgLink.h"
#include "core/links/ServiceLinks.h"
#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/PortSettings.h"
#include "platform/ServiceExecutor.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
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

constexpr std::uint32_t TEXT_INVALID_DSFG_TEXT = 937;
constexpr std::size_t PASSWORD_LENGTH = 16;
constexpr std::size_t LOGIN_NAME_LENGTH = 12;

// Characters of a UTF-8 text.
std::size_t Characters(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

bool InvalidText(std::string* errorText)
{
    if (errorText)
        *errorText = GetLangText(TEXT_INVALID_DSFG_TEXT);
    return false;
}

// A bus password: exactly 16 characters, and never the password of the other bus (a central
// station's login picks the bus by its password).
template <int Bus> bool ValidatePassword(const void* candidate, std::string* errorText)
{
    const std::string& text = *static_cast<const std::string*>(candidate);
    if (Characters(text) != PASSWORD_LENGTH)
        return InvalidText(errorText);
    return text != GetText(Bus == 0 ? Var::DSfG2Password : Var::DSfG1Password);
}

bool ValidateLoginName(const void* candidate, std::string* errorText)
{
    if (Characters(*static_cast<const std::string*>(candidate)) != LOGIN_NAME_LENGTH)
        return InvalidText(errorText);
    return true;
}

// The DFÜ link is stopped or restarted on the service executor: its stop waits for its threads,
// which must not hold up the writer of the setting.
void OnInterfaceDfue()
{
    std::function<void()> work = [] {
        HeldDsfgStack dsfg;
        if (!dsfg)
            return;
        if (GetU16(Var::InterfaceDSfGDfue) == 0)
            dsfg->stopDfue();
        else
            dsfg->restartDfue();
    };
    if (ServiceExecutor* executor = InstalledPortDrivers().executor)
        (void)executor->Post(std::move(work));
    else
        work();
}

void OnNewSignatureKey()
{
    if (GetU16(Var::SignNeuerSchluessel) != 1)
        return;
    const bool made = TheDsfgServices().GenerateSignatureKeys();
    SetStatus(Status::SignatureKeyLoad, !made, -1);
    SetU16(Var::SignNeuerSchluessel, 0);
    (void)SaveEVars();
}

bool ValidateNewSignatureKey(const void* candidate, std::string*)
{
    std::uint16_t value = 0;
    std::memcpy(&value, candidate, sizeof value);
    return value == 1;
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
    RegisterVarCallbacks(Var::DSfG1Password, nullptr, &ValidatePassword<0>);
    RegisterVarCallbacks(Var::DSfG2Password, nullptr, &ValidatePassword<1>);
    RegisterVarCallbacks(Var::DSfGLoginname, nullptr, &ValidateLoginName);
    RegisterVarCallbacks(Var::InterfaceDSfGDfue, &OnInterfaceDfue, nullptr);
    RegisterVarCallbacks(Var::SignNeuerSchluessel, &OnNewSignatureKey, &ValidateNewSignatureKey);
    RegisterVarCallbacks(Var::SignMethodik, &OnSignatureMethod, nullptr);
}
