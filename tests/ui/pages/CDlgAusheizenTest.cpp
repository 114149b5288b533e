/*
 * Drives the bake-out dialog through its template controls and checks when a run may start, what
 * it writes to the analyser and which statuses and captions it leaves. The fixture fills the
 * variables first, because a dialog takes its start conditions from them while it is being built.
 * A test then advances the run itself with OnTimer. Register writes happen on the dialog's worker
 * thread, so WaitForWrites has to come before the recording fake or a write status is read. The
 * fake outlives the dialogs of a test and collects across them until Take empties it.
 */
#include "ui/pages/CDlgAusheizen.h"

#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TemplateControl.h"
#include "ui/frame/Artwork.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Registers by name as the analyser's register map holds them; writes arrive on the dialog's
// worker thread.
class FakeRegisters : public BakeOutRegisters {
public:
    bool WriteReal(const std::string& name, double value) override { return Write(name, value); }
    bool WriteInteger(const std::string& name, std::int32_t value) override
    {
        // A double holds each 32-bit integer exactly, so both kinds of write share one list
        // without loss.
        return Write(name, value);
    }
    std::vector<std::pair<std::string, double>> Take()
    {
        std::scoped_lock lock(mutex);
        // The list is moved out and replaced by an empty one under a single lock, so a write
        // arriving meanwhile lands either in the result or in the next Take, not in between.
        return std::exchange(writes, {});
    }
    // Keeps the final value for each name: a later write replaces an earlier one, so order and
    // repetitions are not visible here. The list itself is not emptied; a test that starts a new
    // stage calls Take.
    std::map<std::string, double> Last()
    {
        std::scoped_lock lock(mutex);
        std::map<std::string, double> last;
        for (const auto& [name, value] : writes)
            last[name] = value;
        return last;
    }
    // The register whose write reports failure. It is set without the lock, so change it only
    // while no dialog is writing.
    std::string missing;

private:
    bool Write(const std::string& name, double value)
    {
        std::scoped_lock lock(mutex);
        // Recorded before the result is decided, so a write that reports failure still shows the
        // value that was tried.
        writes.emplace_back(name, value);
        return name != missing;
    }
    // Guards the list between the worker thread that appends and the test thread that reads.
    std::mutex mutex;
    std::vector<std::pair<std::string, double>> writes;
};

class BakeOutDialog : public testing::Test {
protected:
    // Also called by hand from a test that runs several cases, so it has to bring back every value
    // a case may spoil, not just fill in fresh ones.
    void SetUp() override
    {
        // Qt needs its application object before the first widget is built.
        QtTestApp();
        ResetAllVarsToDefault();
        // This also covers the carrier gas condition, which has no variable below: it holds as
        // long as no carrier gas status is active.
        ResetStatusTables();
        SetU16(Var::Language, 0);
        // The five start conditions.
        SetI32(Var::MessMethCpSerNo, 4711);
        // Has to equal the serial number in the method, and neither may be 0.
        SetI32(Var::CpSerialNumber, 4711);
        SetU16(Var::ColumnMode, 2);
        SetU16(Var::GCWorkingStatus, 1);
        SetU16(Var::FrontkeyStatus, 1);
        // Bake-out and measurement values differ for each column, so a set point taken from the
        // wrong group or column shows up in the register comparison.
        SetF32(Var::BakeOutHSATemp, 180);
        SetF32(Var::BakeOut5CBTemp, 160);
        SetF32(Var::BakeOutMSTemp, 140);
        SetF32(Var::BakeOutHSAPress, 3.5f);
        SetF32(Var::BakeOut5CBPress, 2.5f);
        SetF32(Var::BakeOutMSPress, 1.5f);
        SetF32(Var::MessHSATemp, 80);
        SetF32(Var::Mess5CBTemp, 70);
        SetF32(Var::MessMSTemp, 60);
        // Measurement pressures are stored in the unit the registers take, unlike the bake-out
        // pressures above: 175 is written as 175, but 3.5 as 350.
        SetF32(Var::MessHSAPress, 175);
        SetF32(Var::Mess5CBPress, 125);
        SetF32(Var::MessMSPress, 75);
        // In minutes; the sequence counts seconds.
        SetU16(Var::BakeOutDuration, 120);
    }
    QString Text(std::uint32_t n) { return QString::fromUtf8(GetLangText(n)); }

