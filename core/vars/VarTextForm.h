#pragma once

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarId.h"

#include <string>
#include <string_view>

// The form a text record stores an accepted text in, for records whose texts have one meaning in
// several spellings (an address typed with leading zeros or blanks). Applied by the text setter
// after the validate callback took the text, and by HoldsText before it compares.
using VarTextForm = std::string (*)(std::string_view accepted);

// Attaches a form to a record (null: texts are stored as given). Kept apart from the callbacks, so
// registering callbacks later leaves it in place. Once at start-up, before other threads run.
void RegisterVarTextForm(VarId id, VarTextForm form);

// The text as the record stores it: through its registered form, else unchanged.
std::string StoredVarText(const VarDescriptor& var, std::string_view accepted);
