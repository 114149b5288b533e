// The controller's one-second cycle against the analyser simulator: the cycle runs on the test's
// thread (no worker), a few hundred milliseconds apart, and the simulator records what it was
// sent and runs its states and runs as the analyser does.
#include "analysis/control/CAnalysisController.h"
#include "analysis/link/ChromatogramFetch.h"
#include "analysis/link/DefaultRegisterMap.h"
#include "core/links/ServiceLinks.h"
#include "core/links/VarLinks.h"
#include "core/log/CountedLog.h"
#include "core/status/IoBoardState.h"
#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/time/TickState.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "tests/fieldio/modbus/ModbusTestPeers.h"
#include "tests/support/CountedLines.h"
#include "tests/support/LogFollower.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempDevice.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace mbtest;

namespace {

class RecordingIndicators : public IoBoardIndicators {
public:
    void CanIoSetIndicator(int indicator, int mode) override
    {
        std::scoped_lock lock(m_lock);
        if (indicator == 1)
            m_link = mode;
    }
    void CanIoSetAlarmContact(bool, bool) override {}
    void CanIoSetWarningContact(bool, bool) override {}
    int Link()
    {
        std::scoped_lock lock(m_lock);
        return m_link;
    }

private:
    std::mutex m_lock;
    int m_link = -1;
};

class RecordingParams : public IoBoardParamLink {
public:
    void CanIoRequestParameter(std::uint8_t) override {}
    void CanIoWriteParameter(std::uint8_t number, std::uint32_t value) override
    {
        std::scoped_lock lock(m_lock);
        writes.emplace_back(number, value);
    }
    std::mutex m_lock;
    std::vector<std::pair<int, std::uint32_t>> writes;
};

constexpr int CYCLE_PAUSE_MS = 250;

class ControllerCycle : public ::testing::Test {
protected:
    // Starts the simulator as the analyser (runs of runSeconds) and a controller on it.
    void Begin(std::vector<std::string> options = {}, int runSeconds = 3)
    {
        ASSERT_TRUE(InstallDefaultRegisterMap());
        const std::string mapFile = (SourceDir() / "data" / "Varian.csv").string();
        options.insert(options.end(), {"--map", mapFile, "--ftp-port", "0", "--run-seconds",
                                       std::to_string(runSeconds), "--serial", "4711"});
        sim = std::make_unique<AnalyserSim>(options);
        ASSERT_TRUE(sim->Ready());
        std::ofstream(dev.Root() / "device.ini")
            << "[ports]\nanalyser_modbus = " << sim->Port() << "\n";
        ASSERT_TRUE(DeviceProfile::Instance().Load(dev.Root() / "device.ini"));
        SetText(Var::CpIPAddress, "127.0.0.1");
        for (VarU16Id id : {Var::ColumnEnable_0, Var::ColumnEnable_1, Var::ColumnEnable_2})
            SetU16(id, 1);
        for (VarU16Id id : {Var::GCMode, Var::GCWorkingStatus, Var::MSMode, Var::MaxPauseTime,
                            Var::ServiceMode, Var::FtpFlushChromFileMode})
            SetU16(id, 0);
        SetU16(Var::MaxRunTime, 120);
        SetI32(Var::GasAnalyzerNo, 0);
        SetI32(Var::AnalysisCounter, 0);
        g_analyserRunSeconds = 0;
        g_analyserPauseSeconds = 0;
        controller = std::make_unique<CAnalysisController>(SimTimings(),
                                                           CAnalysisController::Cycling::ByCaller);
        ControllerHooks hooks;
        hooks.processChromatogram = [this](const RunPeakTables&, std::uint32_t, CCalculationJob&,
                                           AnalysisResult&, std::string&, int) { ++evaluated; };
        controller->SetHooks(std::move(hooks));
        ASSERT_TRUE(controller->Start());
        startAddress = controller->RegisterMap()->Find("StartGC")->Address();
        stopAddress = controller->RegisterMap()->Find("StopGC")->Address();
        resetAddress = controller->RegisterMap()->Find("ResetGC")->Address();
    }
    void TearDown() override
    {
        if (controller)
            controller->Stop();
        controller.reset();
        sim.reset();
        DeviceProfile::Instance().Clear();
        ResetStatusTables();
    }