    // Handed to the dialogs as a plain pointer. As a fixture member it outlives the dialogs, which
    // are locals of the test bodies.
    FakeRegisters registers;
};

TEST_F(BakeOutDialog, StartNeedsTheConditionsAtOpeningAndTheConfirmation)
{
    struct Case {
        const char* name;
        // Breaks one condition; null leaves all of them intact and so also marks the case in which
        // starting is allowed.
        void (*spoil)();
        int picture; // the condition's picture
    };
    const Case cases[] = {
        {"all hold", nullptr, 0},
        {"method of another analyser", [] { SetI32(Var::CpSerialNumber, 1); }, 1233},
        {"no method serial number",
         [] {
             // The two numbers still match here, which shows that equality is not enough: 0 counts
             // as no serial number.
             SetI32(Var::MessMethCpSerNo, 0);
             SetI32(Var::CpSerialNumber, 0);
         },
         1233},
        {"column mode 1", [] { SetU16(Var::ColumnMode, 1); }, 1248},
        {"analyser running", [] { SetU16(Var::GCWorkingStatus, 0); }, 1249},
        {"carrier gas low", [] { SetStatus(Status::CarrierGasPressure1, true, -1); }, 1250},
        {"lock closed, no code word", [] { SetU16(Var::FrontkeyStatus, 0); }, 1251},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case spoiled; the framework itself calls this only once per
        // test.
        SetUp();
        // Without a code word the lock condition rests on the front key alone, so the last case
        // can fail it.
        SetU16(Var::CodewortStatus, 0);
        // Has to run before the dialog is built, as the conditions are evaluated at opening and
        // not when the box is ticked.
        if (c.spoil)
            c.spoil();
        CDlgAusheizen dialog(nullptr, &registers);
        auto* start = TemplateControl<QPushButton>(dialog, 1183);
        EXPECT_EQ(start->text(), Text(836));
        EXPECT_EQ(TemplateControl<QPushButton>(dialog, 1184)->text(), Text(837));
        EXPECT_EQ(TemplateControl<QCheckBox>(dialog, 1202)->text(), Text(856));
        EXPECT_EQ(TemplateControl<QLabel>(dialog, 1240)->text(), QStringLiteral("120"));
        // Even with every condition met, the button waits for the confirmation box.
        EXPECT_FALSE(start->isEnabled());
        const bool met = c.spoil == nullptr;
        EXPECT_EQ(dialog.ConditionsMet(), met);
        EXPECT_EQ(TemplateControl<QGroupBox>(dialog, 1205)->title(), Text(met ? 1091 : 1090));
        EXPECT_EQ(PictureName(TemplateControl<QLabel>(dialog, 1208)),
                  met ? QStringLiteral("lamp green") : QStringLiteral("lamp red"));
        if (c.picture) {
            // Besides the common red lamp, the broken condition marks its own picture, so the
            // operator can see which one it is.
            EXPECT_EQ(PictureName(TemplateControl<QLabel>(dialog, c.picture)),
                      QStringLiteral("status error"));
        }
        TemplateControl<QCheckBox>(dialog, 1202)->setChecked(true);
        // Confirmation and conditions are both required: ticking the box does not enable the
        // button when a condition failed at opening.
        EXPECT_EQ(start->isEnabled(), met);
        EXPECT_EQ(TemplateControl<QGroupBox>(dialog, 1206)->title(), Text(1065));
        TemplateControl<QCheckBox>(dialog, 1202)->setChecked(false);
        // Taking the confirmation back locks the button again, also in the case where all
        // conditions hold.
        EXPECT_FALSE(start->isEnabled());
    }
}

TEST_F(BakeOutDialog, ConditionsAreCheckedAgainWhenStartIsPressed)
{
    CDlgAusheizen dialog(nullptr, &registers);
    TemplateControl<QCheckBox>(dialog, 1202)->setChecked(true);
    ASSERT_TRUE(TemplateControl<QPushButton>(dialog, 1183)->isEnabled());
    // Broken after the button was enabled, so only a new check inside OnStartCancel can stop the
    // run.
    SetU16(Var::FrontkeyStatus, 0);
    dialog.OnStartCancel();
    EXPECT_FALSE(dialog.Sequence().Running());
    EXPECT_FALSE(TemplateControl<QPushButton>(dialog, 1183)->isEnabled());
    // If the sequence had started, this tick would make it write. Waiting afterwards lets a late
    // write arrive before the list is expected to be empty.
    dialog.OnTimer();
    dialog.WaitForWrites();
    EXPECT_TRUE(registers.Take().empty());
}

