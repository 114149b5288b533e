/*
 * Composes device printouts from fixed figures and compares them byte for byte with golden files,
 * then checks the fault line, the unit conversion and the time text on their own. The fixture puts
 * station data, language and approval into global variables, and the labels or header fields
 * handed to the printer are taken from that state. Labels and Header therefore write what they
 * depend on before they take the result. Each golden case is a lambda that runs only when its turn
 * comes, because composing one changes the shared language setting.
 */
#include "results/print/Printouts.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// The golden files are UTF-8 in the source tree; the printer's bytes are Windows-1252.
std::string GoldenBytes(const std::string& name)
{
    const std::string path = (SourceDir() / "tests/results/print/printouts" / name).string();
    // iconv exits with an error when the file is missing or a character has no CP1252 counterpart;
    // the pclose check below turns that into a test failure.
    const std::string command = "iconv -f UTF-8 -t CP1252 '" + path + "'";
    std::string bytes;
    FILE* pipe = ::popen(command.c_str(), "r");
    // An empty result is enough here, since the caller asserts that the golden text is not empty.
    if (pipe == nullptr)
        return bytes;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        bytes.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return bytes;
}

// Where two texts first differ, with a little context, for a readable failure.
std::string FirstDifference(const std::string& got, const std::string& want)
{
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    // With i = 50 the excerpt starts at 30 and shows 20 matching bytes before the difference. If
    // one text is a prefix of the other, i is the shorter length, so substr still gets a valid
    // start.
    const std::size_t from = i > 20 ? i - 20 : 0;
    return "at byte " + std::to_string(i) + ": got \"" + got.substr(from, 40) + "\", want \"" +
           want.substr(from, 40) + "\"";
}

constexpr const char* TIME = "10:15:00 05.03.2026";

float F32(double x)
{
    return static_cast<float>(x);
}

PrintedFigures Figures(double ho)
{
    PrintedFigures f;
    // Zeros stay in the list so that components without a share are covered too. The array takes
    // its size from COMPONENT_COUNT, so a count below 20 would not compile.
    const double conc[COMPONENT_COUNT] = {0.812, 93.456, 1.234, 3.210, 0.567, 0.089, 0.101,
                                          0.002, 0.023,  0.019, 0.045, 0.0,   0.0,   0.0,
                                          0.0,   0.004,  0.015, 0.0,   0.001, 0.0};
    for (int k = 0; k < COMPONENT_COUNT; ++k)
        f.conc[k] = F32(conc[k]);
    f.Ho = F32(ho);
    f.Hu = F32(36.2);
    f.Rhon = F32(0.8);
    f.DV = F32(0.62);
    f.Wo = F32(50.9);
    f.Wu = F32(45.9);
    f.unNormSum = F32(99.87);
    // The fault line test relies on this value: it expects the figures of the long block to end
    // with 80.50.
    f.Mz = F32(80.5);
    return f;
}

CalExtRecord Calibration()
{
    CalExtRecord r;
    const PrintedFigures f = Figures(40.123);
    for (int k = 0; k < COMPONENT_COUNT; ++k) {
        r.Conc[k] = f.conc[k];
        // For k = 5 the factors are 1.05 and 1.055 and the times 80 and 79.75, so swapped columns
        // would show.
        r.RFZ[k] = F32(1.0 + 0.01 * k);
        r.RF[k] = F32(1.0 + 0.011 * k);
        r.RTZ[k] = F32(30.0 + 10 * k);
        r.RT[k] = F32(30.0 + 10 * k - 0.25);
    }
    // The first two rows: a 1 % and a 0.5 % deviation, and a component never calibrated.
    r.RFZ[0] = 1.0f;
    r.RF[0] = F32(0.99);
    r.RTZ[0] = 20.0f;
    r.RT[0] = F32(20.1);
    // A zero reference gives no base for a percentage, which is the case this row puts to the
    // printer.
    r.RFZ[1] = 0.0f;
    r.RF[1] = F32(1.2345);
    r.RTZ[1] = 0.0f;
    r.RT[1] = F32(55.5);
    return r;
}

