/*
 * Checks the steps that turn raw concentrations into a final composition: polynomial, response
 * factors, viscosity correction, summing, fixed components, normalising and the limit checks. The
 * steps are called directly and pass their results on through one AnalysisResult, so a test has to
 * call them in the order in which they depend on each other. The kind in RunContext decides which
 * codes a check may raise, and FakeStatusSink records them. NaturalGas supplies a composition of
 * exactly 100 mol% for the limit and normalising tests.
 */
#include "analysis/calc/Composition.h"

#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/CalculationValues.h"
#include "analysis/calc/RunContext.h"
#include "analysis/calc/RunKind.h"
#include "core/status/StatusNames.h"
#include "tests/analysis/calc/CalculationFixtures.h"
#include "tests/analysis/calc/FakeStatusSink.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A natural gas of seven components, mol%.
ComponentFloats NaturalGas()
{
    ComponentFloats c{};
    c[COMP_NITROGEN] = 1.0f;
    c[COMP_METHANE] = 90.0f;
    c[COMP_CARBON_DIOXIDE] = 1.0f;
    c[COMP_ETHANE] = 5.0f;
    c[COMP_PROPANE] = 2.0f;
    c[COMP_N_BUTANE] = 0.5f;
    c[COMP_ISO_BUTANE] = 0.5f;
    return c;
}

