/*
 * Exercises the path between the device variables and the structs the gas calculation works on.
 * Both tests create a TempDevice and call LoadAllVariables before touching a variable. The first
 * sets selector variables and checks the settings loaded from them; the second stores a changed
 * set of values, spoils the variables and reloads class 'P' to get the stored numbers back.
 */
#include "analysis/calc/CalculationVariables.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

TEST(CalculationVariables, DerivedReferenceValuesAlwaysFollowTheirSelectors)
{
    TempDevice dev;
    LoadAllVariables();
    struct Case {
        std::uint16_t tnSelect;
        std::uint16_t pnSelect;
        std::uint16_t unitHs;
        float tnK;
        float pnBar;
        float factorHs;
    } cases[] = {
        {0, 0, 0, 273.15f, 1.01325f, 1.0f},
        {1, 0, 1, 288.15f, 1.01325f, 3.6f},
        {2, 1, 3, 288.71f, 1.01325f, 0.03725895f},
        {3, 2, 2, 293.15f, 1.0156f, 0.0041868f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tnSelect);
        SetU16(Var::TnSelect, c.tnSelect);
        SetU16(Var::PnSelect, c.pnSelect);
        SetU16(Var::UnitHs, c.unitHs);
        // Stale derived variables, as a setter bypassing the callbacks would leave them.
        SetF32(Var::TnK, 1.0f);
        // The load has to work from the selectors: with UnitHs 1 the result must be 3.6, and a 7.0
        // in the settings would mean that this variable had been read instead.
        SetF32(Var::FactorHs, 7.0f);
        const CalculationSettings s = LoadCalculationSettings();
        EXPECT_EQ(s.TnSelect, c.tnSelect);
        EXPECT_NEAR(s.TnK, c.tnK, 1e-3f);
        EXPECT_NEAR(s.PnBAR, c.pnBar, 1e-5f);
        EXPECT_EQ(s.FactorHs, c.factorHs);
    }
}

TEST(CalculationVariables, ValuesGoBackToTheirVariablesAndTheSavedBlock)
{
    TempDevice dev;
    LoadAllVariables();
    CalculationValues v = LoadCalculationValues();
    v.RF[COMP_METHANE] = 1.25f;
    v.RTZ[COMP_ETHANE] = 61.5f;
    v.CalSumArea = 123456;
    v.FirstCalibrationEF = 1;
    v.CalCycleErrCounter = 3;
    ASSERT_TRUE(StoreCalculationValues(v));
    EXPECT_EQ(GetF32(VarFamily::RF[COMP_METHANE]), 1.25f);
    EXPECT_EQ(GetI32(Var::CalSumArea), 123456);
    // The judgement of a series reaches the next run's settings.
    EXPECT_EQ(LoadCalculationSettings().FirstCalibrationEF, 1);

    // A program start reads back what the run stored.
    SetF32(VarFamily::RF[COMP_METHANE], 9.0f);
    // Both variables now differ from what was stored, so 1.25 and 61.5 can only come back through
    // the reload of class 'P'.
    SetF32(VarFamily::RTZ[COMP_ETHANE], 0.0f);
    bool needsSave = false;
    ASSERT_TRUE(LoadVarClass('P', needsSave));
    const CalculationValues back = LoadCalculationValues();
    EXPECT_EQ(back.RF[COMP_METHANE], 1.25f);
    EXPECT_EQ(back.RTZ[COMP_ETHANE], 61.5f);
}
