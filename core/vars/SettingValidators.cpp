#include "core/vars/SettingValidators.h"

#include "core/links/DsfgLink.h"
#include "core/links/ServiceLinks.h"
#include "core/text/LangText.h"
#include "core/vars/IpAddressValidator.h"
#include "core/vars/MacAddressValidator.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr std::uint32_t TEXT_INVALID_DSFG_TEXT = 937;

template <int Instance, char Kind, int Index>
bool ValidateAddress(const void* candidate, std::string* errorText)
{
    std::uint16_t address = 0;
    std::memcpy(&address, candidate, sizeof address);
    return TheDsfgServices().CheckDsfgAddresses(false, Instance, Kind, Index, address, errorText);
}

template <int Instance, char Kind, int... Index>
void RegisterAddressRow(const VarId* slots, std::integer_sequence<int, Index...>)
{
    (RegisterVarCallbacks(slots[Index], nullptr, &ValidateAddress<Instance, Kind, Index>), ...);
}

template <int Instance> void RegisterAddresses(const VarId (&slots)[13])
{
    RegisterAddressRow<Instance, 'G'>(slots, std::make_integer_sequence<int, 4>());
    RegisterAddressRow<Instance, 'R'>(slots + 4, std::make_integer_sequence<int, 4>());
    RegisterAddressRow<Instance, 'W'>(slots + 8, std::make_integer_sequence<int, 4>());
    RegisterAddressRow<Instance, 'D'>(slots + 12, std::make_integer_sequence<int, 1>());
}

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
    if (Characters(text) != DSFG_PASSWORD_LENGTH)
        return InvalidText(errorText);
    return text != GetText(Bus == 0 ? Var::DSfG2Password : Var::DSfG1Password);
}

bool ValidateLoginName(const void* candidate, std::string* errorText)
{
    if (Characters(*static_cast<const std::string*>(candidate)) != DSFG_LOGIN_NAME_LENGTH)
        return InvalidText(errorText);
    return true;
}

bool ValidateNewSignatureKey(const void* candidate, std::string*)
{
    std::uint16_t value = 0;
    std::memcpy(&value, candidate, sizeof value);
    return value == 1;
}

thread_local std::uint16_t t_replacedRemoteControlPort = 0;

bool ValidateRemoteControlPort(const void* candidate, std::string*)
{
    std::uint16_t port = 0;
    std::memcpy(&port, candidate, sizeof port);
    const std::uint16_t present = GetU16(Var::RemoteControlPort);
    if (port == present || GetU16(Var::RemoteControl) == 0)
        return false;
    t_replacedRemoteControlPort = present;
    return true;
}

} // namespace

void RegisterSettingValidators()
{
    RegisterAddresses<0>({Var::DSfG1AdrG_0, Var::DSfG1AdrG_1, Var::DSfG1AdrG_2, Var::DSfG1AdrG_3,
                          Var::DSfG1AdrR_0, Var::DSfG1AdrR_1, Var::DSfG1AdrR_2, Var::DSfG1AdrR_3,
                          Var::DSfG1AdrW_0, Var::DSfG1AdrW_1, Var::DSfG1AdrW_2, Var::DSfG1AdrW_3,
                          Var::DSfG1AdrD});
    RegisterAddresses<1>({Var::DSfG2AdrG_0, Var::DSfG2AdrG_1, Var::DSfG2AdrG_2, Var::DSfG2AdrG_3,
                          Var::DSfG2AdrR_0, Var::DSfG2AdrR_1, Var::DSfG2AdrR_2, Var::DSfG2AdrR_3,
                          Var::DSfG2AdrW_0, Var::DSfG2AdrW_1, Var::DSfG2AdrW_2, Var::DSfG2AdrW_3,
                          Var::DSfG2AdrD});
    RegisterVarCallbacks(Var::DSfG1Password, nullptr, &ValidatePassword<0>);
    RegisterVarCallbacks(Var::DSfG2Password, nullptr, &ValidatePassword<1>);
    RegisterVarCallbacks(Var::DSfGLoginname, nullptr, &ValidateLoginName);
    RegisterVarCallbacks(Var::SignNeuerSchluessel, nullptr, &ValidateNewSignatureKey);
    RegisterIpAddressValidators();
    RegisterMacAddressValidator();
    RegisterVarCallbacks(Var::RemoteControlPort, nullptr, &ValidateRemoteControlPort);
}

std::uint16_t ReplacedRemoteControlPort()
{
    return t_replacedRemoteControlPort;
}
