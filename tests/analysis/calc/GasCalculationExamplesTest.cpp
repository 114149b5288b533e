/*
 * Reproduces worked examples of the gas calculation from a table. Each entry pairs a function that
 * runs one calculation with the figures expected from it, and the single test at the end runs them
 * all. The functions return an Observed map from name to number, which the helpers fill from the
 * record, the values and the status codes; a code appears under a key such as "code 20" with 1 or
 * 0. A new example therefore only needs a table entry whose expected names match the keys its
 * function fills in.
 */
#include "analysis/calc/CCalculationJob.h"
#include "analysis/calc/CalculationSettings.h"
#include "analysis/calc/CalculationValues.h"
#include "analysis/calc/Calibration.h"
#include "analysis/calc/Composition.h"
#include "analysis/calc/GasProperties.h"
#include "analysis/calc/MethaneNumber.h"
#include "analysis/calc/ResultLimits.h"
#include "analysis/calc/RunContext.h"
#include "analysis/calc/RunKind.h"
#include "core/status/StatusNames.h"
#include "tests/analysis/calc/CalculationFixtures.h"
#include "tests/analysis/calc/FakeStatusSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Every numeric example of the gas-quality calculation, reproduced to the printed digits: the
// observed value is rounded to as many decimals as the expected text shows and compared as text.
// Two reference figures of pure methane after GPA 2172 cannot be reached by the formulas they
// illustrate with a float result: Zdry = 1 - 0.0116^2 x 14.696 = 0.99802250624 exactly, but the
// float that holds Zn, however precisely it is computed, is 0.99802249670 (printed 0.998022);
// Ho = 1010 x 0.03725895 = 37.6315395 prints 37.632 even in exact arithmetic. Those two are held
// to one unit of their last digit.

