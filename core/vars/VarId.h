#pragma once

#include <cstdint>

// A compile-time handle of one variable: its place in VarList. The generated header
// "core/vars/VarHandles.h" defines one constant per variable (`Var::GCMode`) and one array per
// indexed family (`VarFamily::Concentration_ALL[k]`), so code never looks a variable up by a name
// it built. The handle's type says which raw accessor fits the variable's type letter; a mismatch
// does not compile.
struct VarId {
    std::uint16_t index;
};

// Types 'i', 'M' and 'H': unsigned 16-bit.
struct VarU16Id : VarId {};
// Type 'f': 32-bit float.
struct VarF32Id : VarId {};
// Type 'd': 64-bit double.
struct VarF64Id : VarId {};
// Type 'l': signed 32-bit.
struct VarI32Id : VarId {};
// Type 'Z': 64-bit signed seconds since 1970.
struct VarTimeId : VarId {};
// Types 'S' and 'C': text of at most 20 UTF-16 units.
struct VarTextId : VarId {};