TEST_F(BakeOutDialog, PhasesWriteTheirSetPointsAndACloseMidRunRestoresTheMeasurement)
{
    CDlgAusheizen dialog(nullptr, &registers);
    TemplateControl<QCheckBox>(dialog, 1202)->setChecked(true);
    dialog.OnStartCancel();
    ASSERT_TRUE(dialog.Sequence().Running());
    // 120 minutes times 60 seconds.
    EXPECT_EQ(dialog.Sequence().Total(), 7200);
    EXPECT_FALSE(TemplateControl<QPushButton>(dialog, 1184)->isEnabled());
    dialog.OnTimer();
    // Without this the comparison could run before the worker has delivered all nine values. The
    // whole map is compared, so an additional register fails the test as well. Temperatures pass
    // unscaled, while 3.5 becomes 350.
    dialog.WaitForWrites();
    // The bake-out pressures go to the analyser in hundredths.
    EXPECT_EQ(registers.Last(), (std::map<std::string, double>{{"SetTCDPowerColumn1", 0},
                                                               {"SetTCDPowerColumn2", 0},
                                                               {"SetTCDPowerColumn3", 0},
                                                               {"SetColumn1Temp", 180},
                                                               {"SetColumn2Temp", 160},
                                                               {"SetColumn3Temp", 140},
                                                               {"SetColumn1Pressure", 350},
                                                               {"SetColumn2Pressure", 250},
                                                               {"SetColumn3Pressure", 150}}));
    EXPECT_TRUE(IsStatusActive(Status::BakeOut));
    EXPECT_EQ(TemplateControl<QGroupBox>(dialog, 1207)->title(), Text(1067));
    (void)registers.Take();

    dialog.reject(); // Escape, a reset of the screen
    // Closing queues the measurement values on the worker too, so they need their own wait.
    dialog.WaitForWrites();
    EXPECT_FALSE(dialog.Sequence().Running());
    // Three detector powers, three temperatures and three pressures return to the measurement
    // values. The earlier Take matters: without it, bake-out values still in the list could hide
    // or distort what the close wrote.
    EXPECT_EQ(registers.Last(), (std::map<std::string, double>{{"SetTCDPowerColumn1", 255},
                                                               {"SetTCDPowerColumn2", 255},
                                                               {"SetTCDPowerColumn3", 255},
                                                               {"SetColumn1Temp", 80},
                                                               {"SetColumn2Temp", 70},
                                                               {"SetColumn3Temp", 60},
                                                               {"SetColumn1Pressure", 175},
                                                               {"SetColumn2Pressure", 125},
                                                               {"SetColumn3Pressure", 75}}));
    // An aborted run must leave none of the phase statuses behind, whichever phase it was in.
    for (int code : {Status::BakeOut, Status::CoolDown, Status::Equilibrating})
        EXPECT_FALSE(IsStatusActive(code)) << code;
}

TEST_F(BakeOutDialog, EquilibrationReportsThePressureWrites)
{
    struct Case {
        const char* missing;
        int raised, notRaised;
    };
    // The second case lets only the last pressure register fail, which is enough to turn the whole
    // report into a failure.
    for (Case c : {Case{"", Status::SetMethodOk, Status::SetMethodFailed},
                   Case{"SetColumn3Pressure", Status::SetMethodFailed, Status::SetMethodOk}}) {
        SCOPED_TRACE(c.missing);
        // SetUp is not repeated here, so the status raised by the first case would still be active
        // in the second.
        ResetStatusTables();
        // Set before the dialog exists, while nothing is writing.
        registers.missing = c.missing;
        SetU16(Var::BakeOutDuration, 30); // equilibration only
        CDlgAusheizen dialog(nullptr, &registers);
        TemplateControl<QCheckBox>(dialog, 1202)->setChecked(true);
        dialog.OnStartCancel();
        dialog.OnTimer();
        EXPECT_FALSE(TemplateControl<QPushButton>(dialog, 1183)->isEnabled());
        dialog.WaitForWrites();
        // Success and failure are both reported as a status, and exactly one of the two may be
        // active. The result is known only once the writes are done, hence the wait above.
        EXPECT_TRUE(IsStatusActive(c.raised));
        EXPECT_FALSE(IsStatusActive(c.notRaised));
        // Holds in both cases: a failed pressure write is reported but does not end the phase.
        EXPECT_TRUE(IsStatusActive(Status::Equilibrating));
        // The measurement pressure, not the bake-out value of 150. It is present in the failing
        // case too, because the fake records before it refuses.
        EXPECT_EQ(registers.Last().at("SetColumn3Pressure"), 75);
        (void)registers.Take();
    }
}

