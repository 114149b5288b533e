/*
 * Writes variables and checks what the callbacks registered for them do: clear archives,
 * acknowledge status codes, run the test gas, drive the test outputs and correct a selection. Most
 * tests go through the checked write, as an operator's change would; the output test stores the
 * value and calls the callback itself. Effects are read back from the variables, the status
 * tables, the CAN send queue and the saved variable files. All of these are shared by the whole
 * process apart from the files, so the fixture sets them up before and clears them after each
 * test.
 */
#include "app/CommandCallbacks.h"

#include "core/links/ServiceLinks.h"
#include "core/links/VarLinks.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanIoBoard.h"
#include "fieldio/can/CanIoLinks.h"
#include "fieldio/can/CanSend.h"
#include "results/ArchiveSet.h"
#include "results/CEventLog.h"
#include "results/CRingArchive.h"
#include "results/Logs.h"
#include "results/StoreJournal.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The two values of Var::GCMode that the output test switches between.
constexpr std::uint16_t AUTORUN = 0;
constexpr std::uint16_t STOP = 1;

// Never full and takes each entry without keeping it, so the parameter log cannot be the reason
// for a refused write.
class AcceptingParamLog : public ParamLogLink {
public:
    bool IsFull() const override { return false; }
    bool Add(std::uint16_t, std::string_view, std::string_view) override { return true; }
    bool Clear() override { return true; }
};

// The frames queued for the I/O board since the last call, as "number:payload bytes" texts.
std::vector<std::string> TakeFrames()
{
    std::vector<std::string> frames;
    CanMessage msg;
    std::size_t queued;
    // Pop returns false once the queue is empty, so this also serves to discard old frames.
    while (ProcessCanSendQueue().Pop(msg, queued)) {
        // The number is the id relative to the base. A frame with number 1500 and the bytes 165
        // and 0 becomes "1500:165 0".
        std::string text = std::to_string(msg.id - CAN_IO_ID_BASE) + ":";
        for (std::size_t i = 0; i < msg.length; ++i)
            text += (i ? " " : "") + std::to_string(msg.data[i]);
        frames.push_back(text);
    }
    return frames;
}

// A fresh device with loaded variables, the key switch open for class E writes, and the
// callbacks registered with a test-gas hook that counts its calls.
class CommandCallbacksTest : public ::testing::Test {
protected:
    CommandCallbacksTest()
    {
        LoadAllVariables();
        ResetStatusTables();
        // Set after loading, so that a loaded value cannot replace it.
        SetU16(Var::FrontkeyStatus, 1);
        RegisterCommandCallbacks([this] { ++testGasRuns; });
        (void)TakeFrames();
    }
    ~CommandCallbacksTest() override
    {
        CloseAllArchives();
        CloseLogs();
        // The registered hook captures this fixture; an empty one takes its place before the
        // fixture is gone.
        RegisterCommandCallbacks({});
        ResetStatusTables();
        ResetAllVarsToDefault();
        (void)TakeFrames();
    }
    // The assertion leaves only this function on failure, so the test that called it carries on.
    static void Write(VarU16Id id, std::uint16_t value)
    {
        std::string error;
        ASSERT_TRUE(VarDescriptor::SetU16Checked(Desc(id), value, &error)) << error;
    }
    // The value of a class-E variable in "EVars.bin".
    std::uint16_t StoredE(VarU16Id id) const
    {
        std::ifstream in(device.Map(VarFileDevicePath('E', "bin")), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        // Stays 0xFFFF if the file is missing or too short, which cannot be mistaken for a saved
        // 0.
        std::uint16_t stored = 0xFFFF;
        // The block starts 6 bytes into the file. A variable at block offset 10 is read from bytes
        // 16 and 17, so the file needs at least 18 bytes.
        const std::size_t at = 6 + static_cast<std::size_t>(Desc(id).BlockOffset());
        if (bytes.size() >= at + 2)
            std::memcpy(&stored, bytes.data() + at, 2);
        return stored;
    }

    TempDevice device;
    AcceptingParamLog paramLog;
    CanIoLinks board;
    // The links point to the two members declared above them, which are therefore built earlier
    // and destroyed later.
    ScopedLinks links{[this](ServiceLinks& l) {
        l.paramLog = &paramLog;
        l.ioIndicators = &board;
    }};
    int testGasRuns = 0;
};

} // namespace

