// Settings that the DSfG interface and the remote display depend on arrive as typed-in text (the
// pages, gc-vars, the central station): whatever the texts and their order, a value that was
// taken is held afterwards and keeps the rule its check stands for, and a refused one changes
// nothing:
// - a bus address is held by no other slot of its bus (0 is no address);
// - a bus password is 16 characters and never the other bus's, the login name 12 characters;
// - a new signature key is only ever asked for with 1;
// - the remote-display port is taken only while the remote display is on and only when it moves,
//   and the port it replaced is the one held before.
// Input: settings one a line, each the name of a variable, '=', then the text.
//
// The variables go back to their defaults before each input, with the calibration lock open. The
// device folder lies under a file, so nothing reaches the disk.
#include "core/links/DsfgLink.h"
#include "core/links/ServiceLinks.h"
#include "core/text/TextCodec.h"
#include "core/vars/SettingValidators.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarInput.h"
#include "core/vars/VarValues.h"
#include "dsfg/settings/DsfgSettings.h"
#include "platform/files/DevicePath.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Surroundings {
    Surroundings()
    {
        DevicePath::SetRoot("/dev/null/gc-fuzz");
        RegisterSettingValidators();
    }
    DsfgSettingsServices services;
    ScopedLinks links{[this](ServiceLinks& l) { l.dsfg = &services; }};
};

// Code points of a UTF-8 text, counted by decoding the lead bytes' lengths.
std::size_t CodePoints(const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[i]);
        i += lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    }
    return count;
}

std::uint16_t U16Of(const VarDescriptor& var)
{
    std::uint16_t value = 0;
    std::memcpy(&value, var.Value(), sizeof value);
    return value;
}

// The bus (1 or 2) whose address slot var is; 0 for any other variable.
int AddressBus(const VarDescriptor& var)
{
    static const std::regex slot("DSfG([12])Adr([GRW]_[0-3]|D)");
    std::cmatch m;
    if (!std::regex_match(var.GetName(), m, slot))
        return 0;
    return m[1].str()[0] - '0';
}

// The address slots of each bus, found once by their names.
const std::vector<const VarDescriptor*>& AddressSlots(int bus)
{
    static const auto slots = [] {
        std::array<std::vector<const VarDescriptor*>, 3> found;
        for (const VarDescriptor& var : GetVarList())
            found[static_cast<std::size_t>(AddressBus(var))].push_back(&var);
        return found;
    }();
    return slots[static_cast<std::size_t>(bus)];
}

bool AddressHeldElsewhere(const VarDescriptor& var, int bus)
{
    const std::uint16_t address = U16Of(var);
    if (address == 0)
        return false;
    for (const VarDescriptor* other : AddressSlots(bus))
        if (other != &var && U16Of(*other) == address)
            return true;
    return false;
}

// Whether the value var took keeps its rule; before is what the variables held before.
bool KeepsRule(const VarDescriptor& var, std::uint16_t portBefore, bool remoteControlBefore)
{
    const std::string name = var.GetName();
    if (const int bus = AddressBus(var))
        return !AddressHeldElsewhere(var, bus);
    if (name == "DSfG1Password" || name == "DSfG2Password") {
        const bool first = name == "DSfG1Password";
        const std::string taken = GetText(first ? Var::DSfG1Password : Var::DSfG2Password);
        return CodePoints(taken) == 16 &&
               taken != GetText(first ? Var::DSfG2Password : Var::DSfG1Password);
    }
    if (name == "DSfGLoginname")
        return CodePoints(GetText(Var::DSfGLoginname)) == 12;
    if (name == "SignNeuerSchluessel")
        return GetU16(Var::SignNeuerSchluessel) == 1;
    if (name == "RemoteControlPort")
        return remoteControlBefore && GetU16(Var::RemoteControlPort) != portBefore &&
               ReplacedRemoteControlPort() == portBefore;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Surroundings surroundings;
    ResetAllVarsToDefault();
    SetU16(Var::FrontkeyStatus, 1);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t newline = input.find('\n');
        const std::string_view line = input.substr(0, newline);
        input = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const VarDescriptor* var = FindVarByName(line.substr(0, equals));
        if (var == nullptr)
            continue;
        const std::string_view text = line.substr(equals + 1);
        // Texts of UTF-8 without a NUL: the validators count the characters of the text as
        // typed, while a byte that is no UTF-8 is stored as a replacement character and a NUL
        // ends the stored text, so such a text may be stored with another length than was
        // checked.
        if (text.find('\0') != std::string_view::npos || Utf16ToUtf8(Utf8ToUtf16(text)) != text)
            continue;
        const std::vector<unsigned char> held(static_cast<const unsigned char*>(var->Value()),
                                              static_cast<const unsigned char*>(var->Value()) +
                                                  var->StorageSize());
        const std::uint16_t portBefore = GetU16(Var::RemoteControlPort);
        const bool remoteControlBefore = GetU16(Var::RemoteControl) != 0;
        if (SetFromInput(*var, text, nullptr)) {
            if (!InputHoldsValue(*var, text) || !KeepsRule(*var, portBefore, remoteControlBefore))
                __builtin_trap();
        } else if (std::memcmp(held.data(), var->Value(), held.size()) != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
