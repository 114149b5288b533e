#include "analysis/calc/CalculationCallbacks.h"
#include "analysis/calc/RunKind.h"
#include "analysis/control/CAnalysisController.h"
#include "analysis/control/RunStateCallbacks.h"
#include "core/links/ServiceLinks.h"
#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanIoBoard.h"
#include "fieldio/can/CanSend.h"
#include "tests/support/FakeDsfgStack.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t DAY = 86400;
constexpr std::uint16_t CALIBRATION_SIGNAL = 0x40;

// A Wednesday afternoon, local time.
const std::int64_t NOW = ParseDateTime("16.12.2026 14:20:00");

std::uint16_t Outputs()
{
    return GetU16(Var::DigitalOutputs);
}

// Every frame queued for the I/O board since the last call; the word of the last digital-output
// frame (message 1500), or -1 when none went out.
int LastOutputFrame()
{
    int word = -1;
    CanMessage msg;
    std::size_t queued = 0;
    while (ProcessCanSendQueue().Pop(msg, queued)) {
        if (msg.id == CAN_IO_ID_BASE + 1500 && msg.length == 2)
            word = msg.data[0] | (msg.data[1] << 8);
    }
    return word;
}

// Records what the calibration gas tells the DSfG bus.
class RecordingDsfgStack : public FakeDsfgStack {
public:
    int sendNoteEvent(std::int64_t time, int stream, int flag, std::uint32_t event) override
    {
        char line[80];
        std::snprintf(line, sizeof line, "note %lld %d %d %u", static_cast<long long>(time), stream,
                      flag, static_cast<unsigned>(event));
        posts.emplace_back(line);
        return 1;
    }
    int sendTrigger(std::int64_t time, int stream, int flag, std::uint32_t kindMask) override
    {
        char line[80];
        std::snprintf(line, sizeof line, "trigger %lld %d %d 0x%x", static_cast<long long>(time),
                      stream, flag, static_cast<unsigned>(kindMask));
        posts.emplace_back(line);
        return 1;
    }
    std::vector<std::string> posts;
};

// A controller that is never started, driven stage by stage as the controller's cycle does:
// stage 2 while a run is under way, stage 3 after it. The settings start in AUTORUN with an
// error-free calibration done now and the next one a week away, so runs follow the sequence.
class RunStateTest : public ::testing::Test {
protected:
    RunStateTest()
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
        (void)LastOutputFrame();
        SetTime(Var::CurrentLocalTime, NOW);
        SetU16(Var::FirstCalibrationEF, 1);
        SetTime(Var::LastCalTime, NOW);
        SetTime(Var::NextCalTime, NOW + 7 * DAY);
        Restart();
        RegisterRunStateCallbacks({[this] { Controller().ApplyValveOutputs(); },
                                   [this] { Controller().ComputeNextCalibrationTime(); }});
    }
    ~RunStateTest() override
    {
        RegisterRunStateCallbacks({});
        ResetStatusTables();
    }

    // MSMode 1 with these run counts of the eight steps.
    static void SetSequence(const std::array<std::uint16_t, 8>& counts)
    {
        SetU16(Var::MSMode, 1);
        for (std::size_t s = 0; s < counts.size(); ++s)
            SetU16(VarFamily::MSList[s], counts[s]);
    }

    // A fresh controller, as after a program start.
    void Restart()
    {
        m_controller = std::make_unique<CAnalysisController>();
        m_controller->SetAnalyzerClockHook([this] { ++m_clockSets; });
        m_clockSets = 0;
    }
    CAnalysisController& Controller() { return *m_controller; }

    // One run as "kind channel 'MSInfo' valves": the kind it is evaluated as and the stream it
    // counts for (as stage 2 leaves them), and the valve outputs open when it started.
    std::string OneRun()
    {
        const unsigned valves = Outputs() & 0x3f;
        m_controller->UpdateRunState(2);
        char line[64];
        std::snprintf(line, sizeof line, "%u %u '%s' %02x",
                      static_cast<unsigned>(m_controller->CurrentRunKind()),
                      static_cast<unsigned>(GetU16(Var::SamplingChannel)),
                      GetText(Var::MSInfo).c_str(), valves);
        m_controller->UpdateRunState(3);
        return line;
    }

    // Start-up, the first run (kind 0, chosen before the machine ran), then n runs.
    std::vector<std::string> StartAndRun(int n)
    {
        m_controller->UpdateRunState(0);
        (void)OneRun();
        return Runs(n);
    }

    std::vector<std::string> Runs(int n)
    {
        std::vector<std::string> runs;
        for (int i = 0; i < n; ++i)
            runs.push_back(OneRun());
        return runs;
    }

    // Only the kinds of n runs.
    std::vector<std::uint32_t> Kinds(int n)
    {
        std::vector<std::uint32_t> kinds;
        for (int i = 0; i < n; ++i) {
            m_controller->UpdateRunState(2);
            kinds.push_back(m_controller->CurrentRunKind());
            m_controller->UpdateRunState(3);
        }
        return kinds;
    }

    TempDevice m_device;
    std::unique_ptr<CAnalysisController> m_controller;
    int m_clockSets = 0;
};

