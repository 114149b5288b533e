/*
 * Plays synthetic calibration series through CalculateGasProperties and checks the averaged areas,
 * the learnt factors and times, the status codes and the counters of failed series. CalibrationRig
 * holds the job, settings, values and record, and successive Run calls on one rig form a series
 * because all of them persist between calls. Areas computes peak areas back from the set
 * concentrations, so a scale of 1 stands for a perfect analysis. MeanAreas and TotalArea give the
 * expected results with the same float and double steps, since many checks compare exactly.
 */
#include "analysis/calc/Calibration.h"

#include "analysis/calc/CCalculationJob.h"
#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/CalculationValues.h"
#include "analysis/calc/RunContext.h"
#include "analysis/calc/RunKind.h"
#include "core/status/StatusNames.h"
#include "tests/analysis/calc/CalculationFixtures.h"
#include "tests/analysis/calc/FakeStatusSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A calibration gas whose set values sum to 100, and the areas the default polynomial turns into
// exactly those concentrations (times scale).
const ComponentFloats CAL_GAS{3.9953f, 88.9028f, 1.4972f, 4.0047f, 1.0f, 0.2f,
                              0.2f,    0.05f,    0.05f,   0.05f,   0.05f};

// The order of the members matters: job is built from a reference to status, so status has to be
// declared, and thereby constructed, before it. A fresh rig starts a fresh history; several cases
// in one loop therefore create their own.
struct CalibrationRig {
    FakeStatusSink status;
    CCalculationJob job{status};
    CalculationSettings settings;
    CalculationValues values;
    AnalysisResult record;

    // Certified Ho and Rhon of 0 keep those comparisons out of the way. Retention times rise by 10
    // per component index, so ethane, index 3, starts at 40.
    CalibrationRig()
    {
        settings = IsoSettings();
        settings.CalGasSetValue = CAL_GAS;
        settings.CalGasHoSetValue = 0.0f;
        settings.CalGasRhonSetValue = 0.0f;
        for (int n = 0; n < COMPONENT_COUNT; ++n)
            record.rt[n] = 10.0f * static_cast<float>(n + 1);
    }

    // Inverts the linear polynomial: area = set value / B x scale. Methane with B 0.0001345 gives
    // 88.9028 / 0.0001345, about 660987, at scale 1. A component whose B is 0 keeps area 0, as the
    // division would otherwise yield infinity or NaN. The inverse holds only while the other
    // coefficients are 0.
    ComponentFloats Areas(float scale) const
    {
        ComponentFloats areas{};
        for (int n = 0; n < COMPONENT_COUNT; ++n) {
            if (settings.MultiLevel_B[n] != 0.0f)
                areas[n] = CAL_GAS[n] / settings.MultiLevel_B[n] * scale;
        }
        return areas;
    }

    void Run(std::uint32_t kind, const ComponentFloats& areas,
             std::uint32_t stream = STREAM_CALIBRATION_GAS)
    {
        job.SetKind(kind);
        record.stream = stream;
        // The areas are set anew for each run because the calculation writes into the record:
        // after the last run of a series, record.area holds the mean and no longer the input.
        record.area = areas;
        CalculateGasProperties(job, settings, values, record);
    }
    void Run(std::uint32_t kind, float scale) { Run(kind, Areas(scale)); }
};

// The mean the series must produce, computed the way the series does: sums in double, the
// division in float.
ComponentFloats MeanAreas(const std::vector<ComponentFloats>& runs)
{
    ComponentFloats mean{};
    for (int n = 0; n < COMPONENT_COUNT; ++n) {
        double sum = 0.0;
        for (const ComponentFloats& run : runs)
            sum += run[n];
        // The sum is narrowed to float before the division. Dividing in double could round the
        // last bit differently, and the tests compare these means with EXPECT_EQ.
        mean[n] = static_cast<float>(sum) / static_cast<float>(runs.size());
    }
    return mean;
}

std::int32_t TotalArea(const ComponentFloats& areas)
{
    double sum = 0.0;
    for (float a : areas)
        sum += a;
    return ClampAreaSum(sum);
}

