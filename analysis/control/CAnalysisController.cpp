/*
 * Keeps the program in step with a gas analyser over Modbus. A worker runs ControllerCycle about
 * once a second: it polls the analyser into m_image, publishes the values, takes over a finished
 * run and then decides from the instrument state whether to start the next one. Writers on other
 * threads pass a gate that Stop closes and waits on before it frees the master and the register
 * map they use. The worker's own commands skip the gate, because Stop joins the worker first.
 * Start must have succeeded before a cycle or a write has any effect.
 */
#include "analysis/control/CAnalysisController.h"

#include "analysis/calc/CalculationCallbacks.h"
#include "analysis/control/ProcessMonitoring.h"
#include "analysis/link/AnalyserClock.h"
#include "analysis/link/AnalyserModbusPort.h"
#include "analysis/link/ChromatogramFetch.h"
#include "analysis/link/MethodDownload.h"
#include "analysis/runs/ResultFolders.h"
#include "analysis/runs/RunFiles.h"
#include "core/links/VarLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/IoBoardState.h"
#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "core/time/TickState.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/SystemInfo.h"
#include "platform/files/DevicePath.h"
#include "platform/files/FileStore.h"
#include "platform/files/Registry.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>

namespace {

constexpr std::uint32_t TEXT_ANALYZER_SYNC = 959;
constexpr std::uint32_t TEXT_LINK_FAULT = 930;
constexpr std::uint32_t TEXT_UNKNOWN_STATE = 1131;

constexpr int CODE_REBOOT_BIOS = 8;
constexpr int CODE_REBOOT = 9;
constexpr int CODE_LINK_LOST = 50;
constexpr int CODE_RUNTIME_EXCEEDED = 52;
constexpr int CODE_WRONG_ANALYSER = 53;
constexpr int CODE_FLUSH_FETCH = 55;
constexpr int CODE_FLUSH_COPY = 57;
constexpr int CODE_CARRIER_GAS_1 = 131;
constexpr int CODE_CARRIER_GAS_2 = 132;
constexpr int CODE_SAMPLE_GAS = 200;
constexpr int CODE_LINK_LOST_STOPPED = 201;
constexpr int CODE_PEAK_COUNT = 203;
constexpr int CODE_TEST_MODE = 222;
constexpr int CODE_INITIALIZING = 242;
constexpr int CODE_FLUSHING = 243;
constexpr int CODE_ANALYSER_RESET = 334;

constexpr int STATE_INITIALIZING = 0;
constexpr int STATE_FLUSHING = 1;
constexpr int STATE_RUNNING = 2;
constexpr int STATE_READY = 4;
constexpr int STATE_LAST = 10;

constexpr std::uint16_t GC_MODE_STOP = 1;
constexpr std::uint16_t WORKING_STOP = 1;
constexpr std::uint16_t WORKING_WAIT = 6;
constexpr std::uint16_t LINK_BIT = 0x80;
constexpr int LINK_INDICATOR = 1;
constexpr std::uint8_t IO_PARAM_RESTART_RECORD = 11;
constexpr std::int32_t ANALYSIS_COUNTER_WRAP = 100000000;
constexpr int CYCLE_PERIOD_MS = 1000;
constexpr int START_HOLDOFF_CYCLES = 2;

constexpr const char* SOFTWARE_VERSION = "1.327";
constexpr std::uint16_t MATRIX_VERSION = 60;
constexpr const char* PLATFORM_KEY = PLATFORM_REGISTRY_KEY;

// For codes that belong to no stream: -1 lies outside the stream range 0..3.
void SetCode(int code, bool on)
{
    SetStatus(code, on, -1);
}

bool Active(int code)
{
    return GetStatusState(code) == static_cast<int>(STATUS_ACTIVE);
}

// The counts come from the analyser and bound loops over fixed tables, so they are forced into
// range before use: with 30 slots, 35 becomes 30 and -1 becomes 0.
int Clamp(std::int32_t count)
{
    return std::clamp<std::int32_t>(count, 0, RunPeakTables::SLOTS);
}

// Leaves the write gate on every path.
class GatePass {
public:
    // Takes the result of EnterWrite; m_leave runs only if that was true, so a refused entry never
    // lowers the writer count.
    GatePass(bool entered, std::function<void()> leave)
        : m_entered(entered)
        , m_leave(std::move(leave))
    {
    }
    ~GatePass()
    {
        if (m_entered)
            m_leave();
    }
    // A copy would leave the gate a second time for one entry and let Stop go on while a writer is
    // still inside.
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;
    explicit operator bool() const { return m_entered; }

private:
    bool m_entered;
    std::function<void()> m_leave;
};

} // namespace

std::string PeakFilePath(const std::string& chromatogramPath)
{
    std::size_t nameStart = chromatogramPath.find_last_of("\\/");
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    // A dot counts only within the file name. "a.b/run.dat" gives "a.b/run.pks", while "a.b/run"
    // has its last dot in the folder part and becomes "a.b/run.pks" by appending.
    std::size_t dot = chromatogramPath.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        return chromatogramPath + ".pks";
    return chromatogramPath.substr(0, dot) + ".pks";
}

