#pragma once

// The generated tables behind VarDescriptor.h (core/vars/VarTables.cpp in the build folder; the
// language table made with them is declared in core/text/LangTableData.h). Only the
// variable-database sources include this; everyone else uses the functions.

#include "core/vars/VarDescriptor.h"

#include <cstddef>
#include <cstdint>

extern const VarDescriptor g_varList[];
extern const std::size_t g_varCount;
extern const VarIndexEntry g_varIndex[];
extern const std::size_t g_varIndexCount;
// The numbers of g_varIndex in the same order.
extern const std::uint16_t g_varIndexNumbers[];
// Blocks of classes A, B, E, N, P, Z; sizes in that order.
extern unsigned char g_varBlockA[];
extern unsigned char g_varBlockB[];
extern unsigned char g_varBlockE[];
extern unsigned char g_varBlockN[];
extern unsigned char g_varBlockP[];
extern unsigned char g_varBlockZ[];
extern const std::size_t g_varBlockSize[6];
