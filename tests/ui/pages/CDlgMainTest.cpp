/*
 * Checks the main page: the painted schematic, the taps and the calibration swipe, and the labels
 * over it. Variables are set, OnTimer takes them over, and the test reads pixels of the rendered
 * page or the label widgets. Mouse presses and releases go to the page itself, which reports taps
 * through the navigate callback into a list. The page has a fixed size, because probe coordinates
 * and the swipe length depend on it.
 */
#include "ui/pages/CDlgMain.h"

#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/DeviceProfile.h"
#include "platform/files/Registry.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempDevice.h"
#include "tests/support/TemplateControl.h"
#include "ui/frame/Artwork.h"

#include <QImage>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Target = MainPageModel::TapTarget;

class MainPage : public testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
        SetU16(Var::Language, 0);
        page.resize(640, 216);
        // Collects the taps instead of changing the page, so a test can see how many there were
        // and where they led.
        page.SetNavigate([this](MainPageModel::Tap tap) { taps.push_back(tap); });
        (void)page.OnInitDialog();
    }
    // The profile is a single shared instance; a hook loaded by one test would otherwise stay in
    // force for the next.
    void TearDown() override { DeviceProfile::Instance().Clear(); }

    QString Pixel(int x, int y)
    {
        // Renders the page with its child widgets. Qt gives colour names in lower case, hence the
        // conversion.
        return page.grab().toImage().pixelColor(x, y).name(QColor::HexRgb).toUpper();
    }
    QLabel* Label(int id) { return TemplateControl<QLabel>(page, id); }
    // Sends just the two end points with no movement between them. The same start and end is a
    // plain tap.
    void Drag(int fromX, int toX, int y)
    {
        QTest::mousePress(&page, Qt::LeftButton, {}, QPoint(fromX, y));
        QTest::mouseRelease(&page, Qt::LeftButton, {}, QPoint(toX, y));
    }

    struct AppFirst {
        AppFirst() { QtPointerTestApp(); }
    } app;
    TempDevice device;
    CDlgMain page;
    std::vector<MainPageModel::Tap> taps;
};

