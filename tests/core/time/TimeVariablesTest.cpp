/*
 * Checks both sources of the time variables: the one that reads and writes the variable database,
 * and the in-memory one with its English texts.
 */
#include "core/time/TimeVariables.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarValues.h"

#include <gtest/gtest.h>

TEST(TimeVariables, VariableDatabaseBackingReachesTheNamedVariables)
{
    ResetAllVarsToDefault();
    VarDbTimeVariables vars;
    for (int i = 0; i < static_cast<int>(TimeVar::Count); ++i) {
        auto var = static_cast<TimeVar>(i);
        SCOPED_TRACE(TimeVarName(var));
        const VarDescriptor* desc = FindVarByName(TimeVarName(var));
        ASSERT_NE(desc, nullptr);
        const std::int64_t value = 7 + i;
        vars.Set(var, value);
        // Set and Get could agree on a wrong place, so the value is also read straight through the
        // descriptor, with the getter for its type; 7 + i fits even the 16-bit one.
        std::int64_t raw = desc->typeLetter == 'Z'   ? GetTime(*desc)
                           : desc->typeLetter == 'l' ? GetI32(*desc)
                                                     : GetU16(*desc);
        EXPECT_EQ(raw, value);
        EXPECT_EQ(vars.Get(var), value);
    }
    ResetAllVarsToDefault();
}

TEST(TimeVariables, InMemoryTextsAreTheEnglishOnes)
{
    MemoryTimeVariables vars;
    EXPECT_EQ(vars.Text(1101), "%+.2f -> Sync (NTP)");
    EXPECT_EQ(vars.Text(997), "Server status -> No sync (NTP err)");
    EXPECT_EQ(vars.Text(-1), "");
}