void TakeOverPeakTables(const AnalyserImage& image, RunPeakTables& peaks)
{
    // Clears what the previous run left; entries this run does not fill, and the gaps of the
    // aligned tables, rely on being zero.
    peaks = RunPeakTables{};
    for (int c = 0; c < RunPeakTables::CHANNELS; ++c) {
        // Split in peak-table order.
        const int count = Clamp(image.numberPeak[c]);
        int named = 0;
        int unnamed = 0;
        for (int n = 0; n < count; ++n) {
            const float area = image.peakArea[c][n];
            // Scaled by 60 on the way in: 1.5 from the analyser is stored as 90.
            const float rt = image.peakRt[c][n] * 60.0f;
            // The flag sends each peak to one of two densely packed lists. Flags 1, 0, 1 put the
            // first and third peaks into named entries 0 and 1, and the second into unnamed entry
            // 0.
            if (image.namedPeak[c][n] != 0) {
                peaks.namedArea[c][named] = area;
                peaks.namedRt[c][named] = rt;
                ++named;
            } else {
                peaks.unnamedArea[c][unnamed] = area;
                peaks.unnamedRt[c][unnamed] = rt;
                ++unnamed;
            }
        }
        peaks.peakCount[c] = count;
        peaks.namedCount[c] = named;
        peaks.unnamedCount[c] = unnamed;

        // Alignment onto the name table: the analyser's named count (plus the gaps met) says
        // how many slots to walk, not the split's, so gaps after the split's last named peak
        // count too. A slot past the split's named peaks takes the zeros of its empty entry.
        const int announced = Clamp(image.numberNamedPeak[c]);
        // A start of zero marks a name-table slot without a peak. With 3 announced and only slot 1
        // empty, slot 0 takes named peak 0, slot 1 raises the bound to 4, and slots 2 and 3 take
        // named peaks 1 and 2. The index s - gaps cannot go negative, since each gap was itself an
        // earlier slot.
        int gaps = 0;
        for (int s = 0; s < RunPeakTables::SLOTS && s < announced + gaps; ++s) {
            if (image.peakStart[c][s] != 0.0f) {
                peaks.alignedArea[c][s] = peaks.namedArea[c][s - gaps];
                peaks.alignedRt[c][s] = peaks.namedRt[c][s - gaps];
            } else {
                ++gaps;
            }
        }
        peaks.gapCount[c] = gaps;
        // The gaps count as peaks from here on: 5 peaks and 1 gap give a peakCount of 6.
        peaks.peakCount[c] += gaps;
        // The filled slots of the aligned tables, of which there are 30.
        peaks.namedCount[c] = std::min(named + gaps, RunPeakTables::SLOTS);

        peaks.nameCopy[c] = image.peakName[c];
        peaks.startCopy[c] = image.peakStart[c];
        peaks.endCopy[c] = image.peakEnd[c];
    }
}

CAnalysisController::CAnalysisController(const ModbusMasterTimings& timings, Cycling cycling)
    : m_timings(timings)
    , m_cycling(cycling)
{
}

CAnalysisController::~CAnalysisController()
{
    // The worker runs on this object's members, so it has to be joined before they are destroyed.
    Stop();
}

// Builds the master, its client and the register map before the gate opens, because writers use
// them as soon as they are let in. Returns false when the master's thread or the worker cannot be
// started; an incomplete register map does not fail the start.
bool CAnalysisController::Start()
{
    m_logChannel = LogChannel("Gc");
    m_pMaster = std::make_unique<CModbusMaster>(m_timings);
    if (!m_pMaster->Start("ModbusMaster(CP)", "Varian")) {
        LogPrintf(m_logChannel,
                  "start the analyser link: the Modbus master's thread did not start");
        m_pMaster.reset();
        return false;
    }
    m_pMaster->SetTcpAddress(GetText(Var::CpIPAddress), AnalyserModbusPort());
    m_pMaster->SetUnitId(ANALYSER_MODBUS_UNIT);
    m_pClient = std::make_unique<CModbusMasterClient>();
    m_pClient->SetMaster(m_pMaster.get());
    m_pRegisterMap = std::make_unique<CModbusRegisterMap>();
    // A faulty map has been logged by the map; the controller runs with what it holds.
    (void)m_pRegisterMap->Load(ANALYSER_MAP_FILE);
    // Must precede the worker's start: an event still set by an earlier Stop would end the loop
    // after its first cycle.
    m_stopEvent.ResetEvent();
    m_bRunning = true;
    {
        std::scoped_lock lock(m_gateLock);
        m_gateOpen = true;
    }
    // In this mode neither a worker nor a printer is created, and ControllerCycle has to be called
    // from outside.
    if (m_cycling == Cycling::ByCaller)
        return true;
    // The printer exists before the first cycle can finish a run.
    if (m_hooks.createPrinter)
        m_hooks.createPrinter();
    if (!m_thread.Start([this] { Run(); }, "GcController")) {
        LogPrintf(m_logChannel, "start the analysis controller: its worker thread did not start");
        // Takes back what is already set up: it closes the gate again and frees the master, client
        // and map.
        Stop();
        return false;
    }
    return true;
}

void CAnalysisController::Run()
{
    while (m_bRunning) {
        ControllerCycle();
        // The wait follows the cycle, so a slow cycle delays the next one instead of overlapping
        // it. Setting the stop event is meant to cut the wait short.
        if (SleepOrStop(CYCLE_PERIOD_MS, m_stopEvent))
            break;
    }
    if (m_hooks.joinPrinter)
        m_hooks.joinPrinter();
    m_pPollStatus.reset();
    for (auto& group : m_pPollChannel)
        group.reset();
    m_pPollPeaks.reset();
}

