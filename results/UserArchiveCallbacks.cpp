/*
 * Gives each user archive channel a change callback that sets the channel's number back to 0 and
 * saves when the variable it names holds no number.
 */
#include "results/UserArchiveCallbacks.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <utility>

namespace {

bool IsNumberVariable(const VarDescriptor& var)
{
    return var.typeLetter != 'S' && var.typeLetter != 'C' && var.typeLetter != 'H';
}

// The callback takes no arguments, so the channel is a template argument and each channel gets a
// function of its own.
template <int CHANNEL> void OnUserArchivModRegChange()
{
    const VarU16Id id = VarFamily::UserArchivModReg[CHANNEL];
    const VarDescriptor* var = FindVarByNumber(GetU16(id));
    if (var == nullptr || IsNumberVariable(*var))
        return;
    SetU16(id, 0);
    // A failed save raises status code 1; the channel is off all the same.
    (void)SaveEVars();
}

template <int... CHANNELS> void RegisterChannels(std::integer_sequence<int, CHANNELS...>)
{
    (RegisterVarCallbacks(VarFamily::UserArchivModReg[CHANNELS],
                          &OnUserArchivModRegChange<CHANNELS>, nullptr),
     ...);
}

} // namespace

void RegisterUserArchiveCallbacks()
{
    RegisterChannels(std::make_integer_sequence<int, std::size(VarFamily::UserArchivModReg)>{});
}