    void Cycle()
    {
        controller->ControllerCycle();
        std::this_thread::sleep_for(std::chrono::milliseconds(CYCLE_PAUSE_MS));
    }
    // Cycles until done holds after a cycle; false when it did not within cycles.
    bool CycleUntil(const std::function<bool()>& done, int cycles = 40)
    {
        for (int i = 0; i < cycles; ++i) {
            Cycle();
            if (done())
                return true;
        }
        return false;
    }
    // The gate is open once the analyser was seen READY without data: the link is up, the
    // simulator is READY and one more cycle has passed.
    bool CycleUntilReadySeen()
    {
        return CycleUntil([this] {
            return GetU16(Var::ConnectStatus) == 1 && GetU16(Var::InstrumentState) == 4 &&
                   controller->Image().dataAvailable == 0;
        });
    }
    // The command writes (function 5 to the register) among the requests recorded since the
    // last call.
    std::map<int, int> Commands()
    {
        std::map<int, int> counts;
        for (const std::string& item : sim->RequestBodies()) {
            unsigned address = 0;
            if (std::sscanf(item.c_str(), "%*d:0105%4x", &address) == 1)
                ++counts[static_cast<int>(address)];
        }
        EXPECT_EQ(sim->Command("clear"), "ok");
        return counts;
    }
    std::string Value(const std::string& name)
    {
        std::string answer = sim->Command("value " + name);
        return answer.size() > 3 ? answer.substr(3) : answer;
    }

    TempDevice dev;
    RecordingIndicators indicators;
    RecordingParams params;
    ScopedLinks links{[this](ServiceLinks& l) {
        l.ioIndicators = &indicators;
        l.ioBoardParam = &params;
    }};
    std::unique_ptr<AnalyserSim> sim;
    std::unique_ptr<CAnalysisController> controller;
    int evaluated = 0;
    int startAddress = 0, stopAddress = 0, resetAddress = 0;
};

} // namespace

// A link that is down: every cycle reports it (code 50, or 201 in STOP), logs the fault and
// starts nothing; once restored the link is up again and the codes clear.
TEST_F(ControllerCycle, LinkDownEveryCycleThenRestored)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_TRUE(CycleUntilReadySeen());
    EXPECT_EQ(indicators.Link(), 1);
    EXPECT_TRUE(GetU16(Var::RU6100Status) & 0x80);
    const struct {
        std::uint16_t gcMode;
        int code, other;
    } cases[] = {{0, 50, 201}, {1, 201, 50}};
    FakeClock clock{GetClock().UtcMillis()};
    ScopedClock useClock{clock};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gcMode);
        SetU16(Var::GCMode, c.gcMode);
        ASSERT_EQ(sim->Command("link drop"), "ok");
        ASSERT_EQ(sim->Command("clear"), "ok");
        // The count of the case before reaches the log, and a minute after that line the next
        // goes to the log at once.
        clock.Advance(CountedLog::INTERVAL_MS);
        FlushCountedLogs();
        clock.Advance(CountedLog::INTERVAL_MS);
        LogFollower gc("Gc");
        for (int i = 0; i < 2; ++i) {
            Cycle();
            EXPECT_EQ(GetU16(Var::ConnectStatus), 0);
            EXPECT_EQ(GetStatusState(c.code), 1);
            EXPECT_NE(GetStatusState(c.other), 1);
            EXPECT_EQ(indicators.Link(), 0);
            EXPECT_FALSE(GetU16(Var::RU6100Status) & 0x80);
            EXPECT_EQ(GetU16(Var::InstrumentState), 0); // the zeroed image was published
        }
        // The second cycle's is counted for the minute's line.
        EXPECT_EQ(gc.Count("Rerovov() fault"), 1);
        EXPECT_EQ(Commands()[startAddress], 0);
        ASSERT_EQ(sim->Command("link ok"), "ok");
        ASSERT_TRUE(CycleUntil([] { return GetU16(Var::ConnectStatus) == 1; }));
        EXPECT_NE(GetStatusState(c.code), 1);
        EXPECT_EQ(indicators.Link(), 1);
    }
    // Its link thread reads the clock lent here: it stops before the clock goes.
    controller->Stop();
    controller.reset();
}