// The order matters: refuse new writers, stop the master so that waiting ones return, join the
// worker, wait until the last writer has left, and only then free the shared objects. A second
// call, or one without a successful Start, finds no master and returns early.
void CAnalysisController::Stop()
{
    {
        // With the gate shut under its lock, m_writers can only fall from here on, which is what
        // lets the wait further down end.
        std::scoped_lock lock(m_gateLock);
        m_gateOpen = false;
    }
    m_bRunning = false;
    m_stopEvent.Set();
    if (!m_pMaster)
        return;
    // Completes every queued write with a failure, so the writers inside the gate return.
    m_pMaster->Stop();
    // The worker's poll ends within its 100 ms step, a fetch within about a second.
    m_thread.Join();
    // The groups were built on references to the client and the register map and must go before
    // them. Run has already dropped them on the worker; without a worker this is the place where
    // it happens.
    m_pPollStatus.reset();
    for (auto& group : m_pPollChannel)
        group.reset();
    m_pPollPeaks.reset();
    {
        // A writer inside the gate uses m_pMaster and m_pRegisterMap without holding the lock, so
        // the count must reach zero before either is freed.
        std::unique_lock lock(m_gateLock);
        m_gateIdle.wait(lock, [this] { return m_writers == 0; });
    }
    m_pClient->Clear();
    m_pMaster.reset();
    m_pClient.reset();
    m_pRegisterMap.reset();
}

// Checks the gate and counts the writer under one lock, so Stop either sees the writer or has
// already turned it away. Each true result needs one LeaveWrite, which GatePass takes care of.
bool CAnalysisController::EnterWrite()
{
    std::scoped_lock lock(m_gateLock);
    if (!m_gateOpen)
        return false;
    ++m_writers;
    return true;
}

void CAnalysisController::LeaveWrite()
{
    std::scoped_lock lock(m_gateLock);
    if (--m_writers == 0)
        m_gateIdle.notify_all();
}

void CAnalysisController::SetAnalyzerAddress(const std::string& address, std::uint32_t port)
{
    GatePass pass(EnterWrite(), [this] { LeaveWrite(); });
    if (pass)
        m_pMaster->SetTcpAddress(address, port);
}

void CAnalysisController::SyncAnalyserClock()
{
    // The clock is sent only when AnalyzerTimeSync is 1.
    if (GetU16(Var::AnalyzerTimeSync) != 1)
        return;
    GatePass pass(EnterWrite(), [this] { LeaveWrite(); });
    // With the link already in error the write is skipped.
    if (!pass || m_pMaster->CommError() != 0)
        return;
    AnalyserClockFrame words = AnalyserClockWordsNow();
    // A refused write has been logged by the master; the next series sets the clock again.
    (void)WriteRegistersAndWait(*m_pMaster, ANALYSER_CLOCK_REGISTER, words);
    static const int timeChannel = LogChannel("Time");
    LogPrintf(timeChannel, "%s", GetLangText(TEXT_ANALYZER_SYNC));
}

// False means that the gate is closed, the map lacks the name or the write failed. As an integer
// the value loses its fraction (2.9 is sent as 2) and must fit 32 bits signed.
bool CAnalysisController::WriteRegister(std::string_view name, double value, bool integer)
{
    GatePass pass(EnterWrite(), [this] { LeaveWrite(); });
    if (!pass)
        return false;
    const CModbusRegister* reg = m_pRegisterMap->Find(name);
    if (!reg)
        return false;
    return integer ? reg->WriteInteger(*m_pMaster, static_cast<std::int32_t>(value))
                   : reg->WriteReal(*m_pMaster, value);
}

bool CAnalysisController::SendCp4900MethodParameters()
{
    // Checked before anything is sent, so a method that does not fit leaves the analyser's
    // registers untouched.
    if (!StoredMethodFitsAnalyser())
        return false;
    // One pass covers the whole series, so Stop waits until the loop has ended before it frees the
    // master.
    GatePass pass(EnterWrite(), [this] { LeaveWrite(); });
    if (!pass)
        return false;
    bool ok = true;
    for (const MethodWrite& write : StoredMethodWrites()) {
        const CModbusRegister* reg = m_pRegisterMap->Find(write.name);
        if (!reg) {
            // A missing register makes the result false, but the remaining parameters are still
            // sent.
            ok = false;
            continue;
        }
        bool written = write.integer
                           ? reg->WriteInteger(*m_pMaster, static_cast<std::int32_t>(write.value))
                           : reg->WriteReal(*m_pMaster, write.value);
        // The write has already been made when the results are combined, so an earlier failure
        // does not keep later parameters from being sent.
        ok = written && ok;
    }
    return ok;
}

void CAnalysisController::SetAnalyzerClock()
{
    // A hook that is set replaces SyncAnalyserClock altogether, including its check of
    // AnalyzerTimeSync.
    if (m_analyzerClockHook)
        m_analyzerClockHook();
    else
        SyncAnalyserClock();
}

// ---- The one-second cycle ------------------------------------------------------------------

bool CAnalysisController::WriteCommand(std::string_view name)
{
    // Called from the cycle without a GatePass. The running flag keeps new commands from being
    // issued once Stop has begun.
    if (!m_bRunning || !m_pRegisterMap || !m_pMaster)
        return false;
    const CModbusRegister* reg = m_pRegisterMap->Find(name);
    return reg && reg->WriteInteger(*m_pMaster, 1);
}

