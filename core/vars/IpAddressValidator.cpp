#include "core/vars/IpAddressValidator.h"

#include "core/SystemHelpers.h"
#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarTextForm.h"

#include <cctype>
#include <charconv>

namespace {

constexpr std::uint32_t TEXT_INVALID_IP_ADDRESS = 939;

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void SkipSpace(std::string_view text, std::size_t& pos)
{
    while (pos < text.size() && IsSpace(text[pos]))
        ++pos;
}

// One "%d" conversion at pos: white space, a sign, at least one digit. False when there is no
// number or it does not fit an int.
bool ScanInt(std::string_view text, std::size_t& pos, long& value)
{
    SkipSpace(text, pos);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    int magnitude = 0;
    auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), magnitude);
    if (ec != std::errc())
        return false;
    pos = static_cast<std::size_t>(end - text.data());
    value = negative ? -static_cast<long>(magnitude) : magnitude;
    return true;
}

} // namespace

std::optional<std::array<std::uint8_t, 4>> ParseIPv4Text(std::string_view text)
{
    std::array<std::uint8_t, 4> bytes{};
    std::size_t pos = 0;
    for (std::size_t field = 0; field < bytes.size(); ++field) {
        if (field > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        long value = 0;
        if (!ScanInt(text, pos, value) || value < 0 || value > 255)
            return std::nullopt;
        bytes[field] = static_cast<std::uint8_t>(value);
    }
    SkipSpace(text, pos);
    if (pos != text.size())
        return std::nullopt;
    return bytes;
}

std::string CanonicalIPv4Text(std::string_view text)
{
    const auto bytes = ParseIPv4Text(text);
    return bytes ? FormatIPv4(bytes->data()) : std::string(text);
}

bool IsValidIPv4Text(std::string_view text)
{
    return ParseIPv4Text(text).has_value();
}

bool ValidateIPv4Setting(const void* candidate, std::string* errorText)
{
    if (IsValidIPv4Text(*static_cast<const std::string*>(candidate)))
        return true;
    if (errorText != nullptr)
        *errorText = GetLangText(TEXT_INVALID_IP_ADDRESS);
    return false;
}

void RegisterIpAddressValidators()
{
    for (auto id :
         {Var::CpIPAddress, Var::IPv4Address1, Var::IPv4Subnetmask1, Var::IPv4DefaultGateway1,
          Var::IPv4DNS1, Var::IPv4Address2, Var::IPv4Subnetmask2, Var::IPv4DefaultGateway2,
          Var::IPv4DNS2, Var::NtpTimeServer, Var::DhcpServerAddressStart, Var::DhcpServerDNS}) {
        RegisterVarCallbacks(id, nullptr, &ValidateIPv4Setting);
        RegisterVarTextForm(id, &CanonicalIPv4Text);
    }
}
