/*
 * Checks the gas quality calculation against figures worked out again in double precision from
 * pure methane or a two-component mixture. The ISO expectations take their coefficients from
 * ISO6976_TABLE, the GPA ones from literals in the test. Most cases go through a helper that
 * returns only the result record, while the test of the condition codes keeps its own status sink,
 * so it can also see which codes were raised and for which stream.
 */
#include "analysis/calc/GasProperties.h"

#include "analysis/calc/GasTables.h"
#include "core/status/StatusNames.h"
#include "tests/analysis/calc/CalculationFixtures.h"
#include "tests/analysis/calc/FakeStatusSink.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Takes the record by value, so the caller's composition stays unchanged, and drops the status
// changes with the local sink.
AnalysisResult Calculated(const CalculationSettings& s, AnalysisResult r = PureMethane())
{
    FakeStatusSink status;
    CalculateGasQuality(status, s, r);
    return r;
}

TEST(GasProperties, IsoColumnsFollowTheTemperatures)
{
    struct Case {
        std::uint16_t tnSelect;
        std::uint16_t tbSelect;
        int meteringColumn; // -1: none
        // With -1 the expected calorific value is 0, as for TbSelect 9, while Zn and DV are still
        // checked.
        int combustionColumn;
        double airZ;
    };
    const Case cases[] = {
        {0, 4, 0, 4, 0.99941}, {1, 0, 1, 0, 0.99958}, {3, 1, 2, 1, 0.99963},
        {0, 2, 0, 2, 0.99941}, {0, 3, 0, 3, 0.99941}, {1, 9, 1, -1, 0.99958},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TnSelect " << c.tnSelect << " TbSelect " << c.tbSelect);
        const AnalysisResult r = Calculated(IsoSettings(c.tnSelect, c.tbSelect, 0));
        const Iso6976Row& methane = ISO6976_TABLE[COMP_METHANE];
        // The metering column is used as an index without a check, so each row needs one of 0 or
        // more.
        const double b = methane.sqrtB[c.meteringColumn];
        const double z = 1.0 - b * b;
        const double tnK = ReferenceTemperatureFor(c.tnSelect).TnK;
        // Real molar volume z·R·T/p with the pressure in bar; dividing the molar calorific value
        // by it gives the value per volume.
        const double v = z * 0.0831451 * tnK / 1.01325;
        const double hs = c.combustionColumn < 0 ? 0.0 : methane.superior[c.combustionColumn];
        EXPECT_NEAR(r.Zn, z, 1e-6);
        EXPECT_NEAR(r.Ho, hs / v, 1e-4);
        EXPECT_NEAR(r.DV, methane.molarMass / 28.9626 * c.airZ / z, 1e-6);
    }
}

TEST(GasProperties, GpaModesSelectTheirVariant)
{
    // Independent double-precision evaluation for pure methane at 14.696 psi.
    const double p = 14.696;
    // Water's mole fraction in saturated gas, 0.25636 / 14.696 = 0.01744, which leaves 0.98256 for
    // methane.
    const double xw = 0.25636 / p;
    const double s = 1.0 - xw;
    const double b = 0.0116;
    const double zDry = 1.0 - b * b * p;
    const double bSat = s * b + xw * 0.0623;
    const double zSat = 1.0 - bSat * bSat * p;
    const double gIdSat = 0.55392 * s + xw * 0.62202;
    // The index is the mode: 0 ideal dry, 1 ideal saturated, 2 real dry, 3 real saturated.
    const double gross[4] = {1010.0, 1010.0 * s, 1010.0 / zDry, 1010.0 * s / zSat};
    const double density[4] = {0.55392, gIdSat, 0.55392 * 0.9996 / zDry, gIdSat * 0.9996 / zSat};
    const double z[4] = {zDry, zDry, zDry, zSat};
    const double btu = 0.03725895;
    const double zAir = 1.0 - 0.005 * 0.005 * p;
    const double airDensity = 28.9625 * 1.01325 / (zAir * 0.08314471 * 288.71);

    for (std::uint16_t mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        CalculationSettings settings = GpaSettings();
        settings.GPAHoMode = mode;
        settings.GPAGMode = mode;
        settings.GPAWoMode = mode;
        const AnalysisResult r = Calculated(settings);
        // The tolerance is relative: in mode 0, 1010 Btu becomes about 37.63, so 0.00075 is
        // allowed.
        EXPECT_NEAR(r.Ho, gross[mode] * btu, 2e-5 * gross[mode] * btu);
        EXPECT_NEAR(r.DV, density[mode], 1e-6);
        EXPECT_NEAR(r.Wo, gross[mode] / std::sqrt(density[mode]) * btu, 1e-3);
        EXPECT_NEAR(r.Zn, z[mode], 1e-6);
        EXPECT_NEAR(r.Rhon, density[mode] * airDensity, 1e-5);

        // The Wobbe index follows its own mode only.
        settings.GPAWoMode = 0;
        EXPECT_NEAR(Calculated(settings).Wo, 1010.0 / std::sqrt(0.55392) * btu, 1e-3);
    }
    CalculationSettings saturated = GpaSettings();
    saturated.GPAZMode = 1;
    EXPECT_NEAR(Calculated(saturated).Zn, zSat, 1e-6);
}

TEST(GasProperties, GpaIgnoresNeoPentaneInDensity)
{
    ComponentFloats conc{};
    conc[COMP_METHANE] = 90.0f;
    conc[COMP_NEO_PENTANE] = 10.0f;
    const AnalysisResult r = Calculated(GpaSettings(), CompositionRecord(conc));
    // The 10 % neo-pentane adds nothing and the rest is not rescaled to 100 %, giving 0.49853; the
    // calorific value below still counts it.
    EXPECT_NEAR(r.DV, 0.9 * 0.55392, 1e-6);
    EXPECT_NEAR(r.Ho, (0.9 * 1010.0 + 0.1 * 3985.0) * 0.03725895, 1e-3);
}

TEST(GasProperties, ConditionCodes)
{
    struct Case {
        const char* name;
        CalculationSettings settings;
        bool code20;
        bool code21;
    };
    const Case cases[] = {
        {"ISO at 60 °F", IsoSettings(2, 4, 0), true, false},
        {"ISO at 14.696 psi", IsoSettings(0, 4, 1), true, false},
        {"ISO at 15 °C, 15 °C", IsoSettings(1, 1, 0), false, false},
        {"GPA at 60 °F, 14.73 psi", GpaSettings(2, 2, 2), false, false},
        {"GPA in bar", GpaSettings(2, 2, 0), false, true},
        {"GPA at 15 °C", GpaSettings(1, 2, 1), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStatusSink status;
        AnalysisResult r = PureMethane();
        CalculateGasQuality(status, c.settings, r);
        EXPECT_EQ(status.IsActive(Status::IsoConditions), c.code20);
        EXPECT_EQ(status.IsActive(Status::GpaConditions), c.code21);
        // Compares two truths, so Ho must be exactly zero when a code is expected and nonzero
        // otherwise.
        EXPECT_EQ(r.Ho == 0.0f, c.code20 || c.code21);
        for (const FakeStatusSink::Change& change : status.Changes()) {
            // Other codes may be reported too; just these two must carry stream -1.
            if (change.code == Status::IsoConditions || change.code == Status::GpaConditions) {
                EXPECT_EQ(change.stream, -1);
            }
        }
    }
}

} // namespace