// Each group is built once and kept until it is reset, so on most cycles this only finds that they
// exist. The groups hold the addresses of m_image's fields: a poll writes straight into the image,
// which therefore has to stay where it is.
void CAnalysisController::SetupPollGroups()
{
    auto make = [this] {
        return std::make_unique<CModbusRegisterGroup>(*m_pClient, *m_pRegisterMap, m_bRunning);
    };
    AnalyserImage& im = m_image;
    char name[32];
    // A name the map lacks, or of an unsuitable type, is left out of its group.
    if (!m_pPollStatus) {
        auto group = make();
        (void)group->Add(&im.instrumentState, "InstrumentState");
        (void)group->Add(&im.serialNumber, "SerialNumber");
        (void)group->Add(&im.mpuFirmware, "MPUFirmware");
        (void)group->Add(&im.cabinetTemperature, "CabinetTemperatur");
        (void)group->Add(&im.ambientPressure, "AmbientPressure");
        (void)group->Add(&im.currentSequenceState, "CurrentSequenceState");
        (void)group->Add(&im.currentRunningTime, "CurrentRunningTime");
        static constexpr const char* clock[6] = {"ClockYear", "ClockMon", "ClockDay",
                                                 "ClockHour", "ClockMin", "ClockSec"};
        for (int i = 0; i < 6; ++i)
            (void)group->Add(&im.clock[i], clock[i]);
        (void)group->Add(&im.noOfRuns, "NoOfRuns");
        (void)group->Add(&im.dataAvailable, "DataAvailable");
        static constexpr const char* injection[6] = {"InjectionYear", "InjectionMon",
                                                     "InjectionDay",  "InjectionHour",
                                                     "InjectionMin",  "InjectionSec"};
        for (int i = 0; i < 6; ++i)
            (void)group->Add(&im.injection[i], injection[i]);
        m_pPollStatus = std::move(group);
    }
    // One group per channel, so that PollChannelStates can leave out a disabled channel.
    for (int c = 0; c < AnalyserImage::CHANNELS; ++c) {
        if (m_pPollChannel[c])
            continue;
        auto group = make();
        // Register names count channels from 1: index 0 gives "Ch1TempState" and "SetColumn1Temp".
        const int d = c + 1;
        auto add = [&](auto* destination, const char* format) {
            std::snprintf(name, sizeof name, format, d);
            (void)group->Add(destination, name);
        };
        add(&im.tempState[c], "Ch%dTempState");
        add(&im.injTempState[c], "Ch%dInjTempState");
        add(&im.pressureState[c], "Ch%dPressureState");
        add(&im.setColumnTemp[c], "SetColumn%dTemp");
        add(&im.setColumnPressure[c], "SetColumn%dPressure");
        add(&im.setInjectorTemp[c], "SetInjector%dTemp");
        add(&im.columnTemp[c], "Column%dTemp");
        add(&im.columnPressure[c], "Column%dPressure");
        add(&im.injectorTemp[c], "Injector%dTemp");
        m_pPollChannel[c] = std::move(group);
    }
    if (!m_pPollPeaks) {
        auto group = make();
        auto add = [&](auto* destination, const char* format, int c, int n) {
            std::snprintf(name, sizeof name, format, c, n);
            (void)group->Add(destination, name);
        };
        auto addCount = [&](std::int32_t* destination, const char* format, int c) {
            std::snprintf(name, sizeof name, format, c);
            (void)group->Add(destination, name);
        };
        for (int c = 0; c < AnalyserImage::CHANNELS; ++c)
            addCount(&im.numberPeak[c], "NumberPeak%d", c + 1);
        for (int c = 0; c < AnalyserImage::CHANNELS; ++c)
            addCount(&im.numberNamedPeak[c], "NumberNamedPeak%d", c + 1);
        for (int c = 0; c < AnalyserImage::CHANNELS; ++c)
            addCount(&im.numberUnnamedPeak[c], "NumberUnnamedPeak%d", c + 1);
        // Channel and slot are both counted from 1 in the names, so c = 0 and n = 4 give
        // "NamedPeak1_5".
        for (int c = 0; c < AnalyserImage::CHANNELS; ++c)
            for (int n = 0; n < AnalyserImage::SLOTS; ++n) {
                add(&im.namedPeak[c][n], "NamedPeak%d_%d", c + 1, n + 1);
                add(&im.peakArea[c][n], "PeakArea%d_%d", c + 1, n + 1);
                add(&im.peakRt[c][n], "PeakRT%d_%d", c + 1, n + 1);
            }
        // Only the first 20 name-table slots are polled.
        for (int c = 0; c < AnalyserImage::CHANNELS; ++c)
            for (int n = 0; n < 20; ++n) {
                add(&im.peakStart[c][n], "PeakStart%d_%d", c + 1, n + 1);
                add(&im.peakEnd[c][n], "PeakEnd%d_%d", c + 1, n + 1);
                add(&im.peakName[c][n], "PeakName%d_%d", c + 1, n + 1);
            }
        m_pPollPeaks = std::move(group);
    }
}