// The first cycle: the platform and version values, the reboot pulse, parameter 11 back to 0,
// and StopGC. An analyser holding a finished run whose start-up StopGC was refused gets it again
// in the next cycle; its old run is never evaluated, and the first run the controller starts is.
TEST_F(ControllerCycle, StartupStopRepeatedUntilTakenAndOldRunNotEvaluated)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    // A run of the analyser finishes before the controller's first cycle.
    ASSERT_TRUE(WaitUntil(
        [this] { return sim->Command("status").find("state 4") != std::string::npos; }, 30s));
    ASSERT_EQ(sim->Command("StartGC"), "ok");
    ASSERT_TRUE(WaitUntil([this] { return Value("DataAvailable") == "1"; }, 30s));
    ASSERT_EQ(Value("NoOfRuns"), "1");
    ASSERT_EQ(sim->Command("clear"), "ok");

    ASSERT_EQ(sim->Command("fault exception 4"), "ok"); // the first StopGC is refused
    g_ioParameter11 = 1;
    Cycle();
    // Refused, then written again once the status poll found the link up.
    EXPECT_EQ(Commands()[stopAddress], 2);
    EXPECT_EQ(Value("DataAvailable"), "0");
    EXPECT_EQ(controller->Image().dataAvailable, 1); // polled before the second StopGC
    EXPECT_EQ(GetText(Var::SoftwareVersion), "1.327");
    EXPECT_EQ(GetU16(Var::MatrixVersion), 60);
    EXPECT_EQ(GetText(Var::KernelBLVersion), "0.0");
    EXPECT_EQ(GetStatusState(8), 2); // pulsed: set and at once cleared
    EXPECT_EQ(GetStatusState(9), 0);
    {
        std::scoped_lock lock(params.m_lock);
        EXPECT_EQ(std::count(params.writes.begin(), params.writes.end(),
                             std::pair<int, std::uint32_t>(11, 0)),
                  1);
    }
    g_ioParameter11 = IO_PARAMETER11_NO_REPLY;
    // The gate opens, a run starts, and the cycle takes over that run only.
    ASSERT_TRUE(CycleUntil([this] { return evaluated == 1; }, 60));
    EXPECT_EQ(controller->Image().noOfRuns, 2);
    EXPECT_EQ(GetI32(Var::AnalysisCounter), 1);
    EXPECT_EQ(GetU16(Var::AnalysisFinished), 1);
    auto commands = Commands();
    EXPECT_EQ(commands[stopAddress], 0);
    EXPECT_GE(commands[startAddress], 1);
}

// What blocks a start in READY: the carrier-gas codes always, and a carrier-gas pressure outside
// its band (4.95 .. 6.05 bar) before its debounced code is up; the sample-gas code only while
// MSMode is off; a code that is gone blocks nothing.
TEST_F(ControllerCycle, StatusCodesThatBlockAStart)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_EQ(sim->Command("start ignore"), "ok"); // the analyser stays READY
    ASSERT_TRUE(CycleUntilReadySeen());
    constexpr int NO_CODE = -1;
    constexpr int NO_CARRIER = -1;
    const struct {
        const char* what;
        int code;
        bool gone;
        std::uint16_t msMode;
        int carrier; // the carrier gas watched (4-20 mA), NO_CARRIER for none
        float pressure;
        bool starts;
    } cases[] = {
        {"131", 131, false, 1, NO_CARRIER, 0.0f, false},
        {"132", 132, false, 1, NO_CARRIER, 0.0f, false},
        {"200, MSMode off", 200, false, 0, NO_CARRIER, 0.0f, false},
        {"200, MSMode on", 200, false, 1, NO_CARRIER, 0.0f, true},
        {"200 gone", 200, true, 0, NO_CARRIER, 0.0f, true},
        {"carrier gas 0 below its band, no code yet", NO_CODE, false, 1, 0, 4.9f, false},
        {"carrier gas 1 above its band, no code yet", NO_CODE, false, 1, 1, 6.1f, false},
        {"carrier gas 0 inside its band", NO_CODE, false, 1, 0, 5.5f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetStatusTables();
        if (c.code != NO_CODE)
            SetStatus(c.code, true, -1);
        if (c.gone)
            SetStatus(c.code, false, -1);
        SetU16(Var::MSMode, c.msMode);
        for (int n = 0; n < 2; ++n) {
            SetU16(VarFamily::CarrierGasMode[n], n == c.carrier ? 2 : 0);
            SetF32(VarFamily::CarrierGasSetVal[n], 5.5f);
            SetF32(VarFamily::CarrierGasDev[n], 10.0f);
            SetF32(VarFamily::CarrierGas[n], n == c.carrier ? c.pressure : 0.0f);
        }
        // Three cycles: one start, then its two cycles of hold-off.
        ASSERT_EQ(sim->Command("clear"), "ok");
        for (int i = 0; i < 3; ++i)
            Cycle();
        EXPECT_EQ(Commands()[startAddress], c.starts ? 1 : 0);
    }
    for (auto id : VarFamily::CarrierGasMode)
        SetU16(id, 0);
}

