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
// stand, and publishes each property in its own variable, calorific values and Wobbe indices in
// the unit chosen for calorific values. The expected figures are those of the composition's own
// calculation, computed independently in double precision.
TEST(TestGas, PublishesTheSimulatedCompositionsPropertiesInTheChosenUnit)
{
    struct Unit {
        const char* name;
        std::uint16_t unitHs;
        float factor;
    } units[] = {{"MJ/m3", 0, 1.0f}, {"kWh/m3", 1, 3.6f}};
    struct Published {
        const char* name;
        VarF32Id var;
        double expected;
        double tolerance;
        bool inUnitHs;
    } published[] = {
        {"Ho", Var::Ho_SIM, 46.5974, 1e-4, true},
        {"Hu", Var::Hu_SIM, 42.2413, 1e-4, true},
        {"Wo", Var::Wo_SIM, 55.6376, 1e-4, true},
        {"Wu", Var::Wu_SIM, 50.4364, 1e-4, true},
        {"Rhon", Var::Rhon_SIM, 0.90690, 1e-5, false},
        {"DV", Var::DV_SIM, 0.70143, 1e-5, false},
        {"Zn", Var::Zn_SIM, 0.99608, 1e-5, false},
        {"Mz", Var::Mz_SIM, 74.247, 1e-3, false},
        {"UnNormSum", Var::UnNormSum_SIM, 100.0, 1e-4, false},
    };
    for (const auto& u : units) {
        SCOPED_TRACE(u.name);
        ResetAllVarsToDefault(); // ISO 6976 at 0 degC metering, 25 degC combustion
        const ComponentFloats gpa = TestGasComposition(2);
        for (std::size_t i = 0; i < gpa.size(); ++i)
            SetF32(VarFamily::Concentration_SIM[i], gpa[i]);
        SetU16(Var::UnitHs, u.unitHs);
        SetU16(Var::MzMode, 1);
        ApplyLoadedSettings(); // the derived reference conditions and FactorHs
        FakeStatusSink status;
        CCalculationJob job(status);
        RunTestGasCalculation(job);
        for (const auto& p : published) {
            SCOPED_TRACE(p.name);
            EXPECT_NEAR(GetF32(p.var) * (p.inUnitHs ? u.factor : 1.0f), p.expected, p.tolerance);
        }
    }
}