void CAnalysisController::PublishAnalyserStatus()
{
    const AnalyserImage& im = m_image;
    char text[64];
    // The image holds the date first and the time after it, while the text wants the time first:
    // 2024, 3, 5, 14, 7, 9 becomes "14:07:09 05.03.2024".
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d.%02d.%d", im.injection[3],
                  im.injection[4], im.injection[5], im.injection[2], im.injection[1],
                  im.injection[0]);
    // A zeroed image has no valid injection time: it publishes 0 rather than the parser's -1.
    SetTime(Var::LastInjectionTime, std::max<std::int64_t>(ParseTimeDate(text), 0));
    SetU16(Var::CurrentRunningTime, static_cast<std::uint16_t>(im.currentRunningTime));
    SetU16(Var::InstrumentState, static_cast<std::uint16_t>(im.instrumentState));
    SetI32(Var::CpSerialNumber, im.serialNumber);
    SetU16(Var::CabinetTemp, static_cast<std::uint16_t>(im.cabinetTemperature));
    // Cut, not rounded, to two decimals.
    SetF32(Var::VarianFirmware,
           static_cast<float>(static_cast<std::int64_t>(im.mpuFirmware * 100.0f)) / 100.0f);
    // An image value of 101325 is published as 1013.25.
    SetF32(Var::AmbientPressure, static_cast<float>(im.ambientPressure / 100.0));
}

// Publishes state and readings for each enabled channel. Returns false at the first poll that
// fails, which the cycle treats as a lost link.
bool CAnalysisController::PollChannelStates()
{
    struct ChannelVars {
        VarU16Id enable, state;
        VarF32Id pressure, setPressure, temp, setTemp, injector, setInjector;
    };
    static const ChannelVars vars[3] = {
        {Var::ColumnEnable_0, Var::ColumnState_0, Var::ColumnPressure_0, Var::SetColumnPressure_0,
         Var::ColumnTemp_0, Var::SetColumnTemp_0, Var::InjectorTemp_0, Var::SetInjectorTemp_0},
        {Var::ColumnEnable_1, Var::ColumnState_1, Var::ColumnPressure_1, Var::SetColumnPressure_1,
         Var::ColumnTemp_1, Var::SetColumnTemp_1, Var::InjectorTemp_1, Var::SetInjectorTemp_1},
        {Var::ColumnEnable_2, Var::ColumnState_2, Var::ColumnPressure_2, Var::SetColumnPressure_2,
         Var::ColumnTemp_2, Var::SetColumnTemp_2, Var::InjectorTemp_2, Var::SetInjectorTemp_2},
    };
    constexpr std::uint16_t OK = 0, WAIT = 1, OFF = 2;
    auto publishOff = [](const ChannelVars& v) {
        SetU16(v.state, OFF);
        for (VarF32Id id :
             {v.pressure, v.setPressure, v.temp, v.setTemp, v.injector, v.setInjector})
            SetF32(id, 0.0f);
    };
    for (int c = 0; c < 3; ++c) {
        const ChannelVars& v = vars[c];
        // A disabled channel is not polled; it shows as off with zeros, so no old reading stays on
        // display.
        if (GetU16(v.enable) != 1) {
            publishOff(v);
            continue;
        }
        if (!m_pPollChannel[c] || !m_pPollChannel[c]->Poll()) {
            // All three channels go to off, including those already published in this cycle, so
            // that no channel looks alive on a lost link.
            for (const ChannelVars& each : vars)
                publishOff(each);
            return false;
        }
        const AnalyserImage& im = m_image;
        std::uint16_t state = OK;
        // A zero flag means not yet at its set value. Column temperature and pressure always
        // count; the injector counts only when it has a set temperature, so a channel with its
        // injector set to 0 still reaches OK.
        if (im.tempState[c] == 0 || im.pressureState[c] == 0)
            state = WAIT;
        else if (im.injTempState[c] == 0)
            state = im.setInjectorTemp[c] == 0.0 ? OK : WAIT;
        SetU16(v.state, state);
        // Both pressures are divided by 100000, so 150000 is published as 1.5.
        SetF32(v.pressure, static_cast<float>(im.columnPressure[c] / 100000.0));
        SetF32(v.setPressure, static_cast<float>(im.setColumnPressure[c] / 100000.0));
        SetF32(v.temp, static_cast<float>(im.columnTemp[c]));
        SetF32(v.setTemp, static_cast<float>(im.setColumnTemp[c]));
        SetF32(v.injector, static_cast<float>(im.injectorTemp[c]));
        SetF32(v.setInjector, static_cast<float>(im.setInjectorTemp[c]));
    }
    return true;
}

