/*
 * Drives the service page through its own controls on a temporary device folder and checks what
 * reaches variables, the status table, the log and files. Controls are fetched by numeric template
 * id, and the page's tick is played by calling OnTimer by hand, so a test decides whether the page
 * has already noticed a changed variable. Service functions need FrontkeyStatus set to 1, while
 * user functions run with it at 0. Variables, statuses, the device profile and the log sink
 * outlive a single page, so the fixture resets the first two and the hook test puts back the
 * others. The last test opens the diagnosis dialog alone, without the fixture.
 */
#include "ui/pages/CDlgService.h"

#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/text/LangText.h"
#include "core/time/TimeZone.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/DeviceProfile.h"
#include "platform/PlatformLog.h"
#include "platform/files/Registry.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempDevice.h"
#include "tests/support/TemplateControl.h"
#include "ui/pages/CDlgDiagnoseLog.h"
#include "ui/pages/MultilevelImport.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

class ServicePage : public testing::Test {
protected:
    void SetUp() override
    {
        QtTestApp();
        // The resets and start values come before OnInitDialog, because the page reads them while
        // it fills its controls: the contrast slider must come up at 2200.
        ResetAllVarsToDefault();
        ResetStatusTables();
        SetU16(Var::Language, 0);
        SetU16(Var::LogParameter, 0);
        SetU16(Var::FrontkeyStatus, 0);
        SetU16(Var::DisplayContrast, 2200);
        page.OnInitDialog();
        page.resize(640, 216);
    }
    QComboBox* Services() { return TemplateControl<QComboBox>(page, 1101); }
    QPushButton* Execute() { return TemplateControl<QPushButton>(page, 1024); }
    QLabel* Warning() { return TemplateControl<QLabel>(page, 1199); }
    // Binary mode keeps the line ends as written. The temporary stream closes at the end of its
    // statement, so the file is complete before an import opens it.
    void WriteMultilevel(const std::string& text)
    {
        const fs::path path = device.Map(MULTILEVEL_FILE);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Members are built in the order they are declared, and all of them before SetUp runs. The
    // application must exist before the page, a widget, is constructed, so this member has to stay
    // above it.
    struct AppFirst {
        AppFirst() { QtTestApp(); }
    } app;
    TempDevice device;
    CDlgService page;
};

TEST_F(ServicePage, ServiceFunctionsFollowTheCalibrationLockAlsoAgainstAStaleButton)
{
    EXPECT_FALSE(Execute()->isEnabled());
    SetU16(Var::FrontkeyStatus, 1);
    page.OnTimer();
    EXPECT_TRUE(Execute()->isEnabled());
    // The user functions and the diagnosis are never gated.
    SetU16(Var::FrontkeyStatus, 0);
    EXPECT_TRUE(TemplateControl<QPushButton>(page, 1025)->isEnabled());
    EXPECT_TRUE(TemplateControl<QPushButton>(page, 1023)->isEnabled());

    // The lock closed after the last tick: the still enabled button runs nothing.
    WriteMultilevel("# Multilevel-RU6100\nVersion:,1\nMethan;1;2;3;4\n");
    Services()->setCurrentIndex(CDlgService::ImportMultilevel);
    // click() does nothing on a disabled button. OnTimer is left out on purpose after the lock
    // closes, so the click gets through and the page's own check of the lock has to stop it.
    Execute()->click();
    // Neither result may be active: a failed import would also leave the coefficients alone, but
    // it would show that the function had run.
    EXPECT_FALSE(IsStatusActive(Status::MultilevelImportOk));
    EXPECT_FALSE(IsStatusActive(Status::MultilevelImportFailed));
    EXPECT_EQ(Services()->currentIndex(), 0);

    SetU16(Var::FrontkeyStatus, 1);
    Services()->setCurrentIndex(CDlgService::ImportMultilevel);
    Execute()->click();
    EXPECT_TRUE(IsStatusActive(Status::MultilevelImportOk));
    // The row "Methan;1;2;3;4" belongs to component index 1, and its first number goes to
    // coefficient A, hence 1.0.
    EXPECT_FLOAT_EQ(GetF32(VarFamily::MultiLevel_A[1]), 1.0f);
    EXPECT_EQ(Services()->currentIndex(), 0);
}

TEST_F(ServicePage, WarningOnlyWhileCommissioningIsChosen)
{
    struct Case {
        int item;
        bool warning;
    };
    // Item 1 comes twice so that the warning has to return after being hidden; -1 is a combo box
    // without a selection.
    for (Case c : {Case{1, true}, Case{2, false}, Case{1, true}, Case{0, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.item);
        Services()->setCurrentIndex(c.item);
        // The page is not shown in this test, so isVisible() would be false whatever the page
        // does; isHidden() reports the label's own flag.
        EXPECT_EQ(!Warning()->isHidden(), c.warning);
    }
    Services()->setCurrentIndex(1);
    EXPECT_EQ(Warning()->text(),
              QString::fromUtf8("ACHTUNG: Neustart des Gerätes und Laden der Defaultregistry!"));
    // Running any function (here with the lock closed) hides it and selects item 0.
    page.ExecuteServiceFunction();
    EXPECT_TRUE(Warning()->isHidden());
    EXPECT_EQ(Services()->currentIndex(), 0);
}

TEST_F(ServicePage, ContrastIsStoredWhenMovedNotWhenDrawn)
{
    auto* slider = TemplateControl<QSlider>(page, 1176);
    EXPECT_EQ(slider->minimum(), 1000);
    EXPECT_EQ(slider->maximum(), 4000);
    EXPECT_EQ(slider->value(), 2200);
    // No contrast control on this host: disabled, the position still kept.
    EXPECT_FALSE(slider->isEnabled());
    const fs::path pFile = device.Map("\\SDCard\\config\\PVars.bin");
    (void)page.grab();
    (void)slider->grab();
    // Painting the page and the slider must not count as a move. The variables file serves as the
    // witness: absent after both grabs, present once setValue has changed the position.
    EXPECT_FALSE(fs::exists(pFile));
    slider->setValue(3100);
    EXPECT_EQ(GetU16(Var::DisplayContrast), 3100);
    EXPECT_TRUE(fs::exists(pFile));
    // A language switch sets the slider back to the stored value and refills the lists empty.
    SetU16(Var::DisplayContrast, 1500);
    // A selection other than -1 is needed here, or the check after UpdateTexts could not tell a
    // cleared list from one never touched.
    Services()->setCurrentIndex(3);
    page.UpdateTexts();
    // The variable was written behind the slider's back, which still stood at 3100; UpdateTexts
    // has to read it again.
    EXPECT_EQ(slider->value(), 1500);
    EXPECT_EQ(Services()->currentIndex(), -1);
    EXPECT_EQ(Services()->count(), 7);
    EXPECT_EQ(TemplateControl<QComboBox>(page, 1102)->count(), 2);
}

TEST_F(ServicePage, ContrastSliderWithoutItsHookLooksDisabled)
{
    auto* slider = TemplateControl<QSlider>(page, 1176);
    page.show();
    ASSERT_FALSE(slider->isEnabled());
    // QSlider's own initStyleOption is protected, so the option is filled by hand. It must match
    // the slider's range and position, or the computed handle rectangle would miss the painted
    // handle.
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.orientation = slider->orientation();
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    opt.sliderPosition = slider->sliderPosition();
    opt.sliderValue = slider->value();
    opt.subControls = QStyle::SC_All;
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider);
    ASSERT_TRUE(handle.isValid());
    // Both grabs are sampled at the same point, as enabling does not move the handle. The logical
    // point is used directly as an image pixel, which presumes a device pixel ratio of 1.
    const QColor disabled = slider->grab().toImage().pixelColor(handle.center());
    slider->setEnabled(true);
    const QColor enabled = slider->grab().toImage().pixelColor(handle.center());
    // The disabled handle is a grey clearly darker than the enabled one.
    EXPECT_EQ(disabled, slider->palette().color(QPalette::Disabled, QPalette::Text));
    // The difference is signed on a scale of 0 to 255, so the enabled handle must be the lighter
    // one by more than 40.
    EXPECT_GT(enabled.lightness() - disabled.lightness(), 40)
        << enabled.name().toStdString() << " " << disabled.name().toStdString();
}

TEST_F(ServicePage, HookCommandsRunWithArgumentListsAndFailuresAreLogged)
{
    // The first hook creates this file, which proves that the command ran and received the path as
    // its argument. The second hook names a program that does not exist, to provoke the log entry.
    const fs::path marker = device.Root() / "touched";
    std::ofstream(device.Root() / "device.ini")
        << "[hooks]\ntouch_calibrate = /usr/bin/touch " << marker.string()
        << "\nreboot = /nonexistent/reboot-tool now\n";
    ASSERT_TRUE(DeviceProfile::Instance().Load(device.Root() / "device.ini"));
    // As the program connects the platform's lines at start-up.
    SetPlatformLogSink(
        [](const char* channel, const std::string& text) { LogText(LogChannel(channel), text); });
    // Emptied first so that a match found below can only come from this test.
    ClearLogQueue();
    auto* users = TemplateControl<QComboBox>(page, 1102);
    users->setCurrentIndex(1);
    page.ExecuteUserFunction();
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(users->currentIndex(), 0);
    EXPECT_FALSE(IsStatusActive(Status::DisplayCalibrationSave));

    // Only now is the lock opened: the calibration above is a user function and ran with it
    // closed.
    SetU16(Var::FrontkeyStatus, 1);
    Services()->setCurrentIndex(CDlgService::Restart);
    page.ExecuteServiceFunction();
    // Profile and sink are shared by the whole process and are put back before the checks; the log
    // queue already holds the entry.
    DeviceProfile::Instance().Clear();
    SetPlatformLogSink(nullptr);
    const int gc = LogChannel("Gc");
    bool logged = false;
    for (const LogEntry& e : LogSnapshot())
        logged = logged ||
                 (e.channel == gc && e.text.find("/nonexistent/reboot-tool") != std::string::npos);
    EXPECT_TRUE(logged);
}

TEST_F(ServicePage, CommissioningResetsTheRegistryFileToItsSeededDefaults)
{
    Registry& registry = Registry::Instance();
    // The extra key is flushed to disk first. Otherwise its absence from the file at the end would
    // prove nothing.
    ASSERT_TRUE(registry.SetDword("Comm\\Custom", "Value", 7));
    ASSERT_TRUE(registry.Flush());
    SetU16(Var::FrontkeyStatus, 1);
    Services()->setCurrentIndex(CDlgService::Commissioning);
    page.ExecuteServiceFunction();
    EXPECT_TRUE(IsStatusActive(Status::CalibrationalCommissioning));
    EXPECT_FALSE(registry.KeyExists("Comm\\Custom"));
    // The reset must also seed the defaults again; an empty registry would pass the check above.
    EXPECT_FALSE(registry.SubKeys(TIME_ZONES_KEY).empty());
    // What is kept is the file, not only memory.
    const std::string file = [&] {
        std::ifstream in(device.Root() / "registry.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(file.find("Custom"), std::string::npos);
    EXPECT_NE(file.find("W. Europe Standard Time"), std::string::npos);
}

TEST(DiagnoseLogDialog, OpensWithEveryChannelAndFiltersAtTheNextTick)
{
    QtTestApp();
    ClearLogQueue();
    const int a = LogChannel("DiagTestA");
    const int b = LogChannel("DiagTestB");
    LogText(a, "one");
    LogText(b, "two");
    LogText(a, "three");
    CDlgDiagnoseLog dialog;
    EXPECT_EQ(dialog.Filter()->currentText(), QStringLiteral("Alles"));
    // Item 0 is "Alles", so channel n stands at index n + 1.
    EXPECT_EQ(dialog.Filter()->findText(QStringLiteral("DiagTestB")), b + 1);
    dialog.OnTimer();
    ASSERT_EQ(dialog.List()->topLevelItemCount(), 3);
    EXPECT_EQ(dialog.List()->topLevelItem(1)->text(0), QStringLiteral("DiagTestB"));
    EXPECT_EQ(dialog.List()->topLevelItem(1)->text(2), QStringLiteral("two"));
    EXPECT_EQ(dialog.List()->headerItem()->text(1), QStringLiteral("Zeit"));
    dialog.Filter()->setCurrentIndex(a + 1);
    // Choosing a channel leaves the three rows until the next tick, which then keeps "one" and
    // "three".
    EXPECT_EQ(dialog.List()->topLevelItemCount(), 3);
    dialog.OnTimer();
    ASSERT_EQ(dialog.List()->topLevelItemCount(), 2);
    EXPECT_EQ(dialog.List()->topLevelItem(1)->text(2), QStringLiteral("three"));
}

} // namespace
