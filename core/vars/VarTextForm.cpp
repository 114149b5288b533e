/*
 * Keeps one function pointer per variable in a table that has no lock, which is why registration
 * has to finish before other threads read it.
 */
#include "core/vars/VarTextForm.h"

#include "core/vars/VarHandles.h"

#include <array>

namespace {

std::array<VarTextForm, VAR_COUNT> g_textForm{};

} // namespace

void RegisterVarTextForm(VarId id, VarTextForm form)
{
    if (id.index < VAR_COUNT)
        g_textForm[id.index] = form;
}

std::string StoredVarText(const VarDescriptor& var, std::string_view accepted)
{
    const VarTextForm form = var.listIndex < VAR_COUNT ? g_textForm[var.listIndex] : nullptr;
    return form != nullptr ? form(accepted) : std::string(accepted);
}