enum class Marker { Off, On };
enum class Lang { German, English };

class PrintoutsTest : public ::testing::Test {
protected:
    PrintoutsTest()
    {
        // The variables are global, so the reset comes first; placed later it would wipe the
        // values set below.
        ResetAllVarsToDefault();
        SetText(Var::Messort, "Zürich Nord");
        SetI32(Var::CpSerialNumber, 123456);
        SetText(Var::DeviceType, "PGC 9000 §2");
        SetU16(Var::UnitHs, 1);
        // 2026-03-05 10:15:00 local time.
        SetTime(Var::CurrentLocalTime, 1772705700);
    }

    static PrintoutLabels Labels(Lang lang, Marker marker)
    {
        // The three variables are written on each call, so a case does not inherit the language or
        // approval left by the one before.
        SetU16(Var::Language, lang == Lang::German ? 0 : 1);
        // Gas-analysis approval: the components and the unnormalised sum are relevant.
        SetU16(Var::ApprovedFor, marker == Marker::On ? 1 : 0);
        SetU16(Var::GasAnalyzerTyp, 0);
        return CurrentPrintoutLabels();
    }
    static PageHeaderFields Header(Lang lang)
    {
        SetU16(Var::Language, lang == Lang::German ? 0 : 1);
        return CurrentPageHeader();
    }

    // As a member it is constructed before the constructor body sets the variables.
    TempDevice m_device;
};

} // namespace

