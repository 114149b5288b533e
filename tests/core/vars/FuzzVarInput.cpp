// Settings arrive as typed-in text from outside (gc-vars, the pages): whatever the text, taking
// it and asking whether a variable holds it must stay inside the variable's storage, and a text
// that was taken is held afterwards, as gc-vars --only-changes relies on.
// Input: the name of a variable, '=', then the text (as gc-vars takes a setting).
//
// The variables go back to their defaults before each input, with the calibration lock open so
// that every setting class may be written. The device folder lies under a file, so the saves of
// taken values fail at once without touching the disk.
#include "core/links/ServiceLinks.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarInput.h"
#include "core/vars/VarValues.h"
#include "platform/files/DevicePath.h"

#include <cstdint>
#include <string_view>

namespace {

struct Surroundings {
    Surroundings() { DevicePath::SetRoot("/dev/null/gc-fuzz"); }
    ScopedLinks links{[](ServiceLinks& l) { l.timeTextParser = &ParseTimeDate; }};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Surroundings surroundings;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t equals = input.find('=');
    if (equals == std::string_view::npos)
        return 0;
    const VarDescriptor* var = FindVarByName(input.substr(0, equals));
    if (var == nullptr)
        return 0;
    const std::string_view text = input.substr(equals + 1);
    ResetAllVarsToDefault();
    SetU16(Var::FrontkeyStatus, 1);
    (void)InputHoldsValue(*var, text);
    if (SetFromInput(*var, text, nullptr) && !InputHoldsValue(*var, text))
        __builtin_trap();
    return 0;
}
