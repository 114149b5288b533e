/*
 * Checks the table that maps a result set and a row to a variable, its name and its number. One
 * test walks the whole grid and compares it with the lookup by name, and one holds both ends of
 * each number block against literal numbers. The last two cover indexes outside the table and the
 * text a value is shown as.
 */
#include "views/ResultPageTable.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarValues.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ResultPageTable, EveryRowResolvesToTheVariableOfItsName)
{
    std::string error;
    EXPECT_TRUE(CheckResultPageTable(&error)) << error;
    for (int p = 0; p < RESULT_SET_COUNT; ++p) {
        for (int row = 0; row < RESULT_TABLE_ROWS; ++row) {
            SCOPED_TRACE(ResultPageName(p, row));
            const VarDescriptor* var = ResultPageVariables(p)[row];
            // A null entry ends the test here, because the number check below dereferences var.
            ASSERT_NE(var, nullptr);
            EXPECT_EQ(var, FindVarByName(ResultPageName(p, row)));
            EXPECT_EQ(var->GetNumber(), ResultPageNumber(p, row));
        }
    }
}

TEST(ResultPageTable, NumbersFollowTheRuleOfEachSet)
{
    struct Case {
        ResultSet set;
        std::uint16_t time, stream, firstResult, lastResult, firstComponent, lastComponent;
    };
    // Set p lies 2p above the first set in its time number, 6p in its stream number, 20p in its
    // results and 250p in its components. Neighbours within a block are 2 apart, so nine results
    // end 16 above their first number and twenty components end 38 above. For S3, p is 3 and
    // component 5 is 8000 + 750 + 10 = 8760.
    const Case cases[] = {
        {ResultSet::All, 3236, 1031, 7000, 7016, 8000, 8038},
        {ResultSet::S1, 3238, 1037, 7020, 7036, 8250, 8288},
        {ResultSet::S2, 3240, 1043, 7040, 7056, 8500, 8538},
        {ResultSet::S3, 3242, 1049, 7060, 7076, 8750, 8788},
        {ResultSet::S4, 3244, 1055, 7080, 7096, 9000, 9038},
        {ResultSet::Ref, 3246, 1061, 7100, 7116, 9250, 9288},
        {ResultSet::Cal, 3248, 1067, 7120, 7136, 9500, 9538},
    };
    for (const Case& c : cases) {
        const int p = static_cast<int>(c.set);
        SCOPED_TRACE(p);
        EXPECT_EQ(ResultPageNumber(p, RESULT_ROW_TIME), c.time);
        EXPECT_EQ(ResultPageNumber(p, RESULT_ROW_STREAM), c.stream);
        EXPECT_EQ(ResultPageNumber(p, RESULT_ROW_FIRST_VALUE), c.firstResult);
        EXPECT_EQ(ResultPageNumber(p, RESULT_ROW_FIRST_COMPONENT - 1), c.lastResult);
        EXPECT_EQ(ResultPageNumber(p, RESULT_ROW_FIRST_COMPONENT), c.firstComponent);
        EXPECT_EQ(ResultPageNumber(p, RESULT_TABLE_ROWS - 1), c.lastComponent);
    }
    EXPECT_EQ(ComponentVariable(3, 5)->GetNumber(), 8760);
    EXPECT_STREQ(ComponentVariable(3, 5)->GetName(), "Concentration_S3_5");
}

TEST(ResultPageTable, OutOfRangeSetsAndIndexesReadAllOrNothing)
{
    // The addresses are compared, so a set outside 0..6 must yield the very table of set 0. The
    // number lookup does not fall back that way and gives 0.
    EXPECT_EQ(&ResultPageVariables(-1), &ResultPageVariables(0));
    EXPECT_EQ(&ResultPageVariables(7), &ResultPageVariables(0));
    // Index 9 is one past the last result and must not run on into the component rows.
    EXPECT_EQ(ResultVariable(1, 9), nullptr);
    EXPECT_EQ(ComponentVariable(1, 20), nullptr);
    EXPECT_EQ(ResultPageNumber(7, 0), 0);
}

TEST(ResultPageTable, FormatsAndUnitsOfTheValueRows)
{
    ResetAllVarsToDefault();
    struct Case {
        int k; // result 0..8, or 9 + component
        const char* unit;
        float value;
        const char* text;
    };
    // The unit of a ratio is a single space, not an empty text.
    const Case cases[] = {
        {0, "MJ/m3", 41.23456f, "41.235"},  {2, "kg/m3", 0.80512f, "0.8051"},
        {3, " ", 0.61234f, "0.6123"},       {6, " ", 0.9976543f, "0.997654"},
        {7, " ", 17.1234f, "17.123"},       {8, " ", 99.9876f, "99.988"},
        {9 + 5, "mol%", 1.23456f, "1.235"},
    };
    for (int p = 0; p < RESULT_SET_COUNT; ++p) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(p) + "/" + std::to_string(c.k));
            const VarDescriptor* var =
                c.k < 9 ? ResultVariable(p, c.k) : ComponentVariable(p, c.k - 9);
            ASSERT_NE(var, nullptr);
            EXPECT_EQ(var->GetUnitText(), c.unit);
            EXPECT_EQ(var->FormatFloat(c.value), c.text);
        }
    }
}

} // namespace
