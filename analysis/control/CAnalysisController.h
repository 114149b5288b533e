#pragma once

#include "analysis/calc/CCalculationJob.h"
#include "analysis/calc/StatusModuleSink.h"
#include "analysis/control/RunState.h"
#include "analysis/link/AnalyserImage.h"
#include "analysis/link/CModbusRegisterGroup.h"
#include "analysis/link/CModbusRegisterMap.h"
#include "analysis/runs/RunPeakTables.h"
#include "core/links/ServiceObject.h"
#include "core/log/CountedLog.h"
#include "fieldio/modbus/CModbusMaster.h"
#include "fieldio/modbus/CModbusMasterClient.h"
#include "platform/Thread.h"
#include "results/AnalysisResult.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

inline constexpr const char* ANALYSER_MAP_FILE = "Varian.csv";

// The peak file kept beside a chromatogram: its path with the file name's extension (from the
// name's last ".") replaced by ".pks"; a name without extension gets ".pks" appended. Dots in
// the folders stay.
std::string PeakFilePath(const std::string& chromatogramPath);

// The analyser's counts in a peak table are not trusted: each is clamped to 0..30 before it
// indexes a table. The split and alignment of one finished run into the run's peak tables:
// named and unnamed peaks in peak-table order, then the named peaks laid onto the name-table
// slots, a slot without peak (start 0.0) getting zeros and counting as a gap. The walk covers as
// many slots as the analyser announces named peaks plus the gaps met, also when the split found
// fewer (the slots past them get zeros); the named count stays within the 30 slots.
void TakeOverPeakTables(const AnalyserImage& image, RunPeakTables& peaks);

// The services of the other parts of the program that the cycle calls; each does nothing while
// unset. Set before Start.
struct ControllerHooks {
    // Evaluates a finished run that the controller started: peak tables, run kind, calculation
    // job, the working result record, the day folder (updated by the run's files) and the "Gc"
    // log channel.
    std::function<void(const RunPeakTables&, std::uint32_t, CCalculationJob&, AnalysisResult&,
                       std::string&, int)>
        processChromatogram;
    // Writes the peak tables of the last finished run as the peak file at a device path.
    std::function<bool(const RunPeakTables&, const std::string&)> writePeakFile;
    // The process monitors, once per cycle before the analyser is polled.
    std::function<void()> runMonitors;
    // A new chromatogram to show: the stream of the last evaluated run and the device path.
    std::function<void(int, const std::string&)> postNewChromatogram;
    // The data printer: created before the worker thread starts; its job stopped and joined
    // when the worker leaves its loop.
    std::function<void()> createPrinter;
    std::function<void()> joinPrinter;
};

// The analysis controller: owns the analyser link (the Modbus master "ModbusMaster(CP)", its
// register-block client and the register map) and the services other threads ask of it, setting
// the analyser's address and clock and downloading the stored method. Writes from other threads
// pass a gate that Stop closes before it takes the link down, so no write is queued once Stop has
// begun and Stop waits for the writes under way, which the stopped master completes at once.
class CAnalysisController : public ServiceObject {
public:
    // Whether Start runs the one-second cycle on a worker thread; without it a test calls
    // ControllerCycle itself.
    enum class Cycling { WorkerThread, ByCaller };

    explicit CAnalysisController(const ModbusMasterTimings& timings = {},
                                 Cycling cycling = Cycling::WorkerThread);
    ~CAnalysisController() override;
    CAnalysisController(const CAnalysisController&) = delete;
    CAnalysisController& operator=(const CAnalysisController&) = delete;

    // Once, by the application: starts the master towards CpIPAddress and AnalyserModbusPort()
    // with unit 1, binds the client, loads "Varian.csv" (a missing or faulty map is logged by
    // the map and leaves it partial) and sets the run flag; then the printer is created and the
    // worker thread started. False when the master's or the worker's thread could not be
    // started (logged); the controller then stays stopped.
    [[nodiscard]] bool Start();
    // Closes the write gate, clears the run flag (which ends a poll under way within its 100 ms
    // step and a chromatogram fetch within a second), stops the master (which completes the
    // writes under way at once), joins the worker thread, waits for the other writers, clears
    // the client and deletes master, client and map. Harmless twice or unstarted.
    void Stop() override;

    // Set before Start; the cycle calls them.
    void SetHooks(ControllerHooks hooks) { m_hooks = std::move(hooks); }

    // One cycle of the analyser supervision; the worker thread runs it once a second. With
    // Cycling::ByCaller a test runs it after Start, on one thread.
    void ControllerCycle();
    // The register image of the last status poll and the peak tables of the last finished run
    // (controller thread, or a test between cycles).
    const AnalyserImage& Image() const { return m_image; }
    const RunPeakTables& Peaks() const { return m_peaks; }
    // For the run processing on the controller thread: the image it writes as the simulation
    // file (marking it), and the working record of the evaluated runs.
    AnalyserImage& RunImage() { return m_image; }
    const AnalysisResult& WorkingResult() const { return m_result; }

    // Any thread. The master drops its connection and connects to address and port; nothing
    // once Stop has begun.
    void SetAnalyzerAddress(const std::string& address, std::uint32_t port);
    // Only when AnalyzerTimeSync is 1 and the link is up: one write of the twelve clock words
    // from register 1050 (the local calendar fields of now), then language text 959 on "Time";
    // the write's result is not examined. Any thread; waits for the master.
    void SyncAnalyserClock();
    // The stored method into the analyser, only when it fits the analyser
    // (StoredMethodFitsAnalyser): the nine writes in their order. True when all nine registers
    // are in the map and every write succeeded; a missing register or failed write makes it
    // false and the others are still written. Any thread; waits for the master per write.
    [[nodiscard]] bool SendCp4900MethodParameters();
    // One register of the map by name, as a real or an integer value (the bake-out's
    // set-points). False when the register is not in the map, the controller does not run or
    // the write failed. Any thread but the master's; waits for the master.
    [[nodiscard]] bool WriteRegister(std::string_view name, double value, bool integer);

