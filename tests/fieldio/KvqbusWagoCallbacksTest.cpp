/*
 * Tests the change callbacks of the output selections and of the test mode. Each test sets a
 * variable, calls the callback held in its descriptor by hand, then reads back the variables or
 * the status table. Both are global state, so the fixture resets them around each test.
 */
#include "fieldio/KvqbusWagoCallbacks.h"

#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <gtest/gtest.h>

namespace {

class KvqbusWagoCallbacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
        RegisterKvqbusWagoCallbacks();
    }
    void TearDown() override
    {
        // The test mode case ends with its code still active, which would otherwise reach later
        // tests.
        ResetAllVarsToDefault();
        ResetStatusTables();
    }
};

TEST_F(KvqbusWagoCallbacks, OutputSelectionOfNoVariableBecomesZero)
{
    const std::uint16_t number = Desc(Var::Ho_ALL).GetNumber();
    ASSERT_NE(FindVarByNumber(number), nullptr);
    // The cases below need 3 to be a number without a variable.
    ASSERT_EQ(FindVarByNumber(3), nullptr);
    struct Case {
        int output;
        std::uint16_t entered, kept;
    };
    // Outputs 0 and 15 are the ends of the range; an entered 3 becomes 0, an entered 0 stays.
    const Case cases[] = {{0, 3, 0}, {15, 3, 0}, {7, number, number}, {9, 0, 0}, {15, 65000, 0}};
    for (const Case& c : cases) {
        // Every selection holds a valid number, so only the output in question can change.
        for (auto id : VarFamily::WagoAOSelect)
            SetU16(id, number);
        SetU16(VarFamily::WagoAOSelect[c.output], c.entered);
        const VarChangeCallback onChange = Desc(VarFamily::WagoAOSelect[c.output]).OnChange();
        ASSERT_NE(onChange, nullptr);
        onChange();
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(GetU16(VarFamily::WagoAOSelect[i]), i == c.output ? c.kept : number)
                << "output " << c.output << ", entered " << c.entered << ", checked " << i;
    }
}

TEST_F(KvqbusWagoCallbacks, TestModeRaisesItsCodeAndLeavingItKeepsIt)
{
    const VarChangeCallback onChange = Desc(Var::KVQBusTestModus).OnChange();
    ASSERT_NE(onChange, nullptr);
    // Called at the default value, the callback must raise nothing.
    onChange();
    EXPECT_FALSE(IsStatusActive(Status::TestMode));
    SetU16(Var::KVQBusTestModus, 1);
    onChange();
    EXPECT_TRUE(IsStatusActive(Status::TestMode));
    SetU16(Var::KVQBusTestModus, 0);
    onChange();
    EXPECT_TRUE(IsStatusActive(Status::TestMode));
}

} // namespace