void CAnalysisController::RunFirstCycleSteps()
{
    SetU16(Var::ServiceMode, 0);
    if (!SaveEVars())
        LogPrintf(m_logChannel, "save the E values at start: the variable file was not written");
    SetU16(Var::AnalysisFinished, 0);
    if (!SaveBVars())
        LogPrintf(m_logChannel, "save the B values at start: the variable file was not written");
    ApplyLoadedSettings();
    // The loaded FixedValve reaches the outputs here too: its change callback goes through the
    // application, which may not hold this controller yet in the first cycle.
    ApplyValveOutputs();

    // The platform's versions; a value that cannot be read leaves its variable as it is.
    Registry& registry = Registry::Instance();
    if (auto kernel = registry.GetString(PLATFORM_KEY, "KernelVersion"))
        SetText(Var::KernelVersion, *kernel);
    if (auto date = registry.GetString(PLATFORM_KEY, "KernelVersionDate"))
        SetText(Var::KernelVersionDate, *date);
    char boot[32];
    // A version part that cannot be read counts as 0 here, so the text is written in any case, as
    // "0.0" if both are missing.
    std::snprintf(boot, sizeof boot, "%u.%u",
                  registry.GetDword(PLATFORM_KEY, "BootVerMajor").value_or(0),
                  registry.GetDword(PLATFORM_KEY, "BootVerMinor").value_or(0));
    SetText(Var::KernelBLVersion, boot);

    SetU16(Var::FirstCalibrationEF, 0);
    SetU16(Var::MatrixVersion, MATRIX_VERSION);
    SetText(Var::SoftwareVersion, SOFTWARE_VERSION);
    SetU16(Var::CalCycleErrCounter, 0);

    // A pulse: the raise and the clear both reach the event log.
    const int reboot = g_ioParameter11.load() == 1 ? CODE_REBOOT_BIOS : CODE_REBOOT;
    SetCode(reboot, true);
    SetCode(reboot, false);
    // Sent after the reboot code has been chosen, so the choice still rests on the value found at
    // start.
    TheIoBoardParamLink().CanIoWriteParameter(IO_PARAM_RESTART_RECORD, 0);

    UpdateRunState(0);

    // Stops whatever run the analyser was doing. The master may not be connected yet: a write
    // that fails is repeated in the next cycles until one is taken, or an analyser holding a
    // finished run would keep the start gate shut for good.
    m_bStopPending = m_pRegisterMap && m_pRegisterMap->Find("StopGC") != nullptr;
    // The first attempt. If it fails, the flag stays set and ControllerCycle repeats the command
    // until it is taken or the analyser has been seen ready.
    if (m_bStopPending && WriteCommand("StopGC"))
        m_bStopPending = false;

    m_bFirstCycle = false;
    // DecideStart reads this status, so in stop mode a ready analyser is not started.
    if (GetU16(Var::GCMode) == GC_MODE_STOP)
        SetU16(Var::GCWorkingStatus, WORKING_STOP);
}

// The steps build on one another: the groups must exist before the polls, and the polls must
// succeed before the image is used for decisions. A failed poll, a wrong serial number or an
// analyser not yet seen ready ends the cycle early, before any run is taken over or started.
void CAnalysisController::ControllerCycle()
{
    if (!m_pMaster)
        return; // not started, or stopped
    // 1.
    ApplyStatusOutputs();
    // 2.
    if (m_bFirstCycle)
        RunFirstCycleSteps();
    // 3.
    SetupPollGroups();
    // 4.
    KeepResultFolders(GetU16(Var::ChromLiveTime));
    // 5.
    if (m_hooks.runMonitors)
        m_hooks.runMonitors();
    // 6. A sign of life of the worker.
    SetTime(Var::GCThreadTime, GetTime(Var::CurrentLocalTime));
    // 7.
    if (!m_pPollStatus->Poll()) {
        // Zeroed so that the last good readings are not published as current ones while the link
        // is down.
        m_image = AnalyserImage{};
        PublishAnalyserStatus();
        EndLinkLost();
        return;
    }
    // 8.
    PublishAnalyserStatus();
    if (!PollChannelStates()) {
        EndLinkLost();
        return;
    }
    // 9.
    const std::int32_t wanted = GetI32(Var::GasAnalyzerNo);
    // A GasAnalyzerNo of 0 accepts any analyser. With 1234 set and 5678 read, the code goes up and
    // the cycle ends here, so that no run of the other device is taken over.
    if (wanted != 0 && wanted != GetI32(Var::CpSerialNumber)) {
        SetCode(CODE_WRONG_ANALYSER, true);
        return;
    }
    SetCode(CODE_WRONG_ANALYSER, false);
    // The start-up StopGC, until the analyser has taken it.
    if (m_bStopPending && !m_bReadySeen && WriteCommand("StopGC"))
        m_bStopPending = false;
    // 10. A run that was finished when the program started is never evaluated.
    if (!m_bReadySeen) {
        // Follows the analyser's counter until it has been seen ready with no data waiting. A run
        // finished before that moment therefore never differs from the stored number and is not
        // taken for a new one.
        m_lastNoOfRuns = m_image.noOfRuns;
        if (m_image.instrumentState == STATE_READY && m_image.dataAvailable == 0) {
            m_bReadySeen = true;
            m_bStopPending = false;
        }
        // The analyser answered, so the link counts as up even though runs are not handled yet.
        EndLinkUp();
        return;
    }
    // 11.
    SetCode(CODE_RUNTIME_EXCEEDED,
            g_analyserRunSeconds.load() > static_cast<std::int32_t>(GetU16(Var::MaxRunTime)));
    // 12. A failed peak poll leaves the counter: the next cycle tries again.
    if (m_image.dataAvailable != 0 && m_image.noOfRuns != m_lastNoOfRuns && m_pPollPeaks->Poll())
        TakeOverRun();
    // 13.
    if (GetU16(Var::ServiceMode) == 1)
        SetCode(CODE_TEST_MODE, true);
    // 14.
    const bool stopped = GetU16(Var::GCWorkingStatus) == WORKING_STOP;
    // While stopped a long pause is expected, so the watch is dropped; the next run taken over
    // arms it again.
    if (stopped)
        m_bPauseWatch = false;
    // 15.
    const std::int32_t maxPause = GetU16(Var::MaxPauseTime);
    // MaxPauseTime is scaled by 60 to compare with seconds: 5 triggers once the pause exceeds 300
    // s, and 0 turns the watch off.
    if (m_bPauseWatch && maxPause != 0 && !stopped &&
        g_analyserPauseSeconds.load() > maxPause * 60) {
        g_analyserRunTimerOn = false;
        // Disarmed before the command is sent, so one overlong pause leads to one ResetGC and not
        // to one in each cycle.
        m_bPauseWatch = false;
        SetCode(CODE_ANALYSER_RESET, true);
        // A command that is taken turns the code into a short pulse; one that fails leaves it
        // raised.
        if (WriteCommand("ResetGC"))
            SetCode(CODE_ANALYSER_RESET, false);
    }
    // 16.
    HandleState();
    // 17.
    EndLinkUp();
}