// After a start the next two READY cycles write nothing; a refused start is written again in the
// next cycle. In STOP, READY shows "Stopped" and starts nothing.
TEST_F(ControllerCycle, HoldOffAfterAStartAndRetryAfterARefusal)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_EQ(sim->Command("start ignore"), "ok");
    ASSERT_TRUE(CycleUntilReadySeen());
    // Line up on a cycle that writes StartGC.
    (void)Commands();
    ASSERT_TRUE(CycleUntil([this] { return Commands()[startAddress] == 1; }, 4));
    std::vector<int> perCycle;
    for (int i = 0; i < 4; ++i) {
        Cycle();
        perCycle.push_back(Commands()[startAddress]);
    }
    EXPECT_EQ(perCycle, (std::vector<int>{0, 0, 1, 0}));
    EXPECT_EQ(g_analyserRunTimerOn.load(), true);

    // Refused (the analyser is held in READY and refuses starts): every cycle tries again.
    ASSERT_EQ(sim->Command("state 4"), "ok");
    ASSERT_EQ(sim->Command("start refuse"), "ok");
    Cycle();
    Cycle();
    (void)Commands();
    perCycle.clear();
    for (int i = 0; i < 3; ++i) {
        Cycle();
        perCycle.push_back(Commands()[startAddress]);
    }
    EXPECT_EQ(perCycle, (std::vector<int>{1, 1, 1}));

    // STOP as the run-state machine keeps it: the mode and the state both STOP.
    SetU16(Var::GCMode, 1);
    SetU16(Var::GCWorkingStatus, 1);
    for (int i = 0; i < 4; ++i)
        Cycle();
    EXPECT_EQ(Commands()[startAddress], 0);
    EXPECT_EQ(GetText(Var::InstrumentCycle), "Stopped");
}

// Run detection: a new run counter without data and the same counter with data are both ignored;
// a run the controller did not start is taken over but not evaluated; the counter wraps at
// 100000000; the finish hour is the local one whatever the zone offset.
TEST_F(ControllerCycle, RunDetectionCounterWrapAndFinishTime)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    // No start: the runs that finish are not the controller's.
    SetStatus(131, true, -1);
    ASSERT_TRUE(CycleUntilReadySeen());
    SetI32(Var::AnalysisCounter, 99999999);
    SetI32(Var::DiffToUTC, 3600);
    const std::int64_t finish = 1797431136; // 14:25:36 as local-time seconds
    SetTime(Var::CurrentLocalTime, finish);
    const int runs = controller->Image().noOfRuns;

    ASSERT_EQ(sim->Command("put NoOfRuns " + std::to_string(runs + 1)), "ok");
    Cycle();
    Cycle();
    EXPECT_EQ(GetI32(Var::AnalysisCounter), 99999999);

    ASSERT_EQ(sim->Command("put DataAvailable 1"), "ok");
    ASSERT_TRUE(CycleUntil([] { return GetI32(Var::AnalysisCounter) != 99999999; }, 3));
    EXPECT_EQ(GetI32(Var::AnalysisCounter), 0);
    EXPECT_EQ(evaluated, 0); // not started by the controller
    EXPECT_EQ(GetTime(Var::LastFinishTime), finish);
    DateTime when;
    LockedGmTime(when, finish);
    EXPECT_EQ(GetU16(Var::LastFinishTime_hours), when.hour);
    EXPECT_EQ(GetU16(Var::LastFinishTime_minutes), when.minute);
    EXPECT_EQ(GetU16(Var::LastFinishTime_day), when.day);

    // The same counter with data: nothing more.
    Cycle();
    Cycle();
    EXPECT_EQ(GetI32(Var::AnalysisCounter), 0);
}

// A run with 31 peaks on channel 1 raises 203 and is still evaluated, from its first 30 peaks.
TEST_F(ControllerCycle, ThirtyOnePeaksWarnAndEvaluateThirty)
{
    ASSERT_NO_FATAL_FAILURE(Begin({}, 2));
    ASSERT_EQ(sim->Command("peaks extra 30"), "ok");
    ASSERT_TRUE(CycleUntilReadySeen());
    ASSERT_TRUE(CycleUntil([this] { return evaluated == 1; }, 60));
    EXPECT_GT(controller->Image().numberPeak[0], 30);
    EXPECT_EQ(GetStatusState(203), 1);
    const RunPeakTables& peaks = controller->Peaks();
    EXPECT_EQ(peaks.peakCount[0] - peaks.gapCount[0], 30);
}

