/*
 * Resolves text typed for a variable: for an 'M' record into the index of a choice, while other
 * types go straight to VarDescriptor. SetFromInput and InputHoldsValue both take the index from
 * ChoiceFromInput, so they agree on what a text means. A choice text is tried before digits, and
 * the number of the refusal text travels back beside the empty result.
 */
#include "core/vars/VarInput.h"

#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarValues.h"

#include <charconv>

namespace {

constexpr std::uint32_t TEXT_INVALID_VALUE = 942;
constexpr std::uint32_t TEXT_MIN_MAX_ERROR = 960;
constexpr unsigned LANGUAGE_COLUMNS = 3;

std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    // substr throws for a start of npos, so text made of blanks alone has to leave here.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

char FoldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

// Trims only the table's side, so text must come already trimmed. index is used unchecked and must
// not exceed MaxChoice.
bool ChoiceHasText(const VarDescriptor& var, std::uint16_t index, std::string_view text)
{
    for (unsigned column = 0; column < LANGUAGE_COLUMNS; ++column) {
        if (SameText(Trim(GetLangText(var.choices[index], column)), text))
            return true;
    }
    return false;
}

bool Refuse(std::string* errorText, std::uint32_t text)
{
    if (errorText != nullptr)
        *errorText = GetLangText(text);
    return false;
}

// The choice that typed-in text names: by its text, or else by its index in decimal digits.
// Null with the language text of the refusal in `refusal` when it names none.
std::optional<std::uint16_t> ChoiceFromInput(const VarDescriptor& var, std::string_view text,
                                             std::uint32_t& refusal)
{
    if (auto index = FindChoiceByText(var, text))
        return index;
    text = Trim(text);
    std::uint32_t index = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    refusal = TEXT_INVALID_VALUE;
    // from_chars takes in the whole run of digits even when the number overflows, so 99999999999
    // passes this test and is refused below as out of range, while 12a stops early and counts as
    // no number.
    if (text.empty() || end != text.data() + text.size() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    refusal = TEXT_MIN_MAX_ERROR;
    // Without this test the cast would turn 70000 into 4464. A smaller index beyond the list is
    // left to the setter.
    if (ec == std::errc::result_out_of_range || index > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(index);
}

bool SetChoiceFromInput(const VarDescriptor& var, std::string_view text, std::string* errorText)
{
    std::uint32_t refusal = 0;
    const auto index = ChoiceFromInput(var, text, refusal);
    if (!index)
        return Refuse(errorText, refusal);
    return VarDescriptor::SetU16Checked(var, *index, errorText);
}

} // namespace

std::optional<std::uint16_t> FindChoiceByText(const VarDescriptor& var, std::string_view text)
{
    text = Trim(text);
    if (var.typeLetter != 'M' || var.choices == nullptr || text.empty())
        return std::nullopt;
    std::optional<std::uint16_t> found;
    for (std::uint32_t i = 0; i <= var.MaxChoice(); ++i) {
        const auto index = static_cast<std::uint16_t>(i);
        if (!ChoiceHasText(var, index, text))
            continue;
        // A second index with the same text makes it ambiguous; ChoiceFromInput then still tries
        // the text as digits.
        if (found)
            return std::nullopt;
        found = index;
    }
    return found;
}

bool SetFromInput(const VarDescriptor& var, std::string_view text, std::string* errorText)
{
    if (var.typeLetter == 'M')
        return SetChoiceFromInput(var, text, errorText);
    return VarDescriptor::SetFromText(var, text, errorText);
}

bool InputHoldsValue(const VarDescriptor& var, std::string_view text)
{
    if (var.typeLetter != 'M')
        return VarDescriptor::HoldsText(var, text);
    std::uint32_t refusal = 0;
    const auto index = ChoiceFromInput(var, text, refusal);
    return index && *index == GetU16(var);
}
