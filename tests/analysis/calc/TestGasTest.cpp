#include "analysis/calc/TestGas.h"

#include "analysis/calc/CCalculationJob.h"
#include "analysis/calc/CalculationCallbacks.h"
#include "analysis/calc/DerivedSettings.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/analysis/calc/FakeStatusSink.h"

#include <gtest/gtest.h>

// The test gas takes the composition and the reference conditions from the variables as they
// stand, and publishes in the unit chosen for calorific values.
TEST(TestGas, PublishesTheSimulatedCompositionsPropertiesInTheChosenUnit)
{
    struct Case {
        const char* name;
        std::uint16_t unitHs;
        float factor;
    } cases[] = {{"MJ/m3", 0, 1.0f}, {"kWh/m3", 1, 3.6f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAllVarsToDefault(); // ISO 6976 at 0 degC metering, 25 degC combustion
        const ComponentFloats gpa = TestGasComposition(2);
        for (std::size_t i = 0; i < gpa.size(); ++i)
            SetF32(VarFamily::Concentration_SIM[i], gpa[i]);
        SetU16(Var::UnitHs, c.unitHs);
        ApplyLoadedSettings(); // the derived reference conditions and FactorHs
        FakeStatusSink status;
        CCalculationJob job(status);
        RunTestGasCalculation(job);
        EXPECT_NEAR(GetF32(Var::Ho_SIM) * c.factor, 46.5974, 1e-4);
        EXPECT_NEAR(GetF32(Var::Hu_SIM) * c.factor, 42.2413, 1e-4);
        EXPECT_NEAR(GetF32(Var::Rhon_SIM), 0.90690, 1e-5);
        EXPECT_NEAR(GetF32(Var::Zn_SIM), 0.99608, 1e-5);
        EXPECT_NEAR(GetF32(Var::UnNormSum_SIM), 100.0, 1e-4);
    }
}