// The pause supervision: with MaxPauseTime 0 nothing; with 1, one ResetGC once more than 60
// pause seconds have passed after a finished run, and not again before the next one.
TEST_F(ControllerCycle, PauseSupervisionResetsOnce)
{
    ASSERT_NO_FATAL_FAILURE(Begin({}, 2));
    ASSERT_TRUE(CycleUntilReadySeen());
    // No further run once this one is under way.
    ASSERT_TRUE(CycleUntil(
        [this] {
            if (controller->Image().instrumentState == 2)
                (void)sim->Command("start ignore");
            return evaluated == 1;
        },
        60));
    ASSERT_EQ(sim->Command("clear"), "ok");
    g_analyserPauseSeconds = 10000;
    Cycle();
    Cycle();
    EXPECT_EQ(Commands()[resetAddress], 0) << GetU16(Var::MaxPauseTime);

    SetU16(Var::MaxPauseTime, 1);
    g_analyserPauseSeconds = 60;
    Cycle();
    EXPECT_EQ(Commands()[resetAddress], 0);
    g_analyserPauseSeconds = 61;
    Cycle();
    EXPECT_EQ(Commands()[resetAddress], 1);
    EXPECT_NE(GetStatusState(334), 1); // set, and cleared once the write was taken
    EXPECT_NE(GetStatusState(334), 0);
    EXPECT_FALSE(g_analyserRunTimerOn.load());
    Cycle();
    Cycle();
    EXPECT_EQ(Commands()[resetAddress], 0);
}

// RUNNING shows seconds since the start and the analyser's running time; the states 0 and 1
// raise their hint codes; an unknown state is logged and the link stays up.
TEST_F(ControllerCycle, StatesShownAndUnknownStateLogged)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_TRUE(CycleUntilReadySeen());
    ASSERT_EQ(sim->Command("state 2"), "ok");
    ASSERT_EQ(sim->Command("put CurrentRunningTime 15"), "ok");
    g_analyserRunSeconds = 17;
    Cycle();
    EXPECT_EQ(GetText(Var::InstrumentCycle), "017-015");

    const struct {
        int state;
        int code242, code243;
    } cases[] = {{0, 1, 0}, {1, 2, 1}, {3, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_EQ(sim->Command("state " + std::to_string(c.state)), "ok");
        Cycle();
        EXPECT_EQ(GetStatusState(242), c.code242);
        EXPECT_EQ(GetStatusState(243), c.code243);
    }
    LogFollower gc("Gc");
    ASSERT_EQ(sim->Command("state 11"), "ok");
    Cycle();
    EXPECT_EQ(gc.Count("Unknown CP4900 state"), 1);
    EXPECT_EQ(GetU16(Var::ConnectStatus), 1);
}

// An analyser that reports an unknown state does so on every cycle: its line reaches the log at
// most once a minute, the next one with the count of that minute.
TEST_F(ControllerCycle, AnUnknownStateReachesTheLogOnceAMinuteWithItsCount)
{
    constexpr int CYCLES = 100;
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_TRUE(CycleUntilReadySeen());
    FakeClock clock{GetClock().UtcMillis()};
    ScopedClock useClock{clock};
    LogFollower gc("Gc");
    ASSERT_EQ(sim->Command("state 11"), "ok");
    for (int i = 0; i < CYCLES; ++i) {
        controller->ControllerCycle();
        clock.Advance(100);
    }
    clock.Advance(CountedLog::INTERVAL_MS);
    FlushCountedLogs();
    const std::string text = GetLangText(1131);
    std::vector<std::string> lines;
    for (const std::string& line : gc.Lines())
        if (line.starts_with(text))
            lines.push_back(line);
    EXPECT_EQ(WithoutEventTimes(lines),
              (std::vector<std::string>{text, text + " (" + std::to_string(CYCLES - 1) +
                                                  " times in the last minute)"}));
}

