#pragma once

#include "dsfg/stack/DsfgStackParts.h"
#include "dsfg/tables/C_DSfGGroupConfig.h"

// The stack's own parts: the archive files of each stream over the group table config, the mean
// values with their state file, the quarter-hour and hour cycles and the gas day and month, and
// the value access. The buses and the DFÜ link are not among them yet: the stack runs without.
DsfgStackParts DsfgProductParts(const C_DSfGGroupConfig& config = C_DSfGGroupConfig());
