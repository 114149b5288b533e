// A MAC address text arrives from every interface that writes a setting (keypad, Modbus, DSfG,
// web, gc-vars) and, as the adapter's stored value, from the registry file. Input: the text.
// What the setting accepts is stored in the one form the adapter takes, six upper-case pairs
// joined by "-", holding the pairs typed; the adapter's reading of that form is the form itself;
// and the setting takes exactly what the adapter takes in the "-" spelling, with nothing but white
// space after it. Whatever the adapter's reading takes, in either separator, it gives that form
// with the pairs of the text.
#include "core/vars/MacAddressValidator.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarTextForm.h"
#include "platform/net/AdapterBackend.h"
#include "tests/support/fuzz/FuzzText.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t FORM_LENGTH = 17;

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool IsFixedForm(const std::string& text)
{
    if (text.size() != FORM_LENGTH)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2 ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Whether form (fixed) holds the pairs that text begins with, whatever their letter case.
bool SamePairs(const std::string& form, const std::string& text)
{
    if (text.size() < FORM_LENGTH)
        return false;
    for (std::size_t i = 0; i < FORM_LENGTH; ++i)
        if (i % 3 != 2 && HexDigitValue(form[i]) != HexDigitValue(text[i]))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool registered = (RegisterMacAddressValidator(), true);
    (void)registered;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const bool accepted = IsValidMacText(text);
    std::string candidate = text;
    std::string error;
    Check(ValidateMacAddressSetting(&candidate, &error) == accepted);
    Check(error.empty() == accepted);
    const std::string stored = StoredVarText(Desc(Var::MacAddress2), text);
    if (accepted) {
        Check(IsFixedForm(stored) && SamePairs(stored, text));
        Check(NormalizeMacAddress(stored) == stored);
        Check(IsValidMacText(stored) && StoredVarText(Desc(Var::MacAddress2), stored) == stored);
    } else {
        Check(stored == text);
    }

    const std::optional<std::string> adapter = NormalizeMacAddress(text);
    if (adapter)
        Check(IsFixedForm(*adapter) && SamePairs(*adapter, text) &&
              NormalizeMacAddress(*adapter) == adapter);
    std::string pairs = text;
    while (!pairs.empty() &&
           std::string_view(" \t\n\v\f\r").find(pairs.back()) != std::string::npos)
        pairs.pop_back();
    if (pairs.find(':') == std::string::npos)
        Check(NormalizeMacAddress(pairs).has_value() == accepted);
    return 0;
}