// Reached only when the analyser holds data, its run number differs from the last one taken and
// the peak poll has succeeded, so m_image describes the new run. A run this controller did not
// start skips evaluation, but its peaks, finish time and count are still taken over.
void CAnalysisController::TakeOverRun()
{
    const AnalyserImage& im = m_image;
    // Looks at the raw counts, before TakeOverPeakTables cuts them down to the table size: with 30
    // slots, 31 peaks raise the code.
    const bool tooMany = std::any_of(im.numberPeak.begin(), im.numberPeak.end(),
                                     [](std::int32_t n) { return n > RunPeakTables::SLOTS; });
    SetCode(CODE_PEAK_COUNT, tooMany);
    TakeOverPeakTables(im, m_peaks);
    if (m_bStartedByUs) {
        if (m_hooks.processChromatogram)
            m_hooks.processChromatogram(m_peaks, m_runState.CurrentRunKind(), *m_pCalcJob, m_result,
                                        m_dayFolder, m_logChannel);
        m_bStartedByUs = false;
        g_analyserPauseSeconds = 0;
        SetU16(Var::AnalysisFinished, 1);
        if (!SaveBVars())
            LogPrintf(m_logChannel, "save the B values after a run: the variable file was not "
                                    "written");
    }
    // Comes after the hook, which is handed the run kind as it was before this update.
    UpdateRunState(3);

    const std::int64_t finished = GetTime(Var::CurrentLocalTime);
    SetTime(Var::LastFinishTime, finished);
    // Arms the check for an overlong pause in ControllerCycle.
    m_bPauseWatch = true;
    // All six fields from the one breakdown of the local finish time.
    DateTime when;
    LockedGmTime(when, finished);
    SetU16(Var::LastFinishTime_year, static_cast<std::uint16_t>(when.year));
    SetU16(Var::LastFinishTime_month, static_cast<std::uint16_t>(when.month));
    SetU16(Var::LastFinishTime_day, static_cast<std::uint16_t>(when.day));
    SetU16(Var::LastFinishTime_hours, static_cast<std::uint16_t>(when.hour));
    SetU16(Var::LastFinishTime_minutes, static_cast<std::uint16_t>(when.minute));
    SetU16(Var::LastFinishTime_seconds, static_cast<std::uint16_t>(when.second));

    const std::int32_t counter = GetI32(Var::AnalysisCounter);
    // Widened to 64 bits so that adding 1 cannot overflow. After 99999999 the counter goes back to
    // 0.
    SetI32(Var::AnalysisCounter,
           static_cast<std::int32_t>((static_cast<std::int64_t>(counter) + 1) %
                                     ANALYSIS_COUNTER_WRAP));
    // Marks the run as taken; without it the next cycle would take over the same data again.
    m_lastNoOfRuns = im.noOfRuns;
}

void CAnalysisController::HandleState()
{
    const int state = m_image.instrumentState;
    // Leaves before the codes are set, so an unknown state changes neither the initializing nor
    // the flushing code.
    if (state < 0 || state > STATE_LAST) {
        // The analyser reports it on every cycle while it lasts.
        m_peerLines.Add(m_logChannel, "unknown state", GetLangText(TEXT_UNKNOWN_STATE));
        return;
    }
    // Both codes are set from the state on each call, so leaving a state also clears its code.
    SetCode(CODE_INITIALIZING, state == STATE_INITIALIZING);
    SetCode(CODE_FLUSHING, state == STATE_FLUSHING);
    switch (state) {
    case STATE_INITIALIZING:
        // Allows one flush chromatogram per initialization: the fetch clears the flag, so further
        // flushing cycles do not fetch again.
        m_bFlushPending = true;
        break;
    case STATE_FLUSHING:
        if (GetU16(Var::FtpFlushChromFileMode) == 1 && m_bFlushPending)
            FetchFlushChromatogram();
        break;
    case STATE_RUNNING: {
        m_startHoldoff = 0;
        // A running time of 0 arms the update and the first other value fires it once. Times of 0,
        // 0, 1, 2 call UpdateRunState(2) at the 1 only.
        if (m_image.currentRunningTime == 0) {
            m_bRunStateArmed = true;
        } else if (m_bRunStateArmed) {
            m_bRunStateArmed = false;
            UpdateRunState(2);
        }
        char cycle[32];
        // The program's own run seconds come first and the analyser's running time second: 7 and 5
        // give "007-005".
        std::snprintf(cycle, sizeof cycle, "%03d-%03d", g_analyserRunSeconds.load(),
                      m_image.currentRunningTime);
        SetText(Var::InstrumentCycle, cycle);
        break;
    }
    case STATE_READY:
        DecideStart();
        break;
    default:
        break;
    }
}