TEST_F(RunStateTest, StreamSequenceChoosesKindStreamAndValveOfEachRun)
{
    struct Case {
        const char* name;
        std::uint16_t msMode;
        std::array<std::uint16_t, 8> counts;
        std::vector<std::string> runs;
        bool noStepEnabled;
    };
    const Case cases[] = {
        {"two runs of stream 1, one of stream 2",
         1,
         {0, 2, 0, 1, 0, 0, 0, 0},
         {"1 0 'M:1/2' 01", "1 0 'M:2/2' 01", "1 1 'M:1/1' 02", "1 0 'M:1/2' 01", "1 0 'M:2/2' 01",
          "1 1 'M:1/1' 02"},
         false},
        {"a flushing run before each measuring run",
         1,
         {1, 1, 0, 0, 0, 0, 0, 0},
         {"4 6 'S:1/1' 01", "1 0 'M:1/1' 01", "4 6 'S:1/1' 01", "1 0 'M:1/1' 01"},
         false},
        {"stream 4 flushed twice, then measured; stream 3 measured",
         1,
         {0, 0, 0, 0, 0, 1, 2, 1},
         {"1 2 'M:1/1' 04", "4 6 'S:1/2' 08", "4 6 'S:2/2' 08", "1 3 'M:1/1' 08", "1 2 'M:1/1' 04"},
         false},
        {"sequence off measures stream 1 whatever the counts",
         0,
         {3, 0, 2, 2, 0, 0, 0, 1},
         {"1 0 ' ' 01", "1 0 ' ' 01", "1 0 ' ' 01"},
         false},
        {"no step enabled measures stream 1",
         1,
         {0, 0, 0, 0, 0, 0, 0, 0},
         {"1 0 'M:1/0' 01", "1 0 'M:1/0' 01"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        SetSequence(c.counts);
        SetU16(Var::MSMode, c.msMode);
        SetU16(Var::MSStreamCount, 0);
        SetText(Var::MSInfo, "");
        EXPECT_EQ(StartAndRun(static_cast<int>(c.runs.size())), c.runs);
        EXPECT_EQ(IsStatusActive(Status::MultistreamParameter), c.noStepEnabled);
        EXPECT_EQ(GetU16(Var::GCWorkingStatus), 5);
    }
}

TEST_F(RunStateTest, CalibrationSeriesRunsItsKindsAndReturnsToTheSequence)
{
    struct Case {
        const char* name;
        std::uint16_t gcMode;
        std::uint16_t startCount, maxCount;
        std::vector<std::uint32_t> kinds; // from the first run after the mode was applied
        std::uint16_t averaged;
    };
    const Case cases[] = {
        {"regular, averaged from run 2 of 4", 3, 2, 4, {1024, 512, 512, 256, 1}, 3},
        {"regular, a single run", 3, 1, 1, {256, 1}, 1},
        {"basic, a single run", 2, 1, 1, {4096, 1}, 1},
        {"basic with the default counts", 2, 1, 3, {8192, 8192, 4096, 1}, 3},
        {"regular, averaged only in the last run", 3, 3, 3, {1024, 1024, 256, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        SetU16(Var::CalStartCount, c.startCount);
        SetU16(Var::CalMaxCount, c.maxCount);
        m_controller->UpdateRunState(0);
        (void)OneRun();
        SetU16(Var::GCMode, c.gcMode);
        (void)OneRun(); // the sequence run under way when the mode changed
        // The analyser's clock is set as the series begins, and not again during it.
        EXPECT_EQ(m_clockSets, 1);
        EXPECT_EQ(Kinds(static_cast<int>(c.kinds.size())), c.kinds);
        EXPECT_EQ(m_clockSets, 1);
        EXPECT_EQ(GetU16(Var::CalAverageCount), c.averaged);
        EXPECT_EQ(GetU16(Var::CalCount), c.maxCount);
        EXPECT_EQ(GetU16(Var::GCMode), 0);
        EXPECT_EQ(GetU16(Var::GCWorkingStatus), 5);
    }
}

TEST_F(RunStateTest, CalibrationGasValveCarriesTheCalibrationSignalAndTellsTheBus)
{
    RecordingDsfgStack dsfg;
    ScopedLinks links([&](ServiceLinks& l) { l.dsfgStack = &dsfg; });
    SetU16(Var::GCMode, 3);
    m_controller->UpdateRunState(0);
    EXPECT_EQ(Outputs(), 0x01);
    m_controller->UpdateRunState(2);
    // The series begins: the calibration gas flows for the next run, with the signal.
    EXPECT_EQ(Outputs(), 0x10 | CALIBRATION_SIGNAL);
    EXPECT_EQ(LastOutputFrame(), 0x10 | CALIBRATION_SIGNAL);
    EXPECT_EQ(GetTime(Var::LastValveTime), NOW);
    EXPECT_EQ(GetI32(Var::BitsMeas_S3), 0x200);
    const std::string note = "note " + std::to_string(NOW) + " 4 1 " +
                             std::to_string(GetStatusEventNumber(Status::AnalyzerCalibrating));
    const std::string trigger = "trigger " + std::to_string(NOW) + " 4 1 0x1000";
    EXPECT_EQ(dsfg.posts, (std::vector<std::string>{note, trigger}));
    // Further switching to the calibration gas finds the signal on and tells nobody again; the
    // signal stays on after the series (the run processing ends it).
    (void)Runs(4);
    EXPECT_EQ(dsfg.posts.size(), 2u);
    EXPECT_EQ(Outputs(), 0x01 | CALIBRATION_SIGNAL);
}

TEST_F(RunStateTest, FailedCalibrationIsRepeatedOnceThenTheAnalyserStops)
{
    struct Case {
        const char* name;
        std::uint16_t gcMode;
        std::vector<std::uint16_t> failures; // CalCycleErrCounter after each series
        std::vector<std::uint32_t> kinds;
        std::uint16_t gcModeAfter, stateAfter;
    };
    const Case cases[] = {
        {"regular: failed, repeated, succeeded",
         3,
         {1, 0},
         {512, 512, 256, 0, 512, 512, 256, 1},
         0,
         5},
        {"regular: failed twice", 3, {1, 2}, {512, 512, 256, 0, 512, 512, 256, 0}, 1, 1},
        {"basic: failed twice", 2, {1, 2}, {8192, 8192, 4096, 0, 8192, 8192, 4096, 0}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        SetU16(Var::GCMode, 0);
        SetU16(Var::CalCycleErrCounter, 0);
        m_controller->UpdateRunState(0);
        (void)OneRun();
        SetU16(Var::GCMode, c.gcMode);
        (void)OneRun();
        std::vector<std::uint32_t> kinds;
        std::size_t series = 0;
        for (std::size_t i = 0; i < c.kinds.size(); ++i) {
            m_controller->UpdateRunState(2);
            const std::uint32_t kind = m_controller->CurrentRunKind();
            kinds.push_back(kind);
            // The calculation judges the last run of a series before stage 3.
            if ((kind & KIND_MASK_CALIBRATION & KIND_MASK_LAST) != 0 && series < c.failures.size())
                SetU16(Var::CalCycleErrCounter, c.failures[series++]);
            m_controller->UpdateRunState(3);
        }
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(GetU16(Var::GCMode), c.gcModeAfter);
        EXPECT_EQ(GetU16(Var::GCWorkingStatus), c.stateAfter);
        // Entering STOP forgets the failures.
        if (c.gcModeAfter == 1) {
            EXPECT_EQ(GetU16(Var::CalCycleErrCounter), 0);
        }
    }
}

TEST_F(RunStateTest, ReferenceGasSeriesRunsRefMaxCountRunsThenTheSequenceResumes)
{
    SetSequence({0, 0, 0, 1, 0, 0, 0, 0});
    SetU16(Var::RefMaxCount, 3);
    m_controller->UpdateRunState(0);
    (void)OneRun();
    SetU16(Var::GCMode, 4);
    (void)OneRun();
    EXPECT_EQ(Runs(5), (std::vector<std::string>{"16 4 ' ' 20", "16 4 ' ' 20", "16 4 ' ' 20",
                                                 "1 1 'M:1/1' 02", "1 1 'M:1/1' 02"}));
    EXPECT_EQ(GetU16(Var::GCMode), 0);
}

TEST_F(RunStateTest, AutomaticCalibrationBeginsWhenDue)
{
    struct Case {
        const char* name;
        std::uint16_t firstCalibrationDone;
        std::int64_t now; // relative to LastCalTime; NextCalTime is a week after it
        bool due;
    };
    const Case cases[] = {
        {"no error-free calibration since start-up", 0, 60, true},
        {"before the next calibration time", 1, 7 * DAY - 1, false},
        {"at the next calibration time", 1, 7 * DAY, true},
        {"the clock went back by more than a day", 1, -DAY - 1, true},
        {"the clock went back by a day", 1, -DAY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_controller->UpdateRunState(0); // the schedule restarts now
        SetU16(Var::FirstCalibrationEF, c.firstCalibrationDone);
        SetTime(Var::LastCalTime, NOW);
        SetTime(Var::NextCalTime, NOW + 7 * DAY);
        SetTime(Var::CurrentLocalTime, NOW + c.now);
        m_controller->UpdateRunState(2);
        EXPECT_EQ(GetU16(Var::GCWorkingStatus), c.due ? 3 : 5);
        EXPECT_EQ(m_controller->CurrentRunKind(), 0u);
        EXPECT_EQ(GetU16(Var::SelectedValve), c.due ? 5 : 0);
        // A due calibration restarts the schedule from now.
        EXPECT_EQ(GetTime(Var::LastCalTime), c.due ? NOW + c.now : NOW);
        m_controller->UpdateRunState(3);
        EXPECT_EQ(m_controller->CurrentRunKind(), c.due ? 512u : 1u);
        SetTime(Var::CurrentLocalTime, NOW);
        SetU16(Var::FirstCalibrationEF, 1);
    }
}

// The schedule's settings reach the next calibration time through their change callbacks.
TEST_F(RunStateTest, NextCalibrationTimeIsTheChosenDayAtTheChosenLocalHour)
{
    struct Case {
        const char* name;
        const char* lastCal;
        std::uint16_t calMode, calSpan, calHour;
        const char* next;
    };
    const Case cases[] = {
        {"Wednesday afternoon, Wednesdays", "16.12.2026 14:20:00", 3, 7, 6, "23.12.2026 06:00:00"},
        {"Wednesday afternoon, every day", "16.12.2026 14:20:00", 7, 1, 6, "17.12.2026 06:00:00"},
        {"Wednesday early, Wednesdays", "16.12.2026 03:10:00", 3, 7, 6, "23.12.2026 06:00:00"},
        {"Saturday night, Sundays", "19.12.2026 23:59:59", 0, 7, 6, "20.12.2026 06:00:00"},
        {"every 35 days, late hour", "31.12.2026 01:00:00", 7, 35, 23, "04.02.2027 23:00:00"},
    };
    for (std::int32_t diffToUtc : {0, 3600, -18000}) {
        SetI32(Var::DiffToUTC, diffToUtc);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", DiffToUTC " + std::to_string(diffToUtc));
            SetTime(Var::LastCalTime, ParseDateTime(c.lastCal));
            std::string error;
            ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::CalSpan), c.calSpan, true, &error))
                << error;
            ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::CalHour), c.calHour, true, &error))
                << error;
            SetTime(Var::NextCalTime, 0);
            ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::CalMode), c.calMode, true, &error))
                << error;
            EXPECT_EQ(FormatDateTime(GetTime(Var::NextCalTime), 0, true),
                      FormatDateTime(ParseDateTime(c.next), 0, true));
        }
    }
}