TEST(Calibration, BasicSeriesTakesTheReferenceValues)
{
    CalibrationRig rig;
    // The start run must not count. Its sevenfold areas are missing from the expected mean, which
    // is built from the scales 1.0, 1.02 and 0.98 alone.
    rig.Run(RUN_KIND_BASIC_START, 7.0f);
    rig.Run(RUN_KIND_BASIC_AVERAGED, 1.0f);
    rig.Run(RUN_KIND_BASIC_AVERAGED, 1.02f);
    // Only the last run sees 31; the earlier ones had 40. The expected RT of 31 shows that
    // retention times come from the latest run, since a mean would be 37.
    rig.record.rt[COMP_ETHANE] = 31.0f;
    rig.Run(RUN_KIND_BASIC_LAST, 0.98f);

    const ComponentFloats mean = MeanAreas({rig.Areas(1.0f), rig.Areas(1.02f), rig.Areas(0.98f)});
    EXPECT_EQ(rig.record.area, mean);
    EXPECT_EQ(rig.record.calRunCount, 0u);
    EXPECT_EQ(rig.values.BCalSumArea, TotalArea(mean));
    EXPECT_EQ(rig.values.CalSumArea, rig.values.BCalSumArea);
    EXPECT_EQ(rig.values.CalSumDeviation, 0.0f);
    EXPECT_EQ(rig.values.RTZ, rig.values.RT);
    EXPECT_EQ(rig.values.RT[COMP_ETHANE], 31.0f);
    EXPECT_EQ(rig.values.RFZ, rig.values.RF);
    EXPECT_EQ(rig.values.DELTA_RT, ComponentFloats{});
    EXPECT_EQ(rig.values.DELTA_RF, ComponentFloats{});
    // Applying the learnt factors makes every calibration-gas component read its set value.
    for (int n = 0; n < COMPONENT_COUNT; ++n)
        EXPECT_NEAR(rig.record.rawConc[n], CAL_GAS[n], 1e-4f) << n;
    EXPECT_FALSE(rig.status.IsActive(Status::CalTotalArea));
    EXPECT_EQ(rig.values.CalState, 1);
    EXPECT_EQ(rig.values.FirstCalibrationEF, 1);
    EXPECT_EQ(rig.values.CalCycleErrCounter, 0);
}

