/*
 * Checks what the status page shows for given variables and statuses: texts, colours, gas pictures
 * and the separator line. A test writes variables or statuses, calls OnTimer to play the page's
 * tick, and reads the labels by their template ids. Texts in another language need UpdateTexts
 * instead. The fixture gives the three channels non-zero values before the page is initialised, so
 * a shown "0.00" can be told from a real reading.
 */
#include "ui/pages/CDlgStatus.h"

#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TemplateControl.h"
#include "ui/frame/Artwork.h"

#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

// The actual values of channels 1..3 (column temperature, injector temperature, pressure).
constexpr int ACTUAL_IDS[] = {1036, 1040, 1048, 1037, 1042, 1049, 1038, 1044, 1050};
// The set points in the same order as ACTUAL_IDS, three per channel: 1034, 1041 and 1046 belong to
// channel 2.
constexpr int SET_IDS[] = {1033, 1039, 1045, 1034, 1041, 1046, 1035, 1043, 1047};
// The state labels of channels 1 to 3, one each.
constexpr int STATE_IDS[] = {1025, 1026, 1027};

class StatusPage : public testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
        SetU16(Var::Language, 0);
        for (int ch = 0; ch < 3; ++ch) {
            SetU16(VarFamily::ColumnEnable[ch], 1);
            SetU16(VarFamily::ColumnState[ch], 0);
            // The temperatures differ by channel, so a label bound to the wrong one is noticed:
            // set points 80, 81 and 82, actual values 79.5, 80.5 and 81.5.
            SetF32(VarFamily::SetColumnTemp[ch], 80.0f + static_cast<float>(ch));
            SetF32(VarFamily::ColumnTemp[ch], 79.5f + static_cast<float>(ch));
            SetF32(VarFamily::InjectorTemp[ch], 60.25f);
            SetF32(VarFamily::ColumnPressure[ch], 1.5f);
            SetF32(VarFamily::SetInjectorTemp[ch], 60.0f);
            SetF32(VarFamily::SetColumnPressure[ch], 1.75f);
        }
        // The width matters to the separator test, which samples pixels up to x = 629.
        page.resize(640, 216);
        (void)page.OnInitDialog();
        page.show();
    }
    QLabel* Label(int id) { return TemplateControl<QLabel>(page, id); }
    // Reads the colour from the label's palette, not from painted pixels. QColor::name() gives
    // lower-case hex, hence toUpper() to match the expected strings.
    QString Background(int id)
    {
        return Label(id)->palette().color(QPalette::Window).name().toUpper();
    }
    QString TextColour(int id)
    {
        return Label(id)->palette().color(QPalette::WindowText).name().toUpper();
    }

    // Declared before the page because members are built in order and a widget needs the
    // application first.
    struct AppFirst {
        AppFirst() { QtTestApp(); }
    } app;
    CDlgStatus page;
};

TEST_F(StatusPage, AnalyserTimeoutShowsOfflineAndZeroActualValues)
{
    page.OnTimer();
    auto formatted = [](VarF32Id id) { return QString::number(GetF32(id), 'f', 2); };
    EXPECT_EQ(Label(1036)->text(), formatted(VarFamily::ColumnTemp[0]));
    // Guards the checks below: if the label already showed "0.00", the switch to offline would go
    // unnoticed.
    EXPECT_NE(Label(1036)->text(), QStringLiteral("0.00"));
    // Either code alone must be enough. Each is withdrawn at the end of its pass, so the second is
    // not helped by the first.
    for (int code : {Status::AnalyzerTimeout, Status::AnalyzerTimeoutWarning}) {
        SCOPED_TRACE(code);
        SetStatus(code, true, -1);
        page.OnTimer();
        for (int id : STATE_IDS)
            EXPECT_EQ(Label(id)->text(), QStringLiteral("OFFLINE")) << id;
        for (int id : ACTUAL_IDS)
            EXPECT_EQ(Label(id)->text(), QStringLiteral("0.00")) << id;
        // Set points do not come from the analyser and stay: 1035 still shows channel 3's 82.00.
        for (int id : SET_IDS)
            EXPECT_NE(Label(id)->text(), QStringLiteral("0.00")) << id;
        EXPECT_EQ(Label(1035)->text(), formatted(VarFamily::SetColumnTemp[2]));
        // Gone is not active: the real values come back at the next tick.
        SetStatus(code, false, -1);
        page.OnTimer();
        EXPECT_EQ(Label(1036)->text(), formatted(VarFamily::ColumnTemp[0]));
        EXPECT_EQ(Label(1040)->text(), formatted(VarFamily::InjectorTemp[0]));
        EXPECT_NE(Label(1025)->text(), QStringLiteral("OFFLINE"));
    }
}