TEST_F(PrintoutsTest, EveryPrintoutMatchesItsGoldenFileByteForByte)
{
    using L = Lang;
    using M = Marker;
    // Declared ahead of the table because lambdas capture them by reference and run later, in the
    // loop.
    const std::vector<std::uint32_t> came = {17, 102, 203};
    const std::vector<std::uint32_t> went = {5};
    const CalExtRecord cal = Calibration();
    struct Case {
        const char* file;
        std::function<std::string()> compose;
    };
    const Case cases[] = {
        {"header_de.txt", [] { return PrintHeader(Header(L::German), 1); }},
        {"header_en_page0.txt", [] { return PrintHeader(Header(L::English), 0); }},
        {"long_T_de_plain.txt",
         [] {
             return PrintAnalysis(Labels(L::German, M::Off), 'T', TIME, 1, Figures(40.123), {});
         }},
        {"long_F_en_marked.txt",
         [&] {
             return PrintAnalysis(Labels(L::English, M::On), 'F', TIME, 5, Figures(40.123), came);
         }},
        // A value wider than its field is printed whole and shifts the rest of the line.
        {"long_Q_de_marked_wide.txt",
         [&] {
             // As a float this is 123456.7890625, so the rounding to float does not disturb the
             // first two decimals.
             return PrintAnalysis(Labels(L::German, M::On), 'Q', TIME, 2, Figures(123456.789),
                                  went);
         }},
        {"short_en_marked.txt",
         [] { return PrintAnalysisShort(Labels(L::English, M::On), TIME, 3, Figures(40.123)); }},
        {"short_de_plain.txt",
         [] { return PrintAnalysisShort(Labels(L::German, M::Off), TIME, 7, Figures(40.123)); }},
        {"hour_de.txt",
         [] {
             return PrintHourValues(Labels(L::German, M::Off), 'A', TIME, 1, {12, 12},
                                    Figures(40.123), {});
         }},
        {"day_en_F.txt",
         [] {
             const std::uint32_t codes[] = {44};
             return PrintDayValues(Labels(L::English, M::Off), 'F', TIME, 2, {3, 24},
                                   Figures(40.123), codes);
         }},
        {"month_s4_de.txt",
         [] {
             return PrintMonthValues(Labels(L::German, M::Off), 'A', TIME, 4, {700, 744},
                                     Figures(40.123), {});
         }},
        {"month_s4_en.txt",
         [] {
             const std::uint32_t codes[] = {0, 335};
             return PrintMonthValues(Labels(L::English, M::On), 'Q', TIME, 4, {1, 1},
                                     Figures(40.123), codes);
         }},
        {"month_s3_en.txt",
         [] {
             return PrintMonthValues(Labels(L::English, M::Off), 'A', TIME, 3, {1, 1},
                                     Figures(40.123), {});
         }},
        {"cal_regular_de.txt",
         [&] { return PrintCalibration(Labels(L::German, M::Off), TIME, cal); }},
        {"cal_basic_en_marked.txt",
         [&] { return PrintBasicCalibration(Labels(L::English, M::On), TIME, cal); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string want = GoldenBytes(c.file);
        // Stops the whole test, not just this case: an empty golden text would otherwise match an
        // empty printout.
        ASSERT_FALSE(want.empty());
        const std::string got = c.compose();
        // Compared as a bool so that a failure shows the short excerpt and not both full texts;
        // the remaining cases still run.
        EXPECT_TRUE(got == want) << FirstDifference(got, want);
    }
}

TEST_F(PrintoutsTest, FaultLineListsTheGivenCodesOnlyForLettersFAndQ)
{
    const PrintoutLabels labels = Labels(Lang::German, Marker::Off);
    const std::uint32_t codes[] = {3, 224};
    struct Case {
        char letter;
        const char* line;
    };
    // Each code is followed by a comma and a space, the last one too. Other letters give an empty
    // string, without even a line break.
    const Case cases[] = {{'F', "    Fehler: 3, 224, \r\n"},
                          {'Q', "    Fehler: 3, 224, \r\n"},
                          {'A', ""},
                          {'T', ""},
                          {'t', ""},
                          {'C', ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        EXPECT_EQ(PrintStatusChanges(labels, c.letter, codes), c.line);
        // The long block ends with exactly that line.
        const std::string block = PrintAnalysis(labels, c.letter, TIME, 1, Figures(1.0), codes);
        // For letters without a fault line the tail is just the end of the last figure line, which
        // proves that nothing follows it.
        const std::string tail = "80.50   \r\n" + std::string(c.line);
        EXPECT_EQ(block.substr(block.size() - tail.size()), tail);
    }
}

TEST_F(PrintoutsTest, AnalysisPrintsEnergyValuesInTheShownUnitAndItsRunsTime)
{
    AnalysisResult run;
    // Raw and normalised shares differ on purpose, so picking the wrong one fails the check on
    // 97.5 below.
    run.rawConc[COMP_METHANE] = 97.5f;
    run.conc[COMP_METHANE] = 99.0f; // normalised: not what the block prints
    run.Ho = 36.0f;
    run.Hu = 32.4f;
    run.Wo = 46.8f;
    run.Wu = 43.2f;
    run.Rhon = 0.75f;
    run.Mz = 90.0f;
    // kWh/m3: the record holds MJ/m3, the header announces the selected unit.
    const PrintedFigures shown = AnalysisFigures(run, 3.6f);
    // 36.0 / 3.6 = 10, and the other three energy values are divided the same way. Rhon is no
    // energy value and must come through unchanged.
    EXPECT_FLOAT_EQ(shown.Ho, 10.0f);
    EXPECT_FLOAT_EQ(shown.Hu, 9.0f);
    EXPECT_FLOAT_EQ(shown.Wo, 13.0f);
    EXPECT_FLOAT_EQ(shown.Wu, 12.0f);
    EXPECT_FLOAT_EQ(shown.Rhon, 0.75f);
    EXPECT_FLOAT_EQ(shown.conc[COMP_METHANE], 97.5f);
    // Without a factor the values stay as they are.
    EXPECT_FLOAT_EQ(AnalysisFigures(run, 0.0f).Ho, 36.0f);
    // The number is local wall-clock time: it lies 36900 s into its day, which is 10:15:00 with no
    // time zone shift.
    EXPECT_EQ(PrintTimeText(1772705700), TIME);
}