TEST(Calibration, RegularSeriesComparesItsMeanAreaWithTheBasicOne)
{
    struct Case {
        const char* name;
        float scale;
        bool code103;
    };
    const Case cases[] = {{"10 % more area", 1.1f, false}, {"40 % more area", 1.4f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationRig rig;
        rig.values.BCalSumArea = TotalArea(rig.Areas(1.0f));
        rig.Run(RUN_KIND_REGULAR_START, 3.0f);
        // The three scales 0.99, 1.0 and 1.01 average to c.scale, so the deviation from the basic
        // area comes out near 10 % or 40 %. The threefold areas of the start run would push both
        // cases far higher if they were counted.
        rig.Run(RUN_KIND_REGULAR_AVERAGED, c.scale * 0.99f);
        rig.Run(RUN_KIND_REGULAR_AVERAGED, c.scale);
        rig.Run(RUN_KIND_REGULAR_LAST, c.scale * 1.01f);

        const ComponentFloats mean =
            MeanAreas({rig.Areas(c.scale * 0.99f), rig.Areas(c.scale), rig.Areas(c.scale * 1.01f)});
        EXPECT_EQ(rig.record.area, mean);
        EXPECT_EQ(rig.values.CalSumArea, TotalArea(mean));
        // The deviation is recomputed in float, step by step, because the comparison is exact. The
        // basic area is the reference: 1.4 times the area gives (1.4 - 1) / 1 x 100 = 40.
        const float basic = static_cast<float>(rig.values.BCalSumArea);
        EXPECT_EQ(rig.values.CalSumDeviation,
                  (static_cast<float>(rig.values.CalSumArea) - basic) / basic * 100.0f);
        EXPECT_EQ(rig.status.IsActive(Status::CalTotalArea), c.code103);
        // A failed series counts up; the run-state machine repeats or stops on that count.
        EXPECT_EQ(rig.values.CalState, c.code103 ? 0 : 1);
        EXPECT_EQ(rig.values.CalCycleErrCounter, c.code103 ? 1 : 0);
        EXPECT_EQ(rig.values.FirstCalibrationEF, c.code103 ? 0 : 1);
    }
}

TEST(Calibration, SmallerAreaThanTheBasicOneGivesANegativeDeviation)
{
    CalibrationRig rig;
    rig.values.BCalSumArea = 2000000;
    rig.values.CalSumArea = 0;
    rig.record.area[COMP_METHANE] = 1500000.0f;
    // Called directly, without a series. Methane is the only area, so the sum is 1500000 and the
    // deviation (1500000 - 2000000) / 2000000 x 100 = -25, which is still inside the band.
    CheckCalibrationTotalArea(RunContext{RUN_KIND_REGULAR_LAST, rig.status}, rig.settings,
                              rig.values, rig.record);
    EXPECT_EQ(rig.values.CalSumArea, 1500000);
    EXPECT_EQ(rig.values.CalSumDeviation, -25.0f);
    EXPECT_FALSE(rig.status.IsActive(Status::CalTotalArea));
}

TEST(Calibration, ASeriesBrokenOffNeverLeaksItsAreasIntoTheNext)
{
    CalibrationRig rig;
    rig.Run(RUN_KIND_REGULAR_AVERAGED, 10.0f); // the series ends here, e.g. by a lost link
    rig.Run(RUN_KIND_NONE, 1.0f);
    rig.Run(RUN_KIND_MEASURING, rig.Areas(1.0f), 0);
    // The next series begins without a start run, as it does with CalStartCount 1.
    rig.Run(RUN_KIND_REGULAR_AVERAGED, 1.0f);
    rig.Run(RUN_KIND_REGULAR_LAST, 1.0f);
    // Had the abandoned run at scale 10 stayed in the sums, the mean would be (10 + 1 + 1) / 3 = 4
    // times the normal areas instead of 1.
    EXPECT_EQ(rig.record.area, MeanAreas({rig.Areas(1.0f), rig.Areas(1.0f)}));

    // A regular series directly after the abandoned runs of a basic one starts afresh as well.
    rig.Run(RUN_KIND_BASIC_AVERAGED, 10.0f);
    rig.Run(RUN_KIND_REGULAR_AVERAGED, 1.0f);
    rig.Run(RUN_KIND_REGULAR_LAST, 1.0f);
    EXPECT_EQ(rig.record.area, MeanAreas({rig.Areas(1.0f), rig.Areas(1.0f)}));
}

TEST(Calibration, ResponseFactorBand)
{
    struct Case {
        const char* name;
        float rfDev;
        float areaScale; // raw = scale x set value, so RF = 1 / scale
        bool code101;
    };
    const Case cases[] = {
        {"RF 0.83 inside 30 %", 30.0f, 1.2f, false},
        {"RF 0.5 outside 30 %", 30.0f, 2.0f, true},
        {"RF 2 outside 30 %", 30.0f, 0.5f, true},
        {"check switched off", 100.0f, 10.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationRig rig;
        rig.settings.CalGasRFDev = c.rfDev;
        // The code is preset to the opposite of the expected state. A case that expects it set
        // starts clear and the other way round, so leaving the status untouched fails in both
        // directions.
        rig.status.SetStatus(Status::CalResponseFactor, !c.code101, 5);
        // A last run on its own is a complete series of one. Scale 2 doubles the raw values and
        // gives RF 0.5, which is 50 % away from the reference factor 1.0; scale 1.2 gives 0.833,
        // about 17 % away.
        rig.Run(RUN_KIND_REGULAR_LAST, c.areaScale);
        EXPECT_NEAR(rig.values.RF[COMP_METHANE], 1.0f / c.areaScale, 1e-5f);
        EXPECT_EQ(rig.values.RFZ[COMP_METHANE], 1.0f);
        EXPECT_EQ(rig.status.IsActive(Status::CalResponseFactor), c.code101);
    }
}

TEST(Calibration, ResponseFactorsOfSpecialComponents)
{
    CalibrationRig rig;
    rig.settings.RFNeopentane = 1;
    ComponentFloats areas = rig.Areas(1.0f);
    areas[COMP_N_BUTANE] *= 0.8f;
    // With RFNeopentane 1, neo-pentane takes over the factor of n-butane. Its own area would give
    // 1 / 1.3 = 0.77, clearly different from the 1 / 0.8 = 1.25 expected for both.
    areas[COMP_NEO_PENTANE] *= 1.3f;
    areas[COMP_ISO_PENTANE] = 0.0f; // its peak is missing
    rig.Run(RUN_KIND_REGULAR_AVERAGED, areas);

    EXPECT_NEAR(rig.values.RF[COMP_N_BUTANE], 1.25f, 1e-5f);
    EXPECT_EQ(rig.values.RF[COMP_NEO_PENTANE], rig.values.RF[COMP_N_BUTANE]);
    // A missing peak yields factor 0 instead of a division by a raw value of 0.
    EXPECT_EQ(rig.values.RF[COMP_ISO_PENTANE], 0.0f);
    EXPECT_EQ(rig.values.RF[COMP_HELIUM], 1.0f); // not in the calibration gas
    EXPECT_NEAR(rig.values.DELTA_RF[COMP_N_BUTANE], 25.0f, 1e-3f);

    // Until the next calibration the missing component reads 0 in every analysis.
    rig.Run(RUN_KIND_MEASURING, rig.Areas(1.0f), 0);
    EXPECT_EQ(rig.record.rawConc[COMP_ISO_PENTANE], 0.0f);
}

TEST(Calibration, RetentionTimeBand)
{
    struct Case {
        const char* name;
        int component;
        float rt;
        bool code100;
    };
    // RTZ of every component is 100 s, RTDev 30 %.
    const Case cases[] = {
        {"inside", COMP_ETHANE, 129.0f, false},
        {"above", COMP_ETHANE, 131.0f, true},
        {"below", COMP_METHANE, 69.0f, true},
        {"C6+ is not checked", COMP_C6_PLUS, 300.0f, false},
        {"a missing peak is not checked", COMP_PROPANE, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationRig rig;
        rig.values.RTZ.fill(100.0f);
        rig.record.rt.fill(100.0f);
        rig.record.rt[c.component] = c.rt;
        rig.Run(RUN_KIND_REGULAR_AVERAGED, 1.0f);
        EXPECT_EQ(rig.status.IsActive(Status::CalRetentionTime), c.code100);
        EXPECT_EQ(rig.values.RT[c.component], c.rt);
        EXPECT_EQ(rig.values.RTZ[c.component], 100.0f);
        // The difference is stored as an absolute value, also where no check takes place: C6+ at
        // 300 records 200 and the missing propane peak records 100, both without raising the code.
        EXPECT_NEAR(rig.values.DELTA_RT[c.component], std::fabs(100.0f - c.rt), 1e-3f);
    }
}

// Converting a double outside the range of int32 is undefined in C++, so the limits must be
// applied before the cast. NaN fails ordinary comparisons and needs a defined result of its own,
// here 0. Fractions are cut off, not rounded: 123.9 gives 123.
TEST(Calibration, TotalAreaIsClampedIntoTheCounter)
{
    struct Case {
        double value;
        std::int32_t expected;
    };
    // The counters are signed: anything past 2147483647 would read negative.
    const Case cases[] = {
        {123.9, 123},
        {0.0, 0},
        {-5.0, 0},
        {2147483647.0, 2147483647},
        {2147483648.0, 2147483647},
        {4294967295.0, 2147483647},
        {1.0e12, 2147483647},
        {std::numeric_limits<double>::infinity(), 2147483647},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClampAreaSum(c.value), c.expected) << c.value;

    CalibrationRig rig;
    // A single component at 3.0e9 already exceeds the counter. A basic series is compared with
    // itself, so the deviation stays 0 even when the total is clamped.
    rig.record.area.fill(3.0e9f);
    CheckCalibrationTotalArea(RunContext{RUN_KIND_BASIC_LAST, rig.status}, rig.settings, rig.values,
                              rig.record);
    EXPECT_EQ(rig.values.BCalSumArea, 2147483647);
    EXPECT_EQ(rig.values.CalSumDeviation, 0.0f);
}

} // namespace