// Every number has two decimals, like the "0.00" shown while the analyser is offline, whatever
// the variable's own format; the instrument state stays its choice text.
TEST_F(StatusPage, NumbersShowTwoDecimals)
{
    struct Case {
        int id;
        VarF32Id var;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {1033, VarFamily::SetColumnTemp[0], 80.0f, "80.00"},
        {1036, VarFamily::ColumnTemp[0], 79.5f, "79.50"},
        {1044, VarFamily::InjectorTemp[2], 60.25f, "60.25"},
        {1049, VarFamily::ColumnPressure[1], 1.5f, "1.50"},
        {1052, Var::SampleGas, 1.2345f, "1.23"},
        {1053, VarFamily::CarrierGas[0], 5.5f, "5.50"},
        {1054, VarFamily::CarrierGas[1], 0.0f, "0.00"},
    };
    // All variables are written before a single tick, so one pass must update every label in the
    // table. 1.2345 becomes "1.23", and a true zero reads "0.00" as well.
    for (const Case& c : cases)
        SetF32(c.var, c.value);
    SetU16(Var::InstrumentState, 4);
    page.OnTimer();
    for (const Case& c : cases)
        EXPECT_EQ(Label(c.id)->text(), QString::fromLatin1(c.text)) << c.id;
    // The expected text is taken from the variable's descriptor, so the test does not depend on
    // the wording of choice 4.
    EXPECT_EQ(Label(1051)->text(),
              QString::fromStdString(Desc(Var::InstrumentState).FormatValue()));
}

TEST_F(StatusPage, DisabledChannelIsGreyedAtTheNextTickWithoutAValueChange)
{
    for (int id : {1034, 1037, 1041, 1042, 1046, 1049})
        EXPECT_EQ(TextColour(id), "#000000") << id;
    EXPECT_EQ(Background(1037), "#FFFF00");
    // Index 1 is channel 2. No measured value changes with it, so a page that recolours labels
    // only when their number changes would fail here.
    SetU16(VarFamily::ColumnEnable[1], 0);
    page.OnTimer();
    // The state label 1026 joins the list: it is greyed too, but was left out above because its
    // normal background depends on the column state.
    for (int id : {1034, 1037, 1041, 1042, 1046, 1049, 1026}) {
        EXPECT_EQ(TextColour(id), "#B4B4B4") << id;
        EXPECT_EQ(Background(id), "#BBE0E3") << id;
    }
    // The other channels and the gas pressures keep their colours.
    EXPECT_EQ(Background(1036), "#FFFF00");
    EXPECT_EQ(Background(1052), "#FFFF00");
    EXPECT_EQ(TextColour(1033), "#000000");
    SetU16(VarFamily::ColumnEnable[1], 1);
    page.OnTimer();
    EXPECT_EQ(TextColour(1037), "#000000");
    EXPECT_EQ(Background(1037), "#FFFF00");
}

TEST_F(StatusPage, ColumnStateColours)
{
    struct Case {
        std::uint16_t state;
        const char* background;
    };
    for (Case c :
         {Case{0, "#00C800"}, Case{1, "#FFFF00"}, Case{2, "#00C800"}, Case{3, "#BBE0E3"}}) {
        SCOPED_TRACE(c.state);
        // Only channel 3 changes. Channel 1 stays in state 0, so 1025 must remain green in every
        // pass; states 0 and 2 share that green, and 3 gives the same background as a disabled
        // channel.
        SetU16(VarFamily::ColumnState[2], c.state);
        page.OnTimer();
        EXPECT_EQ(Background(1027), c.background);
        EXPECT_EQ(Background(1025), "#00C800");
    }
}

