#include "analysis/calc/MethaneNumber.h"

#include "core/status/StatusNames.h"
#include "tests/analysis/calc/CalculationFixtures.h"
#include "tests/analysis/calc/FakeStatusSink.h"

#include <gtest/gtest.h>

namespace {

TEST(MethaneNumber, FittedRangeJudgement)
{
    struct Case {
        const char* name;
        float h, rho, x;
        bool hint;
    };
    // H and the lower bound of x are judged in float, rho and the upper bound of x in double,
    // so a float on the density's lower bound or on x's upper bound lies just outside.
    const Case cases[] = {
        {"inside", 40.0f, 0.8f, 0.02f, false},
        {"H on its bounds", 30.0f, 0.8f, 0.02f, false},
        {"H upper bound", 45.0f, 0.8f, 0.02f, false},
        {"H above", 45.001f, 0.8f, 0.02f, true},
        {"rho 0.7 as float is below 0.7", 40.0f, 0.7f, 0.02f, true},
        {"rho 0.9 as float is inside", 40.0f, 0.9f, 0.02f, false},
        {"rho above", 40.0f, 0.91f, 0.02f, true},
        {"x 0", 40.0f, 0.8f, 0.0f, false},
        {"x negative", 40.0f, 0.8f, -0.001f, true},
        {"x 0.05 as float is above 0.05", 40.0f, 0.8f, 0.05f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStatusSink status;
        CalculationSettings s = IsoSettings();
        s.MzMode = 1;
        s.FirstCalibrationEF = 1;
        CalculateMethaneNumber(status, s, c.h, c.rho, c.x, 2);
        EXPECT_EQ(status.IsActive(Status::MzInputValues), c.hint);
        ASSERT_EQ(status.Changes().size(), 1u);
        EXPECT_EQ(status.Changes()[0].stream, 2);

        // No hint before the first error-free calibration, whatever the inputs.
        s.FirstCalibrationEF = 0;
        CalculateMethaneNumber(status, s, c.h, c.rho, c.x, 2);
        EXPECT_FALSE(status.IsActive(Status::MzInputValues));
    }
}

} // namespace