    // The run flag of the controller's work; false before Start and from Stop on.
    const std::atomic<bool>& RunFlag() const { return m_bRunning; }
    // Set by Stop: ends a running chromatogram fetch.
    const Event& StopEvent() const { return m_stopEvent; }
    // The link's parts; null before Start and after Stop. For the controller's own thread and
    // for tests.
    CModbusMaster* Master() const { return m_pMaster.get(); }
    CModbusMasterClient* Client() const { return m_pClient.get(); }
    const CModbusRegisterMap* RegisterMap() const { return m_pRegisterMap.get(); }

    // The run-state machine (RunStateMachine::Update): stage 0 once at start-up, 2 while a run
    // is under way or the analyser idles in STOP or WAIT, 3 after each finished run; other stages
    // do nothing. Controller thread only.
    void UpdateRunState(int stage) { m_runState.Update(stage); }
    // The kind (RUN_KIND_... bits) of the run under way.
    std::uint32_t CurrentRunKind() const { return m_runState.CurrentRunKind(); }
    // The calculation job of the runs; exists for the controller's whole life.
    CCalculationJob& CalcJob() { return *m_pCalcJob; }

    // The run-state machine's services to other threads, under its one lock over valves and
    // schedule (RunStateMachine::ApplyValveOutputs, ComputeNextCalibrationTime). Any thread.
    void ApplyValveOutputs() { m_runState.ApplyValveOutputs(); }
    void ComputeNextCalibrationTime() { m_runState.ComputeNextCalibrationTime(); }
    // What the start of a calibration series calls to set the analyser's clock (the
    // application's SetAnalyzerClock). Set before Start; without it the controller sets the
    // clock itself (SyncAnalyserClock). Called without the run-state machine's lock held: the
    // application's forwarders hold their own lock while they call into the controller.
    void SetAnalyzerClockHook(std::function<void()> hook) { m_analyzerClockHook = std::move(hook); }

private:
    // The worker thread's loop: a cycle, then a second's pause, until the run flag is cleared.
    void Run();
    // Builds each of the five poll groups that does not exist yet.
    void SetupPollGroups();
    void PublishAnalyserStatus();
    // False when an enabled channel's poll failed; all three channels then read as off.
    [[nodiscard]] bool PollChannelStates();
    void RunFirstCycleSteps();
    // Writes a command register (StartGC, StopGC, ResetGC) with 1. False when the register is
    // not in the map or the write failed.
    [[nodiscard]] bool WriteCommand(std::string_view name);
    void TakeOverRun();
    void HandleState();
    void DecideStart();
    void FetchFlushChromatogram();
    void EndLinkUp();
    void EndLinkLost();

    // The analyser's clock at the start of a calibration series: the hook, else the controller's
    // own SyncAnalyserClock.
    void SetAnalyzerClock();

    std::function<void()> m_analyzerClockHook;

    // Admits one caller to the master; false once the gate is closed (or before it opened).
    [[nodiscard]] bool EnterWrite();
    void LeaveWrite();

    const ModbusMasterTimings m_timings;
    const Cycling m_cycling;
    ControllerHooks m_hooks;
    int m_logChannel = -1;
    // Lines of what the analyser reports, and of a link it refuses: at most one a minute per kind.
    CountedLog m_peerLines;
    std::atomic<bool> m_bRunning{false};
    Event m_stopEvent{Event::Reset::Manual};
    std::unique_ptr<CModbusMaster> m_pMaster;
    std::unique_ptr<CModbusMasterClient> m_pClient;
    std::unique_ptr<CModbusRegisterMap> m_pRegisterMap;
    StatusModuleSink m_statusSink;
    std::unique_ptr<CCalculationJob> m_pCalcJob = std::make_unique<CCalculationJob>(m_statusSink);

    // After the calculation job, which it feeds with the kinds of the runs.
    RunStateMachine m_runState{*m_pCalcJob, [this] { SetAnalyzerClock(); }};

    // The cycle's state (controller thread only).
    bool m_bFirstCycle = true;
    bool m_bReadySeen = false;       // READY without data seen once since start; never reset
    bool m_bStopPending = false;     // the start-up StopGC has not been taken yet
    std::int32_t m_lastNoOfRuns = 0; // the analyser's run counter at the last detected run
    int m_startHoldoff = 0;          // cycles before the next StartGC may be written
    bool m_bRunStateArmed = false;   // a running time of 0 was seen in RUNNING
    bool m_bFlushPending = false;    // INITIALIZING seen since the last flush fetch
    bool m_bStartedByUs = false;     // the run under way was started by this controller
    bool m_bPauseWatch = false;      // pause supervision armed after a finished run
    AnalyserImage m_image;
    RunPeakTables m_peaks;
    AnalysisResult m_result; // the working record of the evaluated runs
    std::string m_dayFolder; // day folder of the last stored run
    std::unique_ptr<CModbusRegisterGroup> m_pPollStatus;
    std::array<std::unique_ptr<CModbusRegisterGroup>, 3> m_pPollChannel;
    std::unique_ptr<CModbusRegisterGroup> m_pPollPeaks;
    WorkerThread m_thread;

    // The write gate: open from the end of Start until Stop; counts the callers inside.
    std::mutex m_gateLock;
    std::condition_variable m_gateIdle;
    bool m_gateOpen = false;
    int m_writers = 0;
};