TEST_F(StatusPage, GasPicturesFollowModeErrorAndWarning)
{
    struct Case {
        const char* what;
        // Mode 0 switches supervision off and wins over any status; 1 and 2 both let the statuses
        // decide.
        std::uint16_t sampleMode, carrierMode;
        // 0 marks an unused place. In the table 130 is the sample gas error and 200 its warning,
        // while 131 and 132 are the errors of carrier gas 1 and 2.
        int activeCodes[2];
        int goneCode;
        const char* sample;
        const char* carrier1;
        const char* carrier2;
    };
    const Case cases[] = {
        {"supervision off wins over an error",
         0,
         0,
         {130, 131},
         0,
         "status off",
         "status off",
         "status off"},
        {"all fine", 1, 2, {0, 0}, 0, "status ok", "status ok", "status ok"},
        {"error wins over warning", 2, 1, {130, 200}, 0, "status error", "status ok", "status ok"},
        {"warning alone", 1, 1, {200, 0}, 0, "status warning", "status ok", "status ok"},
        {"carrier gas 2 in error", 1, 1, {132, 0}, 0, "status ok", "status ok", "status error"},
        {"carrier gas 1 in error", 1, 1, {131, 0}, 0, "status ok", "status error", "status ok"},
        {"a gone error does not count", 1, 1, {0, 0}, 130, "status ok", "status ok", "status ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Statuses would otherwise carry over from one case to the next.
        ResetStatusTables();
        SetU16(Var::SampleGasMode, c.sampleMode);
        SetU16(VarFamily::CarrierGasMode[0], c.carrierMode);
        SetU16(VarFamily::CarrierGasMode[1], c.carrierMode);
        for (int code : c.activeCodes)
            if (code != 0)
                SetStatus(code, true, -1);
        // Raised and then withdrawn, the code is left as gone, which is not the same as never
        // raised.
        if (c.goneCode != 0) {
            SetStatus(c.goneCode, true, -1);
            SetStatus(c.goneCode, false, -1);
        }
        page.OnTimer();
        EXPECT_EQ(PictureName(Label(1152)), c.sample);
        // The ids run against the gas numbers: 1156 is carrier gas 1 and 1155 carrier gas 2.
        EXPECT_EQ(PictureName(Label(1156)), c.carrier1);
        EXPECT_EQ(PictureName(Label(1155)), c.carrier2);
        EXPECT_EQ(Label(1152)->size(), QSize(25, 25));
    }
}

TEST_F(StatusPage, SeparatorLineSurvivesEveryRepaint)
{
    // Every grab repaints the page from scratch; the line must be part of that painting.
    const int y = page.SeparatorY();
    // The line lies above the gas row.
    EXPECT_LT(y, Label(1151)->y());
    for (int i = 0; i < 2; ++i) {
        const QImage image = page.grab().toImage();
        // Near the left edge, in the middle and near the right edge of the 640 pixel page, so a
        // line cut short is noticed.
        for (int x : {10, 320, 629})
            EXPECT_EQ(image.pixelColor(x, y).name().toUpper(), "#0000FF") << x;
        page.repaint();
    }
}

TEST_F(StatusPage, TextsInBothLanguages)
{
    EXPECT_EQ(Label(1117)->text(), QString::fromUtf8("Säulentemperatur"));
    EXPECT_EQ(Label(1122)->text(), QStringLiteral("Soll"));
    // Setting the variable alone does not change the labels; UpdateTexts fetches them again.
    SetU16(Var::Language, 1);
    page.UpdateTexts();
    EXPECT_EQ(Label(1116)->text(), QStringLiteral("Instrument State"));
    EXPECT_EQ(Label(1124)->text(), QStringLiteral("Act"));
    EXPECT_EQ(Label(1153)->text(), QStringLiteral("Carrier gas-1"));
    EXPECT_EQ(Label(1121)->text(), QStringLiteral("bar"));
    // The language is shared by the whole process, so it is put back for whatever runs next.
    SetU16(Var::Language, 0);
}

} // namespace