namespace {

using Observed = std::map<std::string, double>;

// The number of decimals in printed sets the precision of the comparison, so trailing zeros
// matter: "100.0000" is checked to four decimals and "0" only to whole numbers.
struct Expect {
    const char* what;
    const char* printed;
    // Set where the reference figure itself is off by one in its last digit (see the row).
    bool lastDigitSlack = false;
};

struct Example {
    const char* name;
    std::function<Observed()> run;
    std::vector<Expect> expect;
};

// Counts the characters after the dot: "39.831" gives 3, and a text without a dot gives 0.
int Decimals(const char* printed)
{
    const char* dot = std::strchr(printed, '.');
    return dot ? static_cast<int>(std::strlen(dot + 1)) : 0;
}

std::string Printed(double value, const char* like)
{
    char text[64];
    // Rounds to the decimals of the expected text instead of cutting off. A negative zero would
    // print as "-0" and so differ from "0".
    std::snprintf(text, sizeof text, "%.*f", Decimals(like), value);
    return text;
}

void AddProperties(Observed& o, const AnalysisResult& r)
{
    o["Zn"] = r.Zn;
    o["Ho"] = r.Ho;
    o["Hu"] = r.Hu;
    o["Wo"] = r.Wo;
    o["Wu"] = r.Wu;
    o["Rhon"] = r.Rhon;
    o["DV"] = r.DV;
    o["Mz"] = r.Mz;
}

void AddCodes(Observed& o, const FakeStatusSink& status, std::initializer_list<int> codes)
{
    for (int code : codes)
        o["code " + std::to_string(code)] = status.IsActive(code) ? 1 : 0;
}

Observed Properties(const CalculationSettings& settings, AnalysisResult record,
                    std::initializer_list<int> codes = {})
{
    FakeStatusSink status;
    // The record is passed by value, so the calculation fills a local copy and the caller's
    // example composition stays as it was.
    CalculateGasQuality(status, settings, record);
    Observed o;
    AddProperties(o, record);
    // The molar volume is not part of the record. It is worked out from the Zn just calculated,
    // which is why this comes after CalculateGasQuality.
    o["V"] = MolarVolumeIso6976(record.Zn, settings.TnK, settings.PnBAR);
    AddCodes(o, status, codes);
    return o;
}

Observed MethaneNumber(float h, float rho, float x, std::uint16_t firstCalibrationEF)
{
    FakeStatusSink status;
    CalculationSettings settings = IsoSettings();
    // The methane number is calculated only with this mode on; with mode 0 the result would be 0.
    settings.MzMode = 1;
    settings.FirstCalibrationEF = firstCalibrationEF;
    status.SetStatus(Status::MzInputValues, true, 0); // so that a clear shows
    Observed o;
    o["Mz"] = CalculateMethaneNumber(status, settings, h, rho, x, 0);
    AddCodes(o, status, {Status::MzInputValues});
    return o;
}

// CheckResultLimits on a record with the given properties, in a run of the given kind.
Observed Limits(const CalculationSettings& settings, std::uint32_t kind, AnalysisResult record)
{
    FakeStatusSink status;
    const RunContext run{kind, status};
    // The check returns its results in two places: substituted properties go into the record, and
    // the deviations from the calibration gas go into these values. Both are copied into the map
    // afterwards.
    CalculationValues values;
    CheckResultLimits(run, settings, values, record);
    Observed o;
    AddProperties(o, record);
    o["HoCalDelta"] = values.HoCalDelta;
    o["Co2CalDelta"] = values.Co2CalDelta;
    AddCodes(o, status, {105, 107, 123, 124, 126, 127});
    return o;
}

// The table is a local static, built on the first call and then handed out by reference. Building
// it runs no calculation; the lambdas execute when the test calls run.
const std::vector<Example>& Examples()
{
    static const std::vector<Example> examples = {
        {"pure methane after ISO 6976 at 0 °C, 25 °C, 1.01325 bar",
         [] { return Properties(IsoSettings(0, 4, 0), PureMethane(), {20}); },
         {{"Zn", "0.997599"},
          {"V", "22.3603"},
          {"Ho", "39.831"},
          {"Hu", "35.894"},
          {"Rhon", "0.71748"},
          {"DV", "0.55493"},
          {"Wo", "53.469"},
          {"Wu", "48.184"},
          {"code 20", "0"}}},
        {"pure methane after GPA 2172 at 60 °F, 14.696 psi, all modes 0",
         [] {
             CalculationSettings s = GpaSettings(2, 2, 1);
             s.MzMode = 1;
             return Properties(s, PureMethane(), {21});
         },
         {{"Zn", "0.998023", true},
          {"Ho", "37.631", true},
          {"Hu", "33.883"},
          {"DV", "0.55392"},
          {"Rhon", "0.67743"},
          {"Wo", "50.562"},
          {"Mz", "0"},
          {"code 21", "0"}}},
        {"ISO at 20 °C uses the 20 °C summation factors and air compressibility 0.99963",
         [] { return Properties(IsoSettings(3, 4, 0), PureMethane()); },
         {{"Zn", "0.998099"}, {"DV", "0.55477"}}},
        {"ISO with a base pressure in psi raises code 20 and zeroes the results",
         [] {
             // Choice 2 of the base pressure is 14.73 psi, which the ISO method does not accept.
             // Mz is switched on here so that its 0 comes from the rejected conditions and not
             // from the mode.
             CalculationSettings s = IsoSettings(0, 4, 2);
             s.MzMode = 1;
             return Properties(s, PureMethane(), {20});
         },
         {{"code 20", "1"},
          {"Zn", "0"},
          {"Ho", "0"},
          {"Hu", "0"},
          {"Mz", "0"},
          {"DV", "0"},
          {"Rhon", "0"},
          {"Wo", "0"},
          {"Wu", "0"}}},
        {"GPA with 25 °C combustion raises code 21 and zeroes the results",
         [] { return Properties(GpaSettings(2, 4, 1), PureMethane(), {21}); },
         {{"code 21", "1"},
          {"Zn", "0"},
          {"Ho", "0"},
          {"Hu", "0"},
          {"Mz", "0"},
          {"DV", "0"},
          {"Rhon", "0"},
          {"Wo", "0"},
          {"Wu", "0"}}},
        {"GPAHoMode 2 (real, dry) with GPAZMode 1 reports the dry compressibility",
         [] {
             CalculationSettings s = GpaSettings();
             s.GPAHoMode = 2;
             s.GPAZMode = 1;
             return Properties(s, PureMethane());
         },
         {{"Zn", "0.998023", true}}},
        {"a composition summing to 0 (ISO)",
         [] {
             // Without any component there is no heating value or density, yet Zn is 1 and not 0.
             // The methane number is still calculated from these zero results and gives 528.722, a
             // number without physical meaning.
             CalculationSettings s = IsoSettings();
             s.MzMode = 1;
             return Properties(s, CompositionRecord({}));
         },
         {{"Zn", "1.000000"},
          {"Ho", "0"},
          {"Hu", "0"},
          {"Rhon", "0"},
          {"DV", "0"},
          {"Wo", "0"},
          {"Wu", "0"},
          {"Mz", "528.722"}}},
        {"methane number at H 40, rho 0.8, x 0.02",
         [] { return MethaneNumber(40.0f, 0.8f, 0.02f, 1); },
         {{"Mz", "84.406"}, {"code 220", "0"}}},
        {"methane number of pure methane (ISO results)",
         [] { return MethaneNumber(39.831f, 0.71748f, 0.0f, 1); },
         {{"Mz", "98.157"}}},
        {"methane number at H 46 before the first error-free calibration",
         [] { return MethaneNumber(46.0f, 0.8f, 0.02f, 0); },
         {{"Mz", "70.641"}, {"code 220", "0"}}},
        {"MzMode 0: methane number 0, codes 125 and 220 cleared",
         [] {
             FakeStatusSink status;
             // Both codes are raised beforehand, so a 0 at the end means that the run cleared
             // them.
             status.SetStatus(Status::AnaMzLimit, true, 0);
             status.SetStatus(Status::MzInputValues, true, 0);
             CCalculationJob job(status);
             job.SetKind(RUN_KIND_MEASURING);
             CalculationSettings settings = IsoSettings();
             settings.MzMode = 0;
             CalculationValues values;
             AnalysisResult record;
             record.area[COMP_METHANE] = 743494.4f; // about 100 mol% with the default B
             CalculateGasProperties(job, settings, values, record);
             Observed o;
             AddProperties(o, record);
             AddCodes(o, status, {125, 220});
             return o;
         },
         {{"Mz", "0"}, {"code 125", "0"}, {"code 220", "0"}}},
        {"kWh/m3 limits 10..12: Ho 39.6 MJ/m3 is inside",
         [] {
             // The limits are in the selected unit while Ho is in MJ/m3. With factor 3.6 the band
             // of 10 to 12 becomes 36 to 43.2, so 39.6 lies inside.
             CalculationSettings s = Derived(IsoSettings(), 1);
             s.HoMinValue = 10.0f;
             s.HoMaxValue = 12.0f;
             s.HoSetValue = 11.5f;
             AnalysisResult r;
             r.Ho = 39.6f;
             return Limits(s, RUN_KIND_MEASURING, r);
         },
         {{"Ho", "39.6"}, {"code 123", "0"}}},
        {"kWh/m3 limits 10..12: Ho 43.5 MJ/m3 becomes HoSetValue x 3.6",
         [] {
             CalculationSettings s = Derived(IsoSettings(), 1);
             s.HoMinValue = 10.0f;
             s.HoMaxValue = 12.0f;
             s.HoSetValue = 11.5f;
             AnalysisResult r;
             // Just above the converted upper limit of 43.2. The substitute is converted as well:
             // 11.5 x 3.6 = 41.4.
             r.Ho = 43.5f;
             return Limits(s, RUN_KIND_MEASURING, r);
         },
         {{"Ho", "41.4"}, {"code 123", "1"}}},
        {"values on their limits are inside: Ho and Rhon on the lower, Wo and DV on the upper",
         [] {
             CalculationSettings s = IsoSettings();
             // The set values differ from the limits used below. A comparison that excluded the
             // limit would put 45 in place of the 20 expected for Ho.
             s.HoSetValue = 45.0f;
             s.WoSetValue = 50.0f;
             s.RhonSetValue = 0.8f;
             s.DVSetValue = 0.6f;
             AnalysisResult r;
             r.Ho = s.HoMinValue;
             r.Wo = s.WoMaxValue;
             r.Rhon = s.RhonMinValue;
             r.DV = s.DVMaxValue;
             return Limits(s, RUN_KIND_MEASURING, r);
         },
         {{"Ho", "20"},
          {"Wo", "55"},
          {"Rhon", "0.7"},
          {"DV", "10"},
          {"code 123", "0"},
          {"code 124", "0"},
          {"code 126", "0"},
          {"code 127", "0"}}},
        {"GPA measuring run with MzMode on: Mz 0 fails its limits and is substituted",
         [] {
             FakeStatusSink status;
             CCalculationJob job(status);
             job.SetKind(RUN_KIND_MEASURING);
             CalculationSettings settings = GpaSettings();
             // The GPA calculation gives a methane number of 0 even with the mode on. The limit
             // check sees that 0, raises code 125 and puts the set value of 75 in its place.
             settings.MzMode = 1;
             settings.MzSetValue = 75.0f;
             CalculationValues values;
             AnalysisResult record;
             record.area[COMP_METHANE] = 743494.4f;
             CalculateGasProperties(job, settings, values, record);
             Observed o;
             AddProperties(o, record);
             AddCodes(o, status, {125});
             return o;
         },
         {{"Mz", "75"}, {"code 125", "1"}}},
        {"calibration gas without a certified Ho",
         [] {
             CalculationSettings s = IsoSettings();
             s.CalGasHoSetValue = 0.0f;
             AnalysisResult r;
             // With a certified value of 0 there is nothing to compare with, so the deviation must
             // be 0 and not the full 30.
             r.Ho = 30.0f;
             return Limits(s, RUN_KIND_REGULAR_LAST, r);
         },
         {{"HoCalDelta", "0"}, {"code 105", "0"}}},
        {"calibration run with 1.70 mol% carbon dioxide",
         [] {
             AnalysisResult r;
             // The expected deviation of 0.2028 is 1.70 - 1.4972, in mol%.
             r.conc[COMP_CARBON_DIOXIDE] = 1.70f;
             return Limits(IsoSettings(), RUN_KIND_REGULAR_LAST, r);
         },
         {{"Co2CalDelta", "0.2028"}, {"code 107", "1"}}},
        {"default coefficients: rawConc = B x area x RF",
         [] {
             CalculationSettings s = IsoSettings();
             CalculationValues values;
             // Only methane gets a factor of its own: 1.0e6 x 0.0001345 x 0.9 = 121.05. Ethane
             // shows the default factor of 1 with 2.0e5 x 0.0000699 = 13.98.
             values.RF[COMP_METHANE] = 0.9f;
             AnalysisResult r;
             r.area[COMP_METHANE] = 1.0e6f;
             r.area[COMP_ETHANE] = 2.0e5f;
             ApplyMultilevelCalibration(s, r);
             ApplyResponseFactors(values, r);
             return Observed{{"methane", r.rawConc[COMP_METHANE]},
                             {"ethane", r.rawConc[COMP_ETHANE]}};
         },
         {{"methane", "121.05"}, {"ethane", "13.98"}}},
        {"a full cubic: rawConc = A + B a + C a^2 + D a^3",
         [] {
             // a = 600000: 0.1 + 80.7 + 0.36 + 0.216 = 81.376 (81.160 without the cubic term).
             CalculationSettings s = IsoSettings();
             s.MultiLevel_A[COMP_METHANE] = 0.1f;
             s.MultiLevel_C[COMP_METHANE] = 1.0e-12f;
             s.MultiLevel_D[COMP_METHANE] = 1.0e-18f;
             AnalysisResult r;
             r.area[COMP_METHANE] = 600000.0f;
             // Response factors are left out here, so the polynomial result is compared on its
             // own.
             ApplyMultilevelCalibration(s, r);
             return Observed{{"methane", r.rawConc[COMP_METHANE]}};
         },
         {{"methane", "81.376"}}},
        {"fixed components: raw sum 98, fixed values summing to 1",
         [] {
             FakeStatusSink status;
             const RunContext run{RUN_KIND_MEASURING, status};
             CalculationSettings s = IsoSettings();
             s.FixedCompMode = 1;
             s.FixedCompHe = 0.4f;
             s.FixedCompO2 = 0.3f;
             s.FixedCompH2 = 0.2f;
             s.FixedCompAr = 0.1f;
             AnalysisResult r;
             r.rawConc[COMP_METHANE] = 90.0f;
             r.rawConc[COMP_ETHANE] = 8.0f;
             // Sets the sum of 98 that the next call scales by.
             SumRawConcentrations(r);
             // In an analysis the fixed values take their share out of the 100. The measured part
             // is scaled to 99, so methane becomes 90 x 99 / 98 = 90.9184 and the total stays at
             // 100.
             ApplyFixedComponents(run, s, r);
             double sum = 0.0;
             for (float c : r.conc)
                 sum += c;
             return Observed{
                 {"methane", r.conc[COMP_METHANE]}, {"helium", r.conc[COMP_HELIUM]}, {"sum", sum}};
         },
         {{"methane", "90.9184"}, {"helium", "0.4"}, {"sum", "100.0000"}}},
        {"a concentration 0.00005 above its upper limit is inside, 0.0002 above is out",
         [] {
             Observed o;
             for (float above : {0.00005f, 0.0002f}) {
                 // Each excess gets its own sink; otherwise a code raised by one pass could be
                 // read in the other.
                 FakeStatusSink status;
                 const RunContext run{RUN_KIND_MEASURING, status};
                 CalculationSettings s = IsoSettings();
                 s.CompMaxValue[COMP_ETHANE] = 5.0f;
                 s.ConcErrMax[COMP_ETHANE] = 5.0f;
                 // Mode 2 reports a violation without substituting, so the concentration stays at
                 // the value under test for both limits.
                 s.CompSetMode = 2;
                 AnalysisResult r;
                 r.conc[COMP_ETHANE] = 5.0f + above;
                 CheckConcentrationLimits(run, s, r);
                 // The two passes write to different keys, so that the results of the first are
                 // not overwritten by the second.
                 const std::string key = above < 0.0001f ? "+0.00005" : "+0.0002";
                 o["range " + key] = status.IsActive(Status::ComponentRange + COMP_ETHANE) ? 1 : 0;
                 o["error " + key] = status.IsActive(Status::AnaConcentration) ? 1 : 0;
             }
             return o;
         },
         {{"range +0.00005", "0"},
          {"error +0.00005", "0"},
          {"range +0.0002", "1"},
          {"error +0.0002", "1"}}},
        {"no basic calibration yet: deviation 100 and code 103",
         [] {
             FakeStatusSink status;
             const RunContext run{RUN_KIND_REGULAR_LAST, status};
             // The default values hold no basic area. Dividing by it would not give a usable
             // deviation, so 100 is reported and code 103 raised.
             CalculationValues values;
             AnalysisResult r;
             r.area[COMP_METHANE] = 500000.0f;
             CheckCalibrationTotalArea(run, IsoSettings(), values, r);
             Observed o{{"CalSumDeviation", values.CalSumDeviation}};
             AddCodes(o, status, {103});
             return o;
         },
         {{"CalSumDeviation", "100.0"}, {"code 103", "1"}}},
        {"test gas in BTU/ft3 publishes Ho / 0.03725895",
         [] {
             FakeStatusSink status;
             CCalculationJob job(status);
             // Unit choice 3 gives the factor 0.03725895 per BTU/ft3. Pure methane at 39.831 MJ/m3
             // is then published as 39.831 / 0.03725895 = 1069.03.
             CalculationSettings s = Derived(IsoSettings(), 3);
             s.Concentration_SIM[COMP_METHANE] = 100.0f;
             const TestGasResults t = CalculateTestGas(job, s);
             return Observed{{"FactorHs", s.FactorHs}, {"Ho_SIM", t.Ho_SIM}};
         },
         {{"FactorHs", "0.03725895"}, {"Ho_SIM", "1069.03"}}},
    };
    return examples;
}

TEST(GasCalculationExamples, ReproduceEveryPrintedDigit)
{
    for (const Example& example : Examples()) {
        SCOPED_TRACE(example.name);
        const Observed observed = example.run();
        for (const Expect& e : example.expect) {
            const auto it = observed.find(e.what);
            // Has to be an ASSERT: a name missing from the map gives the end iterator, and reading
            // through it would be undefined. The whole test stops there, so later examples do not
            // run.
            ASSERT_NE(it, observed.end()) << e.what;
            if (e.lastDigitSlack) {
                // One unit of the last printed digit: "37.631" has three decimals and allows
                // 0.001, which covers a result of 37.6315.
                const double unit = std::pow(10.0, -static_cast<double>(Decimals(e.printed)));
                EXPECT_LE(std::fabs(it->second - std::stod(e.printed)), unit)
                    << e.what << " = " << it->second;
            } else {
                // Printed returns a std::string, so this compares the characters and not two
                // pointers.
                EXPECT_EQ(Printed(it->second, e.printed), e.printed)
                    << e.what << " = " << it->second;
            }
        }
    }
}

} // namespace
