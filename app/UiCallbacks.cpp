/*
 * Binds three variables to handlers that end in a post, so a write to one of them leads to a
 * screen update.
 */
#include "app/UiCallbacks.h"

#include "core/links/UiBridge.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

namespace {

void OnLanguageChange()
{
    PostSetLanguage();
}

void OnLanguageToggleChange()
{
    // Language takes the value of Language_1 before the post goes out.
    SetU16(Var::Language, GetU16(Var::Language_1));
    PostSetLanguage();
}

void OnUserLevelChange()
{
    PostRefreshDetailPage();
}

} // namespace

void RegisterUiCallbacks()
{
    RegisterVarCallbacks(Var::Language, &OnLanguageChange, nullptr);
    RegisterVarCallbacks(Var::LanguageToggle, &OnLanguageToggleChange, nullptr);
    RegisterVarCallbacks(Var::UserLevel, &OnUserLevelChange, nullptr);
}