TEST_F(RunStateTest, DsfgRequestsAreAcceptedInAutorunAndRefusedOtherwise)
{
    struct Case {
        const char* name;
        std::uint16_t gcMode;
        bool calibration; // else reference gas
        // The request's status after the first and the second evaluation, and GCMode after it.
        std::int32_t status1, status2;
        std::uint16_t gcModeAfter;
    };
    const Case cases[] = {
        {"calibration in STOP", 1, true, 2, 0, 1},
        {"reference gas in STOP", 1, false, 2, 0, 1},
        {"calibration during a calibration series", 3, true, 2, 0, 3},
        {"reference gas during a calibration series", 3, false, 2, 0, 3},
        {"calibration in AUTORUN", 0, true, 1, 1, 3},
        {"reference gas in AUTORUN", 0, false, 1, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        CAnalysisController& controller = Controller();
        SetU16(Var::GCMode, c.gcMode);
        controller.UpdateRunState(0);
        controller.UpdateRunState(2);
        const VarI32Id start = c.calibration ? Var::DSfGStartCalib : Var::DSfGStartRefGas;
        const VarI32Id status = c.calibration ? Var::DSfGCalibStatus : Var::DSfGRefGasStatus;
        SetI32(start, 1);
        controller.UpdateRunState(3);
        EXPECT_EQ(GetI32(status), c.status1);
        EXPECT_EQ(GetI32(start), c.status1 == 2 ? 0 : 1);
        controller.UpdateRunState(2);
        controller.UpdateRunState(3);
        EXPECT_EQ(GetI32(status), c.status2);
        EXPECT_EQ(GetU16(Var::GCMode), c.gcModeAfter);
        SetI32(start, 0);
        SetI32(status, 0);
    }
}

TEST_F(RunStateTest, DsfgRequestsEndWithTheirSeries)
{
    SetU16(Var::RefMaxCount, 1);
    m_controller->UpdateRunState(0);
    (void)OneRun();
    SetI32(Var::DSfGStartCalib, 1);
    EXPECT_EQ(Kinds(1), std::vector<std::uint32_t>{1});
    EXPECT_EQ(GetI32(Var::DSfGCalibStatus), 1);
    // A second request while the first runs is refused; the first goes on.
    SetI32(Var::DSfGStartRefGas, 1);
    EXPECT_EQ(Kinds(4), (std::vector<std::uint32_t>{1, 512, 512, 256}));
    EXPECT_EQ(GetI32(Var::DSfGRefGasStatus), 0);
    EXPECT_EQ(GetI32(Var::DSfGStartRefGas), 0);
    EXPECT_EQ(GetI32(Var::DSfGCalibStatus), 0);
    EXPECT_EQ(GetI32(Var::DSfGStartCalib), 0);
    EXPECT_EQ(Kinds(2), (std::vector<std::uint32_t>{1, 1}));
    // The flags are free again: the next request is taken.
    SetI32(Var::DSfGStartRefGas, 1);
    EXPECT_EQ(Kinds(2), (std::vector<std::uint32_t>{1, 1}));
    EXPECT_EQ(GetI32(Var::DSfGRefGasStatus), 1);
    EXPECT_EQ(GetU16(Var::GCMode), 4);
    EXPECT_EQ(Kinds(2), (std::vector<std::uint32_t>{16, 1}));
    EXPECT_EQ(GetI32(Var::DSfGRefGasStatus), 0);
    EXPECT_EQ(GetI32(Var::DSfGStartRefGas), 0);
    EXPECT_EQ(GetU16(Var::GCMode), 0);
    // A reference-gas request that the bus withdraws ends its series: the run chosen already
    // still uses the reference gas, then the sequence resumes.
    SetU16(Var::RefMaxCount, 100);
    SetI32(Var::DSfGStartRefGas, 1);
    EXPECT_EQ(Kinds(3), (std::vector<std::uint32_t>{1, 1, 16}));
    EXPECT_EQ(GetI32(Var::DSfGRefGasStatus), 1);
    SetI32(Var::DSfGStartRefGas, 0);
    EXPECT_EQ(Kinds(3), (std::vector<std::uint32_t>{16, 16, 1}));
    EXPECT_EQ(GetI32(Var::DSfGRefGasStatus), 0);
    EXPECT_EQ(GetU16(Var::GCMode), 0);
    EXPECT_EQ(GetU16(Var::GCWorkingStatus), 5);
}

TEST_F(RunStateTest, FixedValveOverridesTheSequenceAndRaisesTestMode)
{
    struct Case {
        std::uint16_t fixedValve;
        std::uint16_t selectedValve;
        std::uint16_t valves;
        bool fixed;
    };
    const Case cases[] = {
        {5, 0, 0x10, true},  {0, 5, 0x01, true},  {3, 0, 0x08, true},  {4, 1, 0x20, true},
        {6, 2, 0x04, false}, {6, 4, 0x20, false}, {6, 6, 0x00, false}, {6, 5, 0x10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "FixedValve " << c.fixedValve << ", SelectedValve " << c.selectedValve);
        SetU16(Var::SelectedValve, c.selectedValve);
        std::string error;
        ASSERT_TRUE(VarDescriptor::SetU16(Desc(Var::FixedValve), c.fixedValve, true, &error))
            << error;
        EXPECT_EQ(Outputs() & 0x3f, c.valves);
        EXPECT_EQ(LastOutputFrame(), Outputs());
        EXPECT_EQ(IsStatusActive(Status::ValveFixed), c.fixed);
    }
    // The signal came on with the first calibration gas and stays; test mode stays until the
    // statuses are acknowledged.
    EXPECT_NE(Outputs() & CALIBRATION_SIGNAL, 0);
    EXPECT_TRUE(IsStatusActive(Status::TestMode));
    ClearAllStatuses();
    EXPECT_FALSE(IsStatusActive(Status::TestMode));
}

TEST_F(RunStateTest, FixedValveHoldsWhileTheSequenceGoesOn)
{
    SetSequence({0, 1, 0, 1, 0, 0, 0, 0});
    SetU16(Var::FixedValve, 2);
    EXPECT_EQ(StartAndRun(3),
              (std::vector<std::string>{"1 0 'M:1/1' 04", "1 1 'M:1/1' 04", "1 0 'M:1/1' 04"}));
}

// A valve fixed in the loaded settings is switched with the other derived settings.
TEST_F(RunStateTest, LoadedSettingsSwitchTheFixedValve)
{
    SetU16(Var::FixedValve, 4);
    ApplyLoadedSettings();
    EXPECT_EQ(Outputs(), 0x20);
    EXPECT_TRUE(IsStatusActive(Status::ValveFixed));
}

// A writer's thread switches the valves while the controller thread does: no word that goes to
// the board ever has two valves open.
TEST_F(RunStateTest, ValveSwitchingFromAWriterNeverOpensTwoValves)
{
    SetSequence({0, 1, 0, 1, 0, 0, 0, 0});
    m_controller->UpdateRunState(0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const VarChangeCallback onFixedValve = Desc(Var::FixedValve).OnChange();
        for (int i = 0; i < 5000; ++i) {
            SetU16(Var::FixedValve, i % 2 == 0 ? 3 : 6);
            onFixedValve();
        }
        done = true;
    });
    int wrongWords = 0;
    int words = 0;
    CanMessage msg;
    std::size_t queued = 0;
    // At least one round, even when a busy machine lets the writer finish first.
    do {
        m_controller->UpdateRunState(2);
        m_controller->UpdateRunState(3);
        while (ProcessCanSendQueue().Pop(msg, queued)) {
            if (msg.id != CAN_IO_ID_BASE + 1500)
                continue;
            ++words;
            wrongWords += std::popcount(static_cast<unsigned>(msg.data[0] & 0x3f)) > 1;
        }
    } while (!done);
    writer.join();
    EXPECT_GT(words, 0);
    EXPECT_EQ(wrongWords, 0);
    (void)LastOutputFrame();
}