TEST_F(MainPage, SchematicColoursFollowValvesFaultsAndStreamStates)
{
    SetU16(Var::SelectedValve, 1);
    SetU16(Var::FixedValve, 3);
    // Indices count from 0: this is the third stream, whose pipe is probed at ValveX(2).
    SetU16(VarFamily::MeasGasError[2], 1);
    SetU16(Var::StreamStatus_S1, 1);
    SetU16(Var::StreamStatus_Ref, 2);
    SetU16(Var::StreamStatus_Cal, 0);
    SetU16(Var::MSMode, 0);
    page.OnTimer();
    auto valve = [](int i) { return MainPageModel::ValveX(i) + 5; };
    // Pipes are probed at ValveX(i) itself, valves 5 pixels to the right of it and stream buttons
    // 15 to the left, so that each probe meets its own shape.
    auto button = [](int i) { return MainPageModel::ValveX(i) + 5 - 20; };
    struct Probe {
        const char* what;
        int x, y;
        const char* colour;
    };
    const Probe probes[] = {
        {"background", 5, 200, "#BBE0E3"},
        {"manifold, first row", 400, 10, "#D7D7D7"},
        {"selected valve", valve(1), 40, "#00C800"},
        {"fixed valve", valve(3), 40, "#000000"},
        {"other valve", valve(0), 40, "#0066FF"},
        {"other valve, lower half", valve(5), 70, "#0066FF"},
        {"pipe of a sample-gas fault", MainPageModel::ValveX(2), 80, "#E63232"},
        {"pipe without fault", MainPageModel::ValveX(1), 80, "#D7D7D7"},
        {"faulty stream, upper button", button(0), 95, "#E63232"},
        {"faulty stream, lower button", button(0), 125, "#E63232"},
        {"disabled stream", button(1), 95, "#D4D0C8"},
        {"reference gas, no result yet", button(4), 95, "#FFFF32"},
        {"calibration gas OK", button(5), 140, "#00C800"},
        {"analyser box", 60, 85, "#FFFF32"},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(Pixel(p.x, p.y), p.colour) << p.what;
}

TEST_F(MainPage, SwipeOverAThirdOfThePageCalibratesAndTheReleaseStillTaps)
{
    const fs::path marker = device.Root() / "calibrated";
    // The hook creates a marker file in place of a real calibration, so the file's existence shows
    // that one was started. The stream is a temporary and closes at the end of this statement, so
    // the file is complete before it is loaded.
    std::ofstream(device.Root() / "device.ini")
        << "[hooks]\ntouch_calibrate = /usr/bin/touch " << marker.string() << "\n";
    ASSERT_TRUE(DeviceProfile::Instance().Load(device.Root() / "device.ini"));
    struct Case {
        int from, to, y;
        bool calibrates;
        Target target;
    };
    // The limit is 640 / 3 in whole numbers, 213: a swipe of 213 passes, which it would not
    // against 213.33. Only swipes from right to left count. A long swipe does not swallow the
    // release, so ending in the analyser box also opens the status page.
    const Case cases[] = {
        {500, 250, 200, true, Target::None},      // 250 >= 640 / 3
        {500, 287, 200, true, Target::None},      // 213, just enough
        {500, 300, 200, false, Target::None},     // 200
        {250, 500, 200, false, Target::None},     // left to right
        {600, 60, 50, true, Target::StatusPage},  // ends in the analyser box
        {195, 195, 100, false, Target::DataPage}, // a plain tap on stream 1
        {277, 277, 100, false, Target::None},     // stream 2 is inactive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        // Removes what the previous case left; otherwise one calibration would make all later
        // cases look calibrated.
        fs::remove(marker);
        taps.clear();
        Drag(c.from, c.to, c.y);
        EXPECT_EQ(fs::exists(marker), c.calibrates);
        // Stops the test on a second tap, as the next check looks only at the first. No tap and
        // the target None are treated alike.
        ASSERT_LE(taps.size(), 1u);
        EXPECT_EQ(taps.empty() ? Target::None : taps[0].target, c.target);
    }
    // The calibrations above could be saved, so none of them may have raised the warning.
    EXPECT_FALSE(IsStatusActive(Status::DisplayCalibrationSave));
}

TEST_F(MainPage, CalibrationThatCannotBeSavedRaisesItsWarning)
{
    // Shows that the registry accepts values before its file is blocked, so the failure below
    // comes from the folder.
    ASSERT_TRUE(Registry::Instance().SetDword("Touch", "Calibrated", 1));
    // The registry file's place is taken by a folder: the write fails.
    fs::create_directories(device.Root() / "registry.json" / "x");
    // 400 pixels to the left, well over the limit of 213.
    Drag(500, 100, 200);
    EXPECT_TRUE(IsStatusActive(Status::DisplayCalibrationSave));
    fs::remove_all(device.Root() / "registry.json");
}

TEST_F(MainPage, LabelsFollowTheMeasuredStream)
{
    // Read before the first tick: this is the place the labels return to when the stream has no
    // column for them.
    const int stateLeft = Label(1092)->x();
    struct Case {
        std::uint16_t channel;
        int cycleLeft, msLeft;
    };
    // Channels 4 and 5 move only the first label, the other falls back; 6 has no column, so both
    // fall back. Channel 0 comes last to show that the labels find their way out of the fallback
    // again.
    const Case cases[] = {
        {2, MainPageModel::ColumnLeft(2), MainPageModel::ColumnLeft(2)},
        {4, MainPageModel::ColumnLeft(4), stateLeft},
        {5, MainPageModel::ColumnLeft(5), stateLeft},
        {6, stateLeft, stateLeft},
        {0, MainPageModel::ColumnLeft(0), MainPageModel::ColumnLeft(0)},
    };
    const int cycleWidth = Label(1093)->width();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        SetU16(Var::SamplingChannel, c.channel);
        page.OnTimer();
        EXPECT_EQ(Label(1093)->x(), c.cycleLeft);
        EXPECT_EQ(Label(1098)->x(), c.msLeft);
        // The label is moved, not resized, whichever column it goes to.
        EXPECT_EQ(Label(1093)->width(), cycleWidth);
    }
    // The counters stand under the reference and calibration columns from the start.
    EXPECT_EQ(Label(1100)->x(), MainPageModel::ColumnLeft(4));
    EXPECT_EQ(Label(1101)->x(), MainPageModel::ColumnLeft(5));
}

TEST_F(MainPage, LabelsShowConnectionLampsCountersAndVersion)
{
    SetU16(Var::FrontkeyStatus, 1);
    SetU16(Var::CodewortStatus, 0);
    SetU16(Var::ConnectStatus, 0);
    page.OnTimer();
    // While there is no connection a fixed text stands where the serial number would be.
    EXPECT_EQ(Label(1115)->text(), QString::fromUtf8("Nicht Verbunden"));
    EXPECT_EQ(PictureName(Label(1149)), "lamp green");
    EXPECT_EQ(PictureName(Label(1150)), "lamp grey");
    EXPECT_EQ(Label(1149)->size(), QSize(16, 16));
    EXPECT_EQ(Label(1116)->text(), QString::fromUtf8("Messwerk"));
    EXPECT_EQ(Label(1147)->text(), QString::fromUtf8("Eichschloss"));

    SetU16(Var::ConnectStatus, 1);
    SetI32(Var::CpSerialNumber, 4711);
    SetU16(Var::RefCount, 2);
    SetU16(Var::RefMaxCount, 3);
    SetU16(Var::FrontkeyStatus, 0);
    page.OnTimer();
    EXPECT_EQ(Label(1115)->text(), QStringLiteral("4711"));
    // Current count over maximum, from the two variables set above.
    EXPECT_EQ(Label(1100)->text(), QStringLiteral("2/3"));
    EXPECT_EQ(PictureName(Label(1149)), "lamp grey");
    // Only the beginning is compared, so a new version number does not break the test.
    EXPECT_TRUE(Label(1099)->text().startsWith(QStringLiteral("Version: ")));
    // Without connection the fixed text comes back.
    SetU16(Var::ConnectStatus, 2);
    // The serial number is still set and the status is not 0, yet the text returns: only the value
    // 1 counts as connected here.
    page.OnTimer();
    EXPECT_EQ(Label(1115)->text(), QString::fromUtf8("Nicht Verbunden"));
}

} // namespace