// An analyser whose link is down every cycle: its fault reaches the log once a minute, the next
// line with the count of that minute.
TEST_F(ControllerCycle, ALinkDownEveryCycleReachesTheLogOnceAMinuteWithItsCount)
{
    // Each cycle waits out the poll of a link that is down: a few make the point.
    constexpr int CYCLES = 3;
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_TRUE(CycleUntilReadySeen());
    FakeClock clock{GetClock().UtcMillis()};
    ScopedClock useClock{clock};
    clock.Advance(CountedLog::INTERVAL_MS);
    FlushCountedLogs();
    LogFollower gc("Gc");
    ASSERT_EQ(sim->Command("link drop"), "ok");
    for (int i = 0; i < CYCLES; ++i) {
        controller->ControllerCycle();
        clock.Advance(100);
    }
    EXPECT_EQ(gc.Lines(), std::vector<std::string>{"Rerovov() fault"});
    clock.Advance(CountedLog::INTERVAL_MS);
    FlushCountedLogs();
    EXPECT_EQ(WithoutEventTimes(gc.Lines()),
              (std::vector<std::string>{"Rerovov() fault", "Rerovov() fault (" +
                                                               std::to_string(CYCLES - 1) +
                                                               " times in the last minute)"}));
    // Its link thread reads the clock lent here: it stops before the clock goes.
    controller->Stop();
    controller.reset();
}

// A run longer than MaxRunTime raises 52 "Runtime exceeded" and no other code of the analyser;
// a run that has not passed it shows none.
TEST_F(ControllerCycle, ARunBeyondMaxRunTimeRaisesRuntimeExceeded)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_TRUE(CycleUntilReadySeen());
    ASSERT_EQ(sim->Command("state 2"), "ok"); // running: no start resets the seconds
    const struct {
        std::int32_t runSeconds;
        std::vector<int> codes; // the active codes among the analyser's 50..57
    } cases[] = {{120, {}}, {121, {52}}, {17, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runSeconds);
        g_analyserRunSeconds = c.runSeconds;
        Cycle();
        std::vector<int> active;
        for (int code = 50; code <= 57; ++code)
            if (IsStatusActive(code))
                active.push_back(code);
        EXPECT_EQ(active, c.codes);
    }
}

// The flushing chromatogram's fetch: an analyser that refuses the login raises code 55 with the
// connection-failure text; a shut-down that ends the fetch in the login raises nothing.
TEST_F(ControllerCycle, AFlushingFetchEndedByTheShutDownRaisesNoCode)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_TRUE(CycleUntilReadySeen());
    const std::filesystem::path ftpRoot = dev.Root() / "ftp";
    std::filesystem::create_directories(ftpRoot);
    std::ofstream(ftpRoot / "CHROM.DAT") << "a flushing chromatogram";
    SetU16(Var::FtpFlushChromFileMode, 1);
    SetText(Var::CpFtpPassword, "flush-7");
    struct Case {
        const char* name;
        const char* mode;
        const char* password; // the server's
        bool shutDown;
    } cases[] = {
        {"login refused", "serve", "other", false},
        {"shut-down in the login", "silent", "flush-7", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerProcess server({"/usr/bin/python3",
                            (SourceDir() / "tests/support/ftp_test_server.py").string(), "--root",
                            ftpRoot.string(), "--user", "varian", "--password", c.password,
                            "--mode", c.mode});
        const int ftpPort = WaitForPort(server);
        ASSERT_NE(ftpPort, 0);
        std::ofstream(dev.Root() / "device.ini") << "[ports]\nanalyser_modbus = " << sim->Port()
                                                 << "\nanalyser_ftp = " << ftpPort << "\n";
        ASSERT_TRUE(DeviceProfile::Instance().Load(dev.Root() / "device.ini"));
        ResetStatusTables();
        ASSERT_EQ(sim->Command("state 0"), "ok");
        Cycle();
        LogFollower gc("Gc");
        ResetFetchLineCounts();
        ASSERT_EQ(sim->Command("state 1"), "ok");
        std::thread cycle([&] { Cycle(); });
        if (c.shutDown) {
            server.WaitForLine("CONNECT", PEER_LINE_DEADLINE_MS);
            // What the controller's Stop sets first; the test's thread still owns the cycle.
            const_cast<Event&>(controller->StopEvent()).Set();
        }
        cycle.join();
        EXPECT_EQ(IsStatusActive(55), !c.shutDown);
        EXPECT_EQ(gc.Count(GetLangText(921)), c.shutDown ? 0 : 1);
    }
}

