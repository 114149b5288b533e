#include "analysis/calc/CCalculationJob.h"

#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/CalculationValues.h"
#include "analysis/calc/DerivedSettings.h"
#include "analysis/calc/RunKind.h"
#include "core/status/StatusNames.h"
#include "tests/analysis/calc/CalculationFixtures.h"
#include "tests/analysis/calc/FakeStatusSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// Areas that give about 100 mol% methane with the default calibration polynomial.
AnalysisResult MethaneRun(std::uint32_t stream)
{
    AnalysisResult r;
    r.stream = stream;
    r.area[COMP_METHANE] = 743494.4f;
    return r;
}

TEST(CCalculationJob, TestGasCompositionsGiveTheirProperties)
{
    // Reference values computed independently in double precision; the float calculation must
    // agree to one unit of their last digit.
    struct Case {
        const char* name;
        std::uint16_t setSim;
        bool gpa;
        double zn, ho, hu, rhon, dv, wo, wu, mz;
    };
    const Case cases[] = {
        {"SetSim 1, ISO", 1, false, 0.99725, 41.0756, 37.0877, 0.78192, 0.60477, 52.8188, 47.6907,
         81.899},
        {"SetSim 2, ISO", 2, false, 0.99608, 46.5974, 42.2413, 0.90690, 0.70143, 55.6376, 50.4364,
         74.247},
        {"SetSim 3, ISO", 3, false, 0.99742, 33.2356, 30.0261, 0.93171, 0.72062, 39.1517, 35.3709,
         88.126},
        {"SetSim 2, GPA", 2, true, 0.99678, 43.9551, 39.8134, 0.85497, 0.69909, 52.5704, 47.6170,
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStatusSink status;
        CCalculationJob job(status);
        CalculationSettings s = c.gpa ? GpaSettings() : IsoSettings();
        s.MzMode = 1;
        s.Concentration_SIM = TestGasComposition(c.setSim);
        const TestGasResults t = CalculateTestGas(job, s);
        EXPECT_NEAR(t.Zn_SIM, c.zn, 1e-5);
        EXPECT_NEAR(t.Ho_SIM, c.ho, 1e-4);
        EXPECT_NEAR(t.Hu_SIM, c.hu, 1e-4);
        EXPECT_NEAR(t.Rhon_SIM, c.rhon, 1e-5);
        EXPECT_NEAR(t.DV_SIM, c.dv, 1e-5);
        EXPECT_NEAR(t.Wo_SIM, c.wo, 1e-4);
        EXPECT_NEAR(t.Wu_SIM, c.wu, 1e-4);
        EXPECT_NEAR(t.Mz_SIM, c.mz, 1e-3);
        EXPECT_NEAR(t.UnNormSum_SIM, 100.0, 1e-4);
    }
}

TEST(CCalculationJob, TestGasPublishesInTheUnitOfUnitHsAndChecksNoLimits)
{
    FakeStatusSink status;
    CCalculationJob job(status);
    CalculationSettings s = Derived(IsoSettings(), 1); // kWh/m3
    s.MzMode = 1;
    s.FirstCalibrationEF = 1;
    s.HoMaxValue = 1.0f; // would fail any run
    s.Concentration_SIM = TestGasComposition(1);
    const TestGasResults kwh = CalculateTestGas(job, s);

    CalculationSettings mj = Derived(s, 0);
    const TestGasResults base = CalculateTestGas(job, mj);
    EXPECT_EQ(kwh.Ho_SIM, base.Ho_SIM / 3.6f);
    EXPECT_EQ(kwh.Wu_SIM, base.Wu_SIM / 3.6f);
    EXPECT_EQ(kwh.Rhon_SIM, base.Rhon_SIM);
    for (const FakeStatusSink::Change& change : status.Changes()) {
        EXPECT_TRUE(change.code == 20 || change.code == 220) << change.code;
        EXPECT_FALSE(change.on) << change.code;
    }

    // Inputs outside the methane-number fit raise the hint, without a stream.
    s.Concentration_SIM = TestGasComposition(3); // 6.4 % carbon dioxide
    CalculateTestGas(job, s);
    const auto changes = status.Changes();
    EXPECT_EQ(changes.back().code, 220);
    EXPECT_TRUE(changes.back().on);
    EXPECT_EQ(changes.back().stream, -1);
}

TEST(CCalculationJob, RunOfKindZeroOnlyCalculates)
{
    FakeStatusSink status;
    CCalculationJob job(status);
    CalculationSettings s = IsoSettings();
    s.MzMode = 1;
    s.HoMaxValue = 1.0f;
    s.UnNormSumDev = 0.0f;
    CalculationValues values;
    AnalysisResult r = MethaneRun(1);
    CalculateGasProperties(job, s, values, r);

    EXPECT_NEAR(r.conc[COMP_METHANE], 100.0f, 1e-4f);
    EXPECT_NEAR(r.Ho, 39.831f, 1e-3f);
    for (const FakeStatusSink::Change& change : status.Changes())
        EXPECT_TRUE(change.code == 20 || change.code == 21 || change.code == 220) << change.code;
    EXPECT_EQ(values.FirstAnalysis, 0);
    EXPECT_EQ(values.FirstReference, 0);
}

TEST(CCalculationJob, FirstFlagsAndSeriesJudgement)
{
    struct Case {
        const char* name;
        std::uint32_t kind;
        std::uint32_t stream;
        bool calibrationFault;
        std::uint16_t firstAnalysis, firstReference, calState, firstCalibrationEF, errCounter;
    };
    // values start with CalState 1, FirstCalibrationEF 1 and CalCycleErrCounter 1.
    const Case cases[] = {
        {"measuring run", RUN_KIND_MEASURING, 0, false, 1, 0, 1, 1, 1},
        {"flushing run sets no flag", RUN_KIND_FLUSHING, 0, false, 0, 0, 1, 1, 1},
        {"reference-gas run", RUN_KIND_REFERENCE, 4, false, 0, 1, 1, 1, 1},
        {"averaged run is not judged", RUN_KIND_REGULAR_AVERAGED, 5, true, 0, 0, 1, 1, 1},
        {"good last run", RUN_KIND_REGULAR_LAST, 5, false, 0, 0, 1, 1, 0},
        {"faulty last run", RUN_KIND_REGULAR_LAST, 5, true, 0, 0, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStatusSink status;
        CCalculationJob job(status);
        job.SetKind(c.kind);
        CalculationSettings s = IsoSettings();
        s.CalGasSetValue = {};
        s.CalGasHoSetValue = 0.0f;
        s.CalGasRhonSetValue = 0.0f;
        s.RTDev = 0.0f;
        CalculationValues values;
        values.CalState = 1;
        values.FirstCalibrationEF = 1;
        values.CalCycleErrCounter = 1;
        values.BCalSumArea = 743494; // the total area of the run: no deviation
        AnalysisResult r = MethaneRun(c.stream);
        if (c.calibrationFault) {
            // A retention time far from its reference makes the series erroneous.
            values.RTZ[COMP_METHANE] = 50.0f;
            r.rt[COMP_METHANE] = 80.0f;
        }
        CalculateGasProperties(job, s, values, r);
        EXPECT_EQ(status.IsAnyStatusActive(Status::FLAG_CALIBRATION), c.calibrationFault);
        EXPECT_EQ(values.FirstAnalysis, c.firstAnalysis);
        EXPECT_EQ(values.FirstReference, c.firstReference);
        EXPECT_EQ(values.CalState, c.calState);
        EXPECT_EQ(values.FirstCalibrationEF, c.firstCalibrationEF);
        EXPECT_EQ(values.CalCycleErrCounter, c.errCounter);
    }
}

TEST(CCalculationJob, ResultLimitsSubstituteInMeasuringRuns)
{
    FakeStatusSink status;
    CCalculationJob job(status);
    job.SetKind(RUN_KIND_MEASURING);
    CalculationSettings s = IsoSettings();
    s.MzMode = 1;
    s.WoMaxValue = 50.0f;
    s.WoSetValue = 49.0f;
    s.RhonMinValue = 0.75f;
    s.RhonSetValue = 0.8f;
    CalculationValues values;
    AnalysisResult r = MethaneRun(3);
    CalculateGasProperties(job, s, values, r);

    EXPECT_EQ(r.Wo, 49.0f);
    EXPECT_EQ(r.Rhon, 0.8f);
    EXPECT_NEAR(r.Ho, 39.831f, 1e-3f); // inside, kept
    EXPECT_NEAR(r.Wu, 48.184f, 1e-3f); // no limits of its own
    EXPECT_TRUE(status.IsActive(Status::AnaWsLimit));
    EXPECT_TRUE(status.IsActive(Status::AnaRhoLimit));
    EXPECT_FALSE(status.IsActive(Status::AnaHsLimit));
    EXPECT_FALSE(status.IsActive(Status::AnaMzLimit));
    EXPECT_FALSE(status.IsActive(Status::AnaDLimit));
    EXPECT_TRUE(status.IsAnyStatusActive(Status::FLAG_ANALYSIS));
}

TEST(CCalculationJob, CalibrationRunIsCheckedAgainstTheCertifiedValues)
{
    FakeStatusSink status;
    CCalculationJob job(status);
    job.SetKind(RUN_KIND_REGULAR_START);
    CalculationSettings s = Derived(IsoSettings(), 1);
    s.CalGasSetValue = {};
    s.CalGasHoSetValue = 39.831f / 3.6f; // pure methane, in kWh/m3
    s.CalGasRhonSetValue = 0.7;          // 2.5 % below the run's density
    CalculationValues values;
    AnalysisResult r = MethaneRun(5);
    CalculateGasProperties(job, s, values, r);

    EXPECT_NEAR(values.HoCalDelta, 0.0f, 1e-3f);
    EXPECT_NEAR(values.RhonCalDelta, 2.497f, 1e-3f);
    EXPECT_EQ(values.Co2CalDelta, 0.0f);
    EXPECT_FALSE(status.IsActive(Status::CalHsLimit));
    EXPECT_TRUE(status.IsActive(Status::CalRhoLimit));
    EXPECT_FALSE(status.IsActive(Status::CalCo2Limit));
}

TEST(CCalculationJob, TestGasAndRunsShareTheLock)
{
    FakeStatusSink status;
    CCalculationJob job(status);
    job.SetKind(RUN_KIND_MEASURING);
    CalculationSettings s = IsoSettings();
    s.MzMode = 1;
    s.Concentration_SIM = TestGasComposition(2);
    std::atomic<bool> stop{false};
    std::thread tester([&] {
        while (!stop.load()) {
            const TestGasResults t = CalculateTestGas(job, s);
            ASSERT_NEAR(t.Ho_SIM, 46.5974f, 1e-3f);
        }
    });
    CalculationValues values;
    for (int i = 0; i < 200; ++i) {
        AnalysisResult r = MethaneRun(0);
        CalculateGasProperties(job, s, values, r);
        ASSERT_NEAR(r.Ho, 39.831f, 1e-3f);
    }
    stop = true;
    tester.join();
}

} // namespace