TEST(RunStateCallbacks, ValidationsOfModeAndSeriesSettings)
{
    TempDevice device;
    ResetAllVarsToDefault();
    RegisterRunStateCallbacks({});
    struct Case {
        const char* name;
        VarU16Id var;
        std::uint16_t value;
        std::uint16_t frontKey;
        bool accepted;
        VarU16Id counter; // restarts at 0 (set to 9 before)
    };
    const Case cases[] = {
        {"BASIC-CAL with the lock closed", Var::GCMode, 2, 0, false, Var::CalCount},
        {"BASIC-CAL with the lock open", Var::GCMode, 2, 1, true, Var::CalCount},
        {"REGULAR-CAL with the lock closed", Var::GCMode, 3, 0, true, Var::CalCount},
        {"calibration start count", Var::CalStartCount, 2, 0, true, Var::CalCount},
        {"calibration run count, averaged runs", Var::CalMaxCount, 5, 0, true,
         Var::CalAverageCount},
        {"calibration run count, runs", Var::CalMaxCount, 7, 0, true, Var::CalCount},
        {"reference run count", Var::RefMaxCount, 4, 0, true, Var::RefCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetU16(Var::GCMode, 0);
        SetU16(Var::FrontkeyStatus, c.frontKey);
        SetU16(c.counter, 9);
        std::string error;
        EXPECT_EQ(VarDescriptor::SetU16(Desc(c.var), c.value, true, &error), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(GetU16(c.var), c.value);
            if (c.var.index != Var::GCMode.index) {
                EXPECT_EQ(GetU16(c.counter), 0);
            }
        } else {
            EXPECT_EQ(GetU16(c.var), 0);
            EXPECT_EQ(error, GetLangText(973));
        }
    }
}

} // namespace