// A wrong analyser: code 53, and nothing more is done with it, no start and no state codes,
// until the numbers agree.
TEST_F(ControllerCycle, WrongAnalyserIsLeftAlone)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_TRUE(CycleUntilReadySeen());
    SetI32(Var::GasAnalyzerNo, 4712);
    ASSERT_EQ(sim->Command("start ignore"), "ok");
    ASSERT_EQ(sim->Command("state 0"), "ok");
    ASSERT_EQ(sim->Command("clear"), "ok");
    for (int i = 0; i < 3; ++i)
        Cycle();
    EXPECT_EQ(GetStatusState(53), 1);
    EXPECT_EQ(GetStatusState(242), 0);
    EXPECT_EQ(Commands()[startAddress], 0);
    SetI32(Var::GasAnalyzerNo, 4711);
    Cycle();
    EXPECT_EQ(GetStatusState(53), 2);
    EXPECT_EQ(GetStatusState(242), 1);
}

// On its worker thread: the printer is made before the first cycle runs, the cycles run the
// monitors once each, and Stop ends them, joining the printer's job as the worker leaves.
TEST(ControllerWorker, PrinterBeforeTheFirstCycleAndJoinedOnStop)
{
    TempDevice dev;
    ASSERT_TRUE(InstallDefaultRegisterMap());
    const std::string mapFile = (SourceDir() / "data" / "Varian.csv").string();
    AnalyserSim sim({"--map", mapFile, "--ftp-port", "0"});
    ASSERT_TRUE(sim.Ready());
    std::ofstream(dev.Root() / "device.ini") << "[ports]\nanalyser_modbus = " << sim.Port() << "\n";
    ASSERT_TRUE(DeviceProfile::Instance().Load(dev.Root() / "device.ini"));
    SetText(Var::CpIPAddress, "127.0.0.1");
    SetU16(Var::ConnectStatus, 0);

    std::mutex lock;
    std::vector<std::string> calls;
    auto record = [&](const char* what) {
        std::scoped_lock guard(lock);
        calls.emplace_back(what);
    };
    ControllerHooks hooks;
    hooks.createPrinter = [&] { record("printer"); };
    hooks.joinPrinter = [&] { record("join"); };
    hooks.runMonitors = [&] { record("cycle"); };
    CAnalysisController controller;
    controller.SetHooks(std::move(hooks));
    ASSERT_TRUE(controller.Start());
    EXPECT_TRUE(WaitUntil([] { return GetU16(Var::ConnectStatus) == 1; }, 30s));
    controller.Stop();
    std::scoped_lock guard(lock);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "printer");
    EXPECT_EQ(calls.back(), "join");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "printer"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "join"), 1);
    DeviceProfile::Instance().Clear();
    ResetStatusTables();
}

namespace {

constexpr std::uint16_t COLUMN_OK = 0;
constexpr std::uint16_t COLUMN_WAIT = 1;
constexpr std::uint16_t COLUMN_OFF = 2;

// The variables one column publishes.
struct ColumnVars {
    VarU16Id enable, state;
    VarF32Id temp, setTemp, pressure, setPressure, injector, setInjector;
};

const ColumnVars COLUMN_VARS[3] = {
    {Var::ColumnEnable_0, Var::ColumnState_0, Var::ColumnTemp_0, Var::SetColumnTemp_0,
     Var::ColumnPressure_0, Var::SetColumnPressure_0, Var::InjectorTemp_0, Var::SetInjectorTemp_0},
    {Var::ColumnEnable_1, Var::ColumnState_1, Var::ColumnTemp_1, Var::SetColumnTemp_1,
     Var::ColumnPressure_1, Var::SetColumnPressure_1, Var::InjectorTemp_1, Var::SetInjectorTemp_1},
    {Var::ColumnEnable_2, Var::ColumnState_2, Var::ColumnTemp_2, Var::SetColumnTemp_2,
     Var::ColumnPressure_2, Var::SetColumnPressure_2, Var::InjectorTemp_2, Var::SetInjectorTemp_2},
};

// The six values of a column in publishing order: temperature and its set value, pressure (bar)
// and its set value, injector temperature and its set value.
std::vector<float> ColumnValues(const ColumnVars& v)
{
    std::vector<float> values;
    for (VarF32Id id : {v.temp, v.setTemp, v.pressure, v.setPressure, v.injector, v.setInjector})
        values.push_back(GetF32(id));
    return values;
}

} // namespace