TEST_F(BakeOutDialog, AZeroDurationFinishesAtTheFirstTick)
{
    SetU16(Var::BakeOutDuration, 0);
    CDlgAusheizen dialog(nullptr, &registers);
    TemplateControl<QCheckBox>(dialog, 1202)->setChecked(true);
    dialog.OnStartCancel();
    // Start accepts a duration of 0 and the sequence does run; it is the first tick that finds
    // nothing left to do.
    ASSERT_TRUE(dialog.Sequence().Running());
    dialog.OnTimer();
    dialog.WaitForWrites();
    EXPECT_FALSE(dialog.Sequence().Running());
    // No phase was entered, so there is nothing to set and nothing to restore.
    EXPECT_TRUE(registers.Take().empty());
    EXPECT_EQ(TemplateControl<QGroupBox>(dialog, 1207)->title(), Text(1068));
    // Finishing clears the confirmation, which keeps the start button locked until the operator
    // ticks the box for another run.
    EXPECT_FALSE(TemplateControl<QCheckBox>(dialog, 1202)->isChecked());
    EXPECT_TRUE(TemplateControl<QPushButton>(dialog, 1184)->isEnabled());
    EXPECT_FALSE(TemplateControl<QPushButton>(dialog, 1183)->isEnabled());
}

} // namespace

TEST_F(BakeOutDialog, StatusGroupShowsTheActualColumnTemperaturesAndPressures)
{
    // All values are exact in binary, so no rounding on storing them can disturb the text
    // comparison.
    const float temperatures[] = {101.5f, 102.25f, 103};
    const float pressures[] = {1.5f, 2.25f, 3};
    for (int i = 0; i < 3; ++i) {
        SetF32(VarFamily::ColumnTemp[i], temperatures[i]);
        SetF32(VarFamily::ColumnPressure[i], pressures[i]);
    }
    struct Row {
        int caption;
        const char* german;
        const char* english;
        int value;
        VarF32Id var;
    } rows[] = {
        {1222, "HSA Temperatur:", "HSA temperature:", 1241, VarFamily::ColumnTemp[0]},
        {1223, "5CB Temperatur:", "5CB temperature:", 1242, VarFamily::ColumnTemp[1]},
        {1224, "MS Temperatur:", "MS temperature:", 1243, VarFamily::ColumnTemp[2]},
        {1225, "HSA Druck:", "HSA pressure:", 1244, VarFamily::ColumnPressure[0]},
        {1226, "5CB Druck:", "5CB pressure:", 1245, VarFamily::ColumnPressure[1]},
        {1227, "MS Druck:", "MS pressure:", 1246, VarFamily::ColumnPressure[2]},
    };
    for (int language : {0, 1}) {
        SetU16(Var::Language, static_cast<std::uint16_t>(language));
        // Built anew for each language, after the switch, so the captions are those of the
        // language just set.
        CDlgAusheizen dialog(nullptr, &registers);
        dialog.OnTimer();
        for (const Row& r : rows) {
            SCOPED_TRACE(r.caption);
            EXPECT_EQ(TemplateControl<QLabel>(dialog, r.caption)->text(),
                      QString::fromUtf8(language == 0 ? r.german : r.english));
            // The expected text comes from the variable's own formatting, so the test does not fix
            // the number of decimals.
            const QString shown = QString::fromStdString(Desc(r.var).FormatValue());
            // Ties that text to the number set above, so that an empty or foreign text cannot
            // match itself: 102.25 must start with "102", 2.25 with "2.2" and 3 with "3".
            EXPECT_TRUE(shown.startsWith(QString::number(GetF32(r.var)).left(3)));
            EXPECT_EQ(TemplateControl<QLabel>(dialog, r.value)->text(), shown);
        }
    }
}