TEST_F(CommandCallbacksTest, DeleteCommandsClearTheirArchivesAndGoBackToZeroSaved)
{
    ArchiveCapacities small;
    // Small, but with room for the single record that each archive gets. No count can reach 10, so
    // each archive takes exactly one character in the text below.
    small.byType = {6, 5, 4, 3};
    small.calibration = 2;
    OpenAllArchives(small);
    OpenLogs();
    auto fill = [] {
        // Held until the lambda returns, over all the appends. A failed assertion leaves only the
        // lambda; the check of the counts after fill() then stops the test.
        CArchiveLock lock;
        for (int type = 0; type < ARCHIVE_TYPES; ++type)
            ASSERT_TRUE(GetArchive(type, 1)->Append(ArchiveRecord{}));
        ASSERT_TRUE(ArchiveAddCalibration(CalExtRecord{}));
        ASSERT_TRUE(TheEventLog().Add("one"));
        ASSERT_TRUE(TheEventLog().Add("two"));
    };
    // Analysis, hour, day, month archive of stream 1, the calibration archive, event-log entries.
    auto counts = [] {
        std::string s;
        for (int type = 0; type < ARCHIVE_TYPES; ++type)
            s += std::to_string(GetArchive(type, 1)->Count());
        return s + std::to_string(GetCalArchive()->Count()) + "/" +
               std::to_string(TheEventLog().Count());
    };
    // In "11011/3" the third digit, the day archive, is 0. Deleting the analysis archives empties
    // the hour, day and month archives as well but keeps the calibration archive; only the command
    // for all archives empties that too.
    struct Case {
        VarU16Id command;
        const char* after;
    } cases[] = {
        {Var::DeleteDayArchives, "11011/3"},
        {Var::DeleteMonArchives, "11101/3"},
        {Var::DeleteAnaArchives, "00001/3"},
        {Var::DeleteAllArchives, "00000/3"},
        // The cleared log holds its own first entry.
        {Var::DeleteEventLog, "11111/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Desc(c.command).GetName());
        // Each case starts empty. The cleared event log already holds one entry, so the two that
        // fill() adds make 3.
        ASSERT_TRUE(ClearAllArchives());
        ASSERT_TRUE(TheEventLog().Clear());
        fill();
        ASSERT_EQ(counts(), "11111/3");
        Write(c.command, 0);
        EXPECT_EQ(counts(), "11111/3") << "a command written as 0 does nothing";
        Write(c.command, 1);
        EXPECT_EQ(counts(), c.after);
        EXPECT_EQ(GetU16(c.command), 0);
        // The 0 must reach the file too, as a command saved as 1 would be read back as 1 at the
        // next load.
        EXPECT_EQ(StoredE(c.command), 0);
    }
}

TEST_F(CommandCallbacksTest, AlarmQuitAcknowledgesEveryCodeAndReadsZero)
{
    for (int code : {Status::CarrierGasPressure1, Status::SampleGasPressureWarning,
                     Status::TestMode, Status::CurrentOutputLimit + 3})
        SetStatus(code, true, -1);
    // Covers the second kind of state: the four codes above are still active, this one is only
    // waiting to be acknowledged. The command brings both kinds to 0.
    SetStatus(Status::SulphurSumLimit, true, -1);
    SetStatus(Status::SulphurSumLimit, false, -1); // gone, not yet acknowledged
    Write(Var::AlarmQuit, 1);
    for (int code = 0; code < STATUS_CODE_COUNT; ++code)
        EXPECT_EQ(GetStatusState(code), 0) << code;
    EXPECT_EQ(GetU16(Var::AlarmQuit), 0);
    for (auto id : VarFamily::ErrorTab)
        EXPECT_EQ(GetU16(id), 0);
}

TEST_F(CommandCallbacksTest, CalcSimRunsTheTestGasOnceAndReadsZero)
{
    Write(Var::CalcSim, 0);
    EXPECT_EQ(testGasRuns, 0);
    Write(Var::CalcSim, 1);
    // Exactly one run: putting the command back to 0 must not start another.
    EXPECT_EQ(testGasRuns, 1);
    EXPECT_EQ(GetU16(Var::CalcSim), 0);
    // Without a controller to reach, the command still goes back to 0.
    RegisterCommandCallbacks({});
    Write(Var::CalcSim, 1);
    EXPECT_EQ(GetU16(Var::CalcSim), 0);
}

// Switching the parameter log off raises the test-mode code; switching it on again leaves the
// code for the operator to acknowledge.
TEST_F(CommandCallbacksTest, LogParameterOffRaisesTestModeUntilAcknowledged)
{
    // Starts from the switched-on state, so the next write is a real change and the code is known
    // to be inactive before it.
    Write(Var::LogParameter, 1);
    EXPECT_FALSE(IsStatusActive(Status::TestMode));
    Write(Var::LogParameter, 0);
    EXPECT_TRUE(IsStatusActive(Status::TestMode));
    Write(Var::LogParameter, 1);
    EXPECT_TRUE(IsStatusActive(Status::TestMode));
}

TEST_F(CommandCallbacksTest, OutputTestActsOnlyInStop)
{
    const std::string allOff = "1500:0 0";
    struct Case {
        const char* name;
        std::uint16_t gcMode;
        std::uint16_t testMode; // stored before the write
        VarU16Id setting;
        std::uint16_t value;
        // The last frames expected, in order; an empty list means that none may be sent. The value
        // 0x0A5 goes out as the bytes 165 and 0, after a frame that switches everything off.
        std::vector<std::string> frames;
        std::uint16_t outputs;
        // True only where the callback of TestDOMode itself turns the mode on. A mode that was
        // merely stored beforehand raises no code.
        bool testCode;
    } cases[] = {
        {"TestDO in AUTORUN", AUTORUN, 1, Var::TestDO, 0x0A5, {}, 0x0100, false},
        {"TestDOMode in AUTORUN", AUTORUN, 0, Var::TestDOMode, 1, {}, 0x0100, false},
        {"TestAlarmk in AUTORUN", AUTORUN, 1, Var::TestAlarmk, 1, {}, 0x0100, false},
        {"TestDO in STOP without test mode", STOP, 0, Var::TestDO, 0x0A5, {}, 0x0100, false},
        {"test mode on in STOP",
         STOP,
         0,
         Var::TestDOMode,
         1,
         {allOff, "1500:165 0", "56:1", "56:0", "57:1", "57:0"},
         0x0A5,
         true},
        {"TestDO in STOP test mode",
         STOP,
         1,
         Var::TestDO,
         0x0A5,
         {allOff, "1500:165 0"},
         0x0A5,
         false},
        {"TestWarnk in STOP test mode",
         STOP,
         1,
         Var::TestWarnk,
         1,
         {"57:1", "57:1"},
         0x0100,
         false},
        {"test mode off in STOP", STOP, 1, Var::TestDOMode, 0, {allOff, "56:0", "57:0"}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStatusTables();
        SetU16(Var::GCMode, c.gcMode);
        SetU16(Var::TestDOMode, c.testMode);
        SetU16(Var::TestDO, 0x0A5);
        SetU16(Var::TestAlarmk, 0);
        // With the mode on, a contact gets a 1 first and then its setting: "57:1", "57:1" for a
        // warning contact set to 1, "57:1", "57:0" for one set to 0.
        SetU16(Var::TestWarnk, c.setting.index == Var::TestWarnk.index ? 1 : 0);
        // A marker that differs from the test pattern: if it is still there afterwards, the
        // callback left the outputs alone.
        SetU16(Var::DigitalOutputs, 0x0100);
        (void)TakeFrames();
        SetU16(c.setting, c.value);
        Desc(c.setting).OnChange()();
        std::vector<std::string> frames = TakeFrames();
        // The indicators that a status change drives are not this test's business.
        std::erase_if(frames, [](const std::string& f) {
            // The colon belongs to the prefix, so that 56 does not also match a longer number such
            // as 561.
            return f.rfind("56:", 0) != 0 && f.rfind("57:", 0) != 0 && f.rfind("1500:", 0) != 0;
        });
        // Raising and clearing codes may send the contacts first; the test's frames come last.
        ASSERT_GE(frames.size(), c.frames.size());
        // Compared in full, because an empty tail would match any list of frames.
        if (c.frames.empty()) {
            EXPECT_EQ(frames, c.frames);
        } else {
            // The size is cast to a signed type before it is subtracted from the iterator. The
            // length check above keeps the result from falling before the start of the list.
            EXPECT_EQ(std::vector<std::string>(frames.end() -
                                                   static_cast<std::ptrdiff_t>(c.frames.size()),
                                               frames.end()),
                      c.frames);
        }
        EXPECT_EQ(GetU16(Var::DigitalOutputs), c.outputs);
        EXPECT_EQ(IsStatusActive(Status::TestModeDigitalOutputs), c.testCode);
        EXPECT_EQ(IsStatusActive(Status::TestMode), c.testCode);
    }
}

TEST_F(CommandCallbacksTest, CurrentOutputSelectionOfNoVariableBecomesZeroAndIsSaved)
{
    SetU16(Var::CodewortStatus, 1); // class B
    const std::uint16_t existing = Desc(Var::SumSchwefel).GetNumber();
    // The test relies on no variable having this number.
    ASSERT_EQ(FindVarByNumber(9999), nullptr);
    Write(VarFamily::IOutSelect[1], existing);
    EXPECT_EQ(GetU16(VarFamily::IOutSelect[1]), existing);
    Write(VarFamily::IOutSelect[3], 9999);
    EXPECT_EQ(GetU16(VarFamily::IOutSelect[3]), 0);
    // The B file holds the 0: a fresh load reads it.
    SetU16(VarFamily::IOutSelect[3], 77);
    LoadAllVariables();
    EXPECT_EQ(GetU16(VarFamily::IOutSelect[3]), 0);
    EXPECT_EQ(GetU16(VarFamily::IOutSelect[1]), existing);
}