// Each enabled column publishes what the analyser reports: its state (WAIT while a temperature
// or the pressure has not reached its set value; an injector without a set temperature never
// waits) and its values, pressures in bar. A column not enabled shows OFF and zeros, also right
// after it showed values.
TEST_F(ControllerCycle, EachEnabledColumnPublishesItsStateAndValuesAndADisabledOneOffAndZeros)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_TRUE(CycleUntil([] { return GetU16(Var::ConnectStatus) == 1; }));
    struct Column {
        bool enabled;
        int tempState, injectorState, pressureState; // 1: set value reached
        int setInjector;
        std::uint16_t state;
    };
    constexpr Column off{false, 1, 1, 1, 110, COLUMN_OFF};
    const struct {
        const char* name;
        Column columns[3];
    } cases[] = {
        {"reached, column heating, off",
         {{true, 1, 1, 1, 110, COLUMN_OK}, {true, 0, 1, 1, 110, COLUMN_WAIT}, off}},
        {"pressure building, off, injector heating",
         {{true, 1, 1, 0, 110, COLUMN_WAIT}, off, {true, 1, 0, 1, 110, COLUMN_WAIT}}},
        {"off, injector without set value, reached",
         {off, {true, 1, 0, 1, 0, COLUMN_OK}, {true, 1, 1, 1, 110, COLUMN_OK}}},
    };
    // The simulator's set values per column: temperature, pressure (Pa); the actual values follow
    // them at once.
    const int setTemp[3] = {80, 70, 60};
    const int setPressure[3] = {200000, 150000, 100000};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < 3; ++k) {
            const Column& col = c.columns[k];
            const std::string n = std::to_string(k + 1);
            SetU16(COLUMN_VARS[k].enable, col.enabled ? 1 : 0);
            ASSERT_EQ(sim->Command("put Ch" + n + "TempState " + std::to_string(col.tempState)),
                      "ok");
            ASSERT_EQ(
                sim->Command("put Ch" + n + "InjTempState " + std::to_string(col.injectorState)),
                "ok");
            ASSERT_EQ(
                sim->Command("put Ch" + n + "PressureState " + std::to_string(col.pressureState)),
                "ok");
            ASSERT_EQ(
                sim->Command("put SetInjector" + n + "Temp " + std::to_string(col.setInjector)),
                "ok");
            ASSERT_TRUE(WaitUntil(
                [&] { return std::stod(Value("Injector" + n + "Temp")) == col.setInjector; }));
        }
        Cycle();
        EXPECT_EQ(GetU16(Var::ConnectStatus), 1);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const Column& col = c.columns[k];
            EXPECT_EQ(GetU16(COLUMN_VARS[k].state), col.state);
            const float t = static_cast<float>(setTemp[k]);
            const float bar = static_cast<float>(setPressure[k] / 100000.0);
            const float injector = static_cast<float>(col.setInjector);
            const std::vector<float> expected =
                col.enabled ? std::vector<float>{t, t, bar, bar, injector, injector}
                            : std::vector<float>(6, 0.0f);
            EXPECT_EQ(ColumnValues(COLUMN_VARS[k]), expected);
        }
    }
}

// A channel poll that fails (here: the first column's temperature lies where the analyser answers
// every read with an exception) is a lost link: every column shows OFF and zeros, not the values
// of an earlier cycle.
TEST_F(ControllerCycle, AFailedChannelPollShowsEveryColumnOffWithZeros)
{
    std::string map(DefaultRegisterMapText());
    const std::string line = "Column1Temp;1109;";
    const std::size_t at = map.find(line);
    ASSERT_NE(at, std::string::npos);
    // Two words across the end of the holding registers.
    map.replace(at, line.size(), "Column1Temp;19999;");
    const std::filesystem::path file =
        dev.Map(std::string(REGISTER_MAP_FOLDER) + REGISTER_MAP_FILE);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << map;
    ASSERT_NO_FATAL_FAILURE(Begin());
    for (const ColumnVars& v : COLUMN_VARS) {
        SetU16(v.state, COLUMN_OK);
        for (VarF32Id id :
             {v.temp, v.setTemp, v.pressure, v.setPressure, v.injector, v.setInjector})
            SetF32(id, 5.0f);
    }
    SetI32(Var::CpSerialNumber, 0);
    // The serial number is published once the status poll has passed; the channels follow.
    ASSERT_TRUE(CycleUntil([] { return GetI32(Var::CpSerialNumber) == 4711; }, 10));
    EXPECT_EQ(GetU16(Var::ConnectStatus), 0);
    EXPECT_EQ(GetStatusState(50), 1);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(GetU16(COLUMN_VARS[k].state), COLUMN_OFF);
        EXPECT_EQ(ColumnValues(COLUMN_VARS[k]), std::vector<float>(6, 0.0f));
    }
}
