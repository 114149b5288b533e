#include "analysis/calc/CalculationCallbacks.h"

#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void Change(VarU16Id id, std::uint16_t value)
{
    SetU16(id, value);
    Desc(id).OnChange()();
}

} // namespace

TEST(CalculationCallbacks, ChoicesSetTheirDerivedValues)
{
    RegisterCalculationCallbacks();
    Change(Var::PnSelect, 2);
    EXPECT_FLOAT_EQ(GetF32(Var::PnBAR), 1.0156f);
    EXPECT_FLOAT_EQ(GetF32(Var::PnPSI), 14.73f);
    Change(Var::TbSelect, 2);
    EXPECT_FLOAT_EQ(GetF32(Var::TbC), 15.56f);
    EXPECT_FLOAT_EQ(GetF32(Var::TbF), 60.0f);
    Change(Var::TnSelect, 3);
    EXPECT_FLOAT_EQ(GetF32(Var::TnK), 293.15f);
    EXPECT_FLOAT_EQ(GetF32(Var::TnC), 20.0f);
    EXPECT_FLOAT_EQ(GetF32(Var::TnF), 68.0f);
    Change(Var::UnitHs, 3);
    EXPECT_FLOAT_EQ(GetF32(Var::FactorHs), 0.03725895f);
}

// Every test gas can be chosen from the list as the operator and the interfaces write it.
TEST(CalculationCallbacks, EachTestGasChosenThroughTheAccessLayerWritesItsComposition)
{
    TempDevice device;
    RegisterCalculationCallbacks();
    SetU16(Var::Language, 1);
    std::vector<std::string> choices;
    Desc(Var::SetSim).GetChoiceTexts(choices);
    EXPECT_EQ(choices, (std::vector<std::string>{"NONE", "ISO", "GPA", "DAN"}));
    struct Case {
        std::uint16_t setSim;
        float methane;
        float sum;
    } cases[] = {{1, 92.47f, 100.0f}, {2, 83.02f, 100.0f}, {3, 72.5315f, 100.0f}, {0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setSim);
        std::string error;
        ASSERT_TRUE(VarDescriptor::SetU16Checked(Desc(Var::SetSim), c.setSim, &error)) << error;
        EXPECT_EQ(GetU16(Var::SetSim), c.setSim);
        EXPECT_FLOAT_EQ(GetF32(VarFamily::Concentration_SIM[1]), c.methane);
        float sum = 0;
        for (auto id : VarFamily::Concentration_SIM)
            sum += GetF32(id);
        EXPECT_NEAR(sum, c.sum, 1e-4f);
    }
    std::string error;
    EXPECT_FALSE(VarDescriptor::SetU16Checked(Desc(Var::SetSim), 4, &error));
    EXPECT_EQ(error, "Min. / Max. Error");
}

TEST(CalculationCallbacks, CalibrationGasSumRaisesAndClearsCode223)
{
    RegisterCalculationCallbacks();
    struct Case {
        float last;
        bool raised;
    } cases[] = {{0.0004f, false}, {0.001f, true}, {0.0f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        SetF32(VarFamily::CalGasSetValue[0], 100.0f);
        for (int i = 1; i < 20; ++i)
            SetF32(VarFamily::CalGasSetValue[i], 0.0f);
        SetF32(VarFamily::CalGasSetValue[19], c.last);
        Desc(VarFamily::CalGasSetValue[19]).OnChange()();
        EXPECT_EQ(IsStatusActive(Status::CalSetValues), c.raised);
    }
}
