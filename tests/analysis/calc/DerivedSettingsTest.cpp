/*
 * Checks the lookups that turn selector numbers into reference conditions, unit factors and test
 * gas compositions, and the band for the sum of a calibration gas. The functions keep no state
 * between the calls made here, so one table can drive several of them with the same choice.
 * Numbers outside a lookup's range have to give a defined result: the first entry for the
 * conditions, an empty composition for the test gases.
 */
#include "analysis/calc/DerivedSettings.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(DerivedSettings, ReferenceConditionsFollowTheirChoices)
{
    struct Case {
        std::uint16_t choice;
        float pnBar, pnPsi;
        float tbC, tbF;
        float tnK, tnC, tnF;
        float factorHs;
    };
    // Choice 2 of the base pressure is 14.73 psi; TbSelect has five choices, TnSelect four,
    // UnitHs four; anything else falls back to the first entry's values.
    const Case cases[] = {
        {0, 1.01325f, 14.696f, 0.0f, 32.0f, 273.15f, 0.0f, 32.0f, 1.0f},
        {1, 1.01325f, 14.696f, 15.0f, 59.0f, 288.15f, 15.0f, 59.0f, 3.6f},
        {2, 1.0156f, 14.73f, 15.56f, 60.0f, 288.71f, 15.56f, 60.0f, 0.0041868f},
        {3, 1.01325f, 14.696f, 20.0f, 68.0f, 293.15f, 20.0f, 68.0f, 0.03725895f},
        {4, 1.01325f, 14.696f, 25.0f, 77.0f, 273.15f, 0.0f, 32.0f, 1.0f},
        {7, 1.01325f, 14.696f, 0.0f, 32.0f, 273.15f, 0.0f, 32.0f, 1.0f},
        {65535, 1.01325f, 14.696f, 0.0f, 32.0f, 273.15f, 0.0f, 32.0f, 1.0f},
    };
    // Each row feeds one number to lookups of different length. Choice 4 is valid for the
    // combustion temperature and gives 25 °C, while the reference temperature and the unit factor
    // already fall back to 273.15 K and 1.0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        EXPECT_EQ(BasePressureFor(c.choice).PnBAR, c.pnBar);
        EXPECT_EQ(BasePressureFor(c.choice).PnPSI, c.pnPsi);
        EXPECT_EQ(CombustionTemperatureFor(c.choice).TbC, c.tbC);
        EXPECT_EQ(CombustionTemperatureFor(c.choice).TbF, c.tbF);
        EXPECT_EQ(ReferenceTemperatureFor(c.choice).TnK, c.tnK);
        EXPECT_EQ(ReferenceTemperatureFor(c.choice).TnC, c.tnC);
        EXPECT_EQ(ReferenceTemperatureFor(c.choice).TnF, c.tnF);
        EXPECT_EQ(FactorHsFor(c.choice), c.factorHs);
    }
}

TEST(DerivedSettings, TestGasCompositionsSumTo100AndOthersAreEmpty)
{
    for (std::uint16_t setSim : {1, 2, 3}) {
        SCOPED_TRACE(setSim);
        const float sum = SumCalGasValues(TestGasComposition(setSim));
        EXPECT_NEAR(sum, 100.0f, 1e-4f);
    }
    // In this composition the hexane share of 0.3 sits in n-hexane, and C6+ must stay 0 so that it
    // is not counted twice.
    const ComponentFloats gpa = TestGasComposition(2);
    EXPECT_EQ(gpa[COMP_N_HEXANE], 0.3f);
    EXPECT_EQ(gpa[COMP_C6_PLUS], 0.0f);
    EXPECT_EQ(gpa[COMP_HELIUM], 0.03f);
    EXPECT_EQ(gpa[COMP_NEO_PENTANE], 0.0f);
    EXPECT_EQ(TestGasComposition(3)[COMP_NITROGEN], 15.974f);
    for (std::uint16_t setSim : {0, 4, 1000})
        EXPECT_EQ(TestGasComposition(setSim), ComponentFloats{}) << setSim;
}

TEST(DerivedSettings, CalibrationGasSumBand)
{
    struct Case {
        const char* name;
        float methane;
        bool inBand;
    };
    const Case cases[] = {
        {"exactly 100", 88.9028f, true},
        {"100.0004", 88.9032f, true},
        {"100.001", 88.9038f, false},
        {"99.999", 88.9018f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The components other than methane add up to 11.0972, so methane at 88.9028 makes exactly
        // 100. An excess of 0.0004 is accepted and one of 0.001 is not.
        ComponentFloats set{3.9953f, c.methane, 1.4972f, 4.0047f, 1.0f, 0.2f,
                            0.2f,    0.05f,     0.05f,   0.05f,   0.05f};
        EXPECT_EQ(CalGasSumInBand(SumCalGasValues(set)), c.inBand);
    }
}

} // namespace