// Runs on each cycle in which the analyser is ready, and starts a run only if nothing holds it
// back. The sample-gas code blocks a start only while MSMode is 0; the carrier-gas conditions
// block it regardless.
void CAnalysisController::DecideStart()
{
    // After a start that was taken, the next two ready cycles only count down, so an analyser
    // still reporting ready is not started twice. Seeing it run resets the count.
    if (m_startHoldoff > 0) {
        --m_startHoldoff;
        return;
    }
    // The carrier-gas band is checked as well as its codes: they are debounced, and a start in
    // the first seconds after the program starts would come before they can be raised.
    if (Active(CODE_CARRIER_GAS_1) || Active(CODE_CARRIER_GAS_2) || CarrierGasOutsideBand(0) ||
        CarrierGasOutsideBand(1) || (Active(CODE_SAMPLE_GAS) && GetU16(Var::MSMode) == 0))
        return;
    const std::uint16_t working = GetU16(Var::GCWorkingStatus);
    if (working == WORKING_STOP || working == WORKING_WAIT) {
        // In these two working states the run state is updated but no start command is sent.
        UpdateRunState(2);
    } else if (m_pRegisterMap->Find("StartGC")) {
        if (WriteCommand("StartGC")) {
            g_analyserRunTimerOn = true;
            g_analyserRunSeconds = 0;
            m_startHoldoff = START_HOLDOFF_CYCLES;
            SetTime(Var::LastStartTime, GetTime(Var::CurrentLocalTime));
            // Tells TakeOverRun that the coming result is to be evaluated.
            m_bStartedByUs = true;
        } else {
            // No holdoff after a failed command, so the start is tried again in the next cycle.
            m_startHoldoff = 0;
        }
    }
    // Read afresh, so that a status changed by the UpdateRunState call above counts.
    if (GetU16(Var::GCWorkingStatus) == WORKING_STOP)
        SetText(Var::InstrumentCycle, "Stopped");
}

void CAnalysisController::FetchFlushChromatogram()
{
    DateTime now;
    LockedGmTime(now, GetTime(Var::CurrentSystemTime));
    char name[64];
    // The time of the fetch makes the name: 5 March 2024, 14:07:09 system time gives
    // "F_20240305140709.dat".
    std::snprintf(name, sizeof name, "F_%04d%02d%02d%02d%02d%02d.dat", static_cast<int>(now.year),
                  now.month, now.day, now.hour, now.minute, now.second);
    const std::string target = std::string(FLUSH_FOLDER) + name;
    // Cleared before the fetch, so a failed attempt is not repeated in each flushing cycle but
    // waits for the next initialization.
    m_bFlushPending = false;

    std::error_code ec;
    (void)CreateFolders(DevicePath::MapOrEmpty(FLUSH_FOLDER), ec);
    switch (FetchChromatogram(m_stopEvent)) {
    case FetchResult::Fetched:
        break;
    case FetchResult::Failed:
        // Stays raised until a later fetch succeeds.
        SetCode(CODE_FLUSH_FETCH, true);
        return;
    case FetchResult::Stopped:
        // The shut-down ended it: no fault of the analyser or the link.
        return;
    }
    SetCode(CODE_FLUSH_FETCH, false);
    // Whole or not at all: the start's sweep removes what a cut copy leaves.
    if (!StoreChromatogram(target, m_logChannel)) {
        // Without a stored file there is nothing to announce, so both hooks below are skipped.
        SetCode(CODE_FLUSH_COPY, true);
        return;
    }
    SetCode(CODE_FLUSH_COPY, false);
    if (m_hooks.postNewChromatogram)
        m_hooks.postNewChromatogram(static_cast<int>(m_result.stream), target);
    // A peak file that cannot be written is only logged; the chromatogram stays stored and no
    // status code is raised.
    if (m_hooks.writePeakFile && !m_hooks.writePeakFile(m_peaks, PeakFilePath(target)))
        LogPrintf(m_logChannel, "write the peak file of the flushing run \"%s\": failed",
                  PeakFilePath(target).c_str());
}

void CAnalysisController::EndLinkUp()
{
    SetU16(Var::ConnectStatus, 1);
    // Only the link bit is set and the others are kept: 0x03 becomes 0x83.
    SetU16(Var::RU6100Status, GetU16(Var::RU6100Status) | LINK_BIT);
    // Both link codes are cleared, since GCMode may have changed since one of them was raised.
    SetCode(CODE_LINK_LOST, false);
    SetCode(CODE_LINK_LOST_STOPPED, false);
    TheIoBoardIndicators().CanIoSetIndicator(LINK_INDICATOR, 1);
}

void CAnalysisController::EndLinkLost()
{
    SetU16(Var::ConnectStatus, 0);
    SetU16(Var::RU6100Status, GetU16(Var::RU6100Status) & ~LINK_BIT);
    // GCMode chooses between the two codes, so a link lost in stop mode is reported apart from one
    // lost in operation.
    SetCode(GetU16(Var::GCMode) == GC_MODE_STOP ? CODE_LINK_LOST_STOPPED : CODE_LINK_LOST, true);
    TheIoBoardIndicators().CanIoSetIndicator(LINK_INDICATOR, 0);
    // Every cycle while the analyser does not answer: counted, so that a link the analyser
    // refuses does not push the log's other lines out.
    m_peerLines.Add(m_logChannel, "link fault", GetLangText(TEXT_LINK_FAULT));
}