TEST(Composition, ApprovedRangeSubstitution)
{
    struct Case {
        const char* name;
        std::uint16_t setMode;
        std::uint16_t errMode;
        float expectedEthane;
        float expectedMethane;
    };
    // Ethane (5 mol%) is above its approved maximum of 4; substitutes are 10 + n.
    const Case cases[] = {
        {"SINGLE replaces the component", 0, 0, 13.0f, 90.0f},
        {"ALL replaces every component", 1, 0, 13.0f, 11.0f},
        {"IGNORE replaces nothing", 2, 0, 5.0f, 90.0f},
        {"WARNING mode uses the warning codes", 0, 1, 13.0f, 90.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStatusSink status;
        const RunContext run{RUN_KIND_MEASURING, status};
        CalculationSettings s = IsoSettings();
        s.CompSetMode = c.setMode;
        s.CompLimitErrMode = c.errMode;
        s.CompMaxValue[COMP_ETHANE] = 4.0f;
        // Each substitute reveals its component: ethane has index 3 and becomes 13, methane has
        // index 1 and becomes 11. Methane changes only in mode ALL, although it is within its own
        // range.
        for (int n = 0; n < COMPONENT_COUNT; ++n)
            s.CompSetValue[n] = 10.0f + static_cast<float>(n);
        AnalysisResult r = CompositionRecord(NaturalGas(), 2);
        CheckConcentrationLimits(run, s, r);

        EXPECT_EQ(r.conc[COMP_ETHANE], c.expectedEthane);
        EXPECT_EQ(r.conc[COMP_METHANE], c.expectedMethane);
        // The code is the base plus the component index, so ethane reports 83 as an error or 183
        // as a warning. The series not chosen must not even be cleared, which is why WasChanged is
        // asked and not IsActive.
        const int base = c.errMode == 0 ? 80 : 180;
        const int other = c.errMode == 0 ? 180 : 80;
        for (int n = 0; n < COMPONENT_COUNT; ++n) {
            // Holds for IGNORE too: mode 2 leaves the concentration alone but still reports the
            // violation.
            EXPECT_EQ(status.IsActive(base + n), n == COMP_ETHANE) << n;
            EXPECT_FALSE(status.WasChanged(other + n)) << n;
        }
        for (const FakeStatusSink::Change& change : status.Changes())
            EXPECT_EQ(change.stream, 2);
    }
}

TEST(Composition, LimitCodesFollowTheRunKind)
{
    struct Case {
        const char* name;
        std::uint32_t kind;
        int sumCode;
        int errorCode;
        int warningCode;
    };
    const Case cases[] = {
        {"measuring run", RUN_KIND_MEASURING, 121, 122, 151},
        {"flushing run", RUN_KIND_FLUSHING, 121, 122, 151},
        {"calibration run", RUN_KIND_BASIC_AVERAGED, 102, 104, 150},
        {"reference-gas run", RUN_KIND_REFERENCE, 0, 0, 0},
        {"run of kind 0", RUN_KIND_NONE, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStatusSink status;
        const RunContext run{c.kind, status};
        CalculationSettings s = IsoSettings();
        // The gas breaks one limit of each sort: methane at 90 exceeds both maxima of 80, and
        // nitrogen at 1 falls below its warning minimum of 2. Which codes appear then depends on
        // the run kind alone.
        s.ConcErrMax[COMP_METHANE] = 80.0f;
        s.ConcWarnMin[COMP_NITROGEN] = 2.0f;
        s.CompMaxValue[COMP_METHANE] = 80.0f;
        AnalysisResult r = CompositionRecord(NaturalGas());
        r.unNormSum = 60.0f; // outside 100 +- 30
        CheckUnnormalisedSum(run, s, r);
        CheckConcentrationLimits(run, s, r);
        // Code 0 in the table stands for a run kind that is not checked. The change log must then
        // be empty, so not even a clear is allowed.
        if (c.sumCode == 0) {
            EXPECT_TRUE(status.Changes().empty());
            continue;
        }
        EXPECT_TRUE(status.IsActive(c.sumCode));
        EXPECT_TRUE(status.IsActive(c.errorCode));
        EXPECT_TRUE(status.IsActive(c.warningCode));
        // The approved range of a component is judged in measuring and flushing runs but not in
        // calibration runs, where the concentration limits still apply.
        EXPECT_EQ(status.IsActive(Status::ComponentRange + COMP_METHANE),
                  (c.kind & KIND_MASK_MEASURING) != 0);
    }
}

TEST(Composition, UnnormalisedSumBandIsInclusive)
{
    for (float sum : {70.0f, 130.0f, 69.99f, 130.01f}) {
        FakeStatusSink status;
        const RunContext run{RUN_KIND_MEASURING, status};
        AnalysisResult r;
        r.unNormSum = sum;
        CheckUnnormalisedSum(run, IsoSettings(), r);
        // The limits themselves belong to the band: 70 and 130 raise nothing, while 69.99 and
        // 130.01 do.
        EXPECT_EQ(status.IsActive(Status::AnaUnnormalizedSum), sum < 70.0f || sum > 130.0f) << sum;
    }
}

TEST(Composition, FixedComponentsInACalibrationRunDoNotMakeRoom)
{
    FakeStatusSink status;
    const RunContext run{RUN_KIND_REGULAR_LAST, status};
    CalculationSettings s = IsoSettings();
    s.FixedCompMode = 1;
    s.FixedCompHe = 0.5f;
    s.FixedCompAr = 0.5f;
    AnalysisResult r;
    r.rawConc[COMP_METHANE] = 96.0f;
    r.rawConc[COMP_ETHANE] = 2.0f;
    // This has to come first, because ApplyFixedComponents scales by the sum left in unNormSum,
    // here 98.
    SumRawConcentrations(r);
    ApplyFixedComponents(run, s, r);
    // In a calibration run the measured components are scaled to the full 100, so methane becomes
    // 96 x 100 / 98 = 97.96. Helium and argon come on top, which makes the total 101. An analysis
    // would scale to 100 minus the fixed values instead.
    EXPECT_FLOAT_EQ(r.conc[COMP_METHANE], 96.0f * 100.0f / 98.0f);
    EXPECT_EQ(r.conc[COMP_HELIUM], 0.5f);
    EXPECT_EQ(r.conc[COMP_ARGON], 0.5f);
    EXPECT_EQ(r.conc[COMP_OXYGEN], 0.0f);
    float sum = 0.0f;
    for (float c : r.conc)
        sum += c;
    EXPECT_NEAR(sum, 101.0f, 1e-4f);
}

TEST(Composition, ZeroSumLeavesTheRawConcentrations)
{
    FakeStatusSink status;
    const RunContext run{RUN_KIND_MEASURING, status};
    AnalysisResult r;
    r.rawConc[COMP_METHANE] = 5.0f;
    // The two values cancel out to a sum of 0, by which nothing can be scaled. The raw values are
    // then passed on unchanged, the negative one included.
    r.rawConc[COMP_ETHANE] = -5.0f;
    SumRawConcentrations(r);
    ASSERT_EQ(r.unNormSum, 0.0f);
    ApplyFixedComponents(run, IsoSettings(), r);
    EXPECT_EQ(r.conc, r.rawConc);
}

TEST(Composition, MethaneByDifferenceTakesTheRestOfTheOthers)
{
    AnalysisResult r;
    r.rawConc[COMP_METHANE] = 50.0f; // the measured methane plays no part
    r.rawConc[COMP_ETHANE] = 3.0f;
    r.rawConc[COMP_NITROGEN] = 2.0f;
    // Methane becomes 100 - 3 - 2 = 95, and the measured 50 is overwritten.
    MethaneByDifference(r);
    EXPECT_EQ(r.rawConc[COMP_METHANE], 95.0f);
    EXPECT_EQ(r.rawConc[COMP_ETHANE], 3.0f);
}

TEST(Composition, ViscosityCorrection)
{
    struct Case {
        const char* name;
        std::uint32_t kind;
        float vpufferCoefficient; // Viscosity_0
        float expectedMethaneArea;
    };
    const float area = 600000.0f;
    const Case cases[] = {
        {"zero coefficients, analysis", RUN_KIND_MEASURING, 0.0f, area},
        {"constant correction, analysis", RUN_KIND_MEASURING, 1000.0f, area + 1000.0f},
        {"constant correction, averaged calibration run", RUN_KIND_REGULAR_AVERAGED, 1000.0f,
         area + 1000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStatusSink status;
        const RunContext run{c.kind, status};
        CalculationSettings s = IsoSettings();
        s.ViscosityMode = 1;
        s.Viscosity[0] = c.vpufferCoefficient;
        CalculationValues values;
        values.RF[COMP_METHANE] = 0.9f;
        AnalysisResult r;
        r.area[COMP_METHANE] = area;
        r.area[COMP_ETHANE] = 50000.0f;
        // The viscosity correction needs raw concentrations to estimate the gas viscosity, so
        // polynomial and response factors run first. It then corrects the methane area and
        // evaluates methane again.
        ApplyMultilevelCalibration(s, r);
        ApplyResponseFactors(values, r);
        ApplyViscosityCorrection(run, s, values, r);

        EXPECT_EQ(values.VPuffer, c.vpufferCoefficient);
        EXPECT_GT(values.EPuffer, 1.0e4f); // 1 / viscosity of a methane-rich gas, about 9e4
        EXPECT_LT(values.EPuffer, 1.0e5f);
        EXPECT_EQ(r.area[COMP_METHANE], c.expectedMethaneArea);
        // Methane is the polynomial of its corrected area (times RF outside calibrations), not
        // 100 minus the others.
        const float poly = static_cast<float>(0.0001345f * static_cast<double>(r.area[1]));
        const bool learns = IsAveragedOrLastCalibrationRun(c.kind);
        EXPECT_EQ(r.rawConc[COMP_METHANE], learns ? poly : poly * 0.9f);
    }
}

TEST(Composition, ViscosityCorrectionOfAGasWithoutViscosityStaysFinite)
{
    FakeStatusSink status;
    const RunContext run{RUN_KIND_MEASURING, status};
    CalculationSettings s = IsoSettings();
    s.ViscosityMode = 1;
    // The constant term of 5 would show up in VPuffer if the polynomial were still evaluated.
    // Without a viscosity there is no reciprocal, so both values are expected to be 0.
    s.Viscosity = {5.0f, 1.0f, 0.0f, 0.0f};
    CalculationValues values;
    AnalysisResult r;
    r.rawConc[COMP_ARGON] = 100.0f; // methane by difference is 0, argon has no viscosity
    ApplyViscosityCorrection(run, s, values, r);
    EXPECT_EQ(values.EPuffer, 0.0f);
    EXPECT_EQ(values.VPuffer, 0.0f);
    EXPECT_TRUE(std::isfinite(r.rawConc[COMP_METHANE]));
}

TEST(Composition, ViscosityOffClearsItsValues)
{
    FakeStatusSink status;
    const RunContext run{RUN_KIND_NONE, status};
    CalculationValues values;
    // Values of an earlier run are put in first, so the zeros below prove that a switched-off
    // correction resets them. The methane area must stay as it was.
    values.VPuffer = 3.0f;
    values.EPuffer = 4.0f;
    AnalysisResult r;
    r.area[COMP_METHANE] = 1000.0f;
    ApplyViscosityCorrection(run, IsoSettings(), values, r);
    EXPECT_EQ(values.VPuffer, 0.0f);
    EXPECT_EQ(values.EPuffer, 0.0f);
    EXPECT_EQ(r.area[COMP_METHANE], 1000.0f);
}

TEST(Composition, PolynomialByHorner)
{
    // The arguments are x, the degree and the coefficients from the constant upwards: 1 + 2x2 +
    // 3x4 + 4x8 = 49. Coefficients above the degree are ignored, so degree 1 gives 1 + 4 = 5.
    EXPECT_EQ(EvaluatePolynomial(2.0, 3, 1.0, 2.0, 3.0, 4.0), 49.0);
    EXPECT_EQ(EvaluatePolynomial(2.0, 1, 1.0, 2.0, 3.0, 4.0), 5.0);
    EXPECT_EQ(EvaluatePolynomial(2.0, 0, 1.0, 2.0, 3.0, 4.0), 1.0);
}

TEST(Composition, NormalisedFractions)
{
    AnalysisResult r = CompositionRecord(NaturalGas());
    // Raising methane by 100 doubles the total, so the fractions are 190 / 200 = 0.95 and 5 / 200
    // = 0.025.
    r.conc[COMP_METHANE] = 190.0f; // sums to 200
    std::array<float, COMPONENT_COUNT> x{};
    NormaliseConcentrations(r, x);
    EXPECT_EQ(x[COMP_METHANE], 0.95f);
    EXPECT_EQ(x[COMP_ETHANE], 0.025f);

    r.conc.fill(0.0f);
    // A sum below 0 is treated like an empty composition. Plain division would turn -1 / -1 into a
    // fraction of 1 for ethane.
    r.conc[COMP_ETHANE] = -1.0f;
    NormaliseConcentrations(r, x);
    EXPECT_EQ(x, (std::array<float, COMPONENT_COUNT>{}));
}

} // namespace
