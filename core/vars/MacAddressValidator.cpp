#include "core/vars/MacAddressValidator.h"

#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarTextForm.h"

#include <cctype>

namespace {

constexpr std::uint32_t TEXT_INVALID_MAC_ADDRESS = 941;
constexpr std::size_t MAC_TEXT_LENGTH = 17;

} // namespace

bool IsValidMacText(std::string_view text)
{
    if (text.size() < MAC_TEXT_LENGTH)
        return false;
    for (std::size_t i = 0; i < MAC_TEXT_LENGTH; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A letter beyond F is no byte of an address: no adapter could take it.
        if (i % 3 == 2 ? c != '-' : !std::isxdigit(c))
            return false;
    }
    for (std::size_t i = MAC_TEXT_LENGTH; i < text.size(); ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

std::string CanonicalMacText(std::string_view text)
{
    if (!IsValidMacText(text))
        return std::string(text);
    std::string form(text.substr(0, MAC_TEXT_LENGTH));
    for (char& c : form)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return form;
}

bool ValidateMacAddressSetting(const void* candidate, std::string* errorText)
{
    if (IsValidMacText(*static_cast<const std::string*>(candidate)))
        return true;
    if (errorText != nullptr)
        *errorText = GetLangText(TEXT_INVALID_MAC_ADDRESS);
    return false;
}

void RegisterMacAddressValidator()
{
    RegisterVarCallbacks(Var::MacAddress2, nullptr, &ValidateMacAddressSetting);
    RegisterVarTextForm(Var::MacAddress2, &CanonicalMacText);
}
