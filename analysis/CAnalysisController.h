#pragma once

#include "analysis/CCalculationJob.h"
#include "analysis/CModbusRegisterMap.h"
#include "analysis/StatusModuleSink.h"
#include "core/links/ServiceObject.h"
#include "fieldio/CModbusMaster.h"
#include "fieldio/CModbusMasterClient.h"
#include "platform/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// The analyser's Modbus port unless the device profile's [ports] analyser_modbus moves it.
inline constexpr std::uint32_t ANALYSER_MODBUS_PORT = 502;
inline constexpr std::uint32_t ANALYSER_MODBUS_UNIT = 1;
inline constexpr const char* ANALYSER_MAP_FILE = "Varian.csv";

// The analyser's Modbus port as the device profile gives it.
std::uint32_t AnalyserModbusPort();

// The analysis controller: owns the analyser link (the Modbus master "ModbusMaster(CP)", its
// register-block client and the register map) and the services other threads ask of it, setting
// the analyser's address and clock and downloading the stored method. Writes from other threads
// pass a gate that Stop closes before it takes the link down, so no write is queued once Stop has
// begun and Stop waits for the writes under way, which the stopped master completes at once.
class CAnalysisController : public ServiceObject {
public:
    explicit CAnalysisController(const ModbusMasterTimings& timings = {});
    ~CAnalysisController() override;
    CAnalysisController(const CAnalysisController&) = delete;
    CAnalysisController& operator=(const CAnalysisController&) = delete;

    // Once, by the application: starts the master towards CpIPAddress and AnalyserModbusPort()
    // with unit 1, binds the client, loads "Varian.csv" (a missing or faulty map is logged by
    // the map and leaves it partial) and sets the run flag. False when the master's thread
    // could not be started (logged); the controller then stays stopped.
    [[nodiscard]] bool Start();
    // Closes the write gate, clears the run flag, stops the master, waits for the writes under
    // way, clears the client and deletes master, client and map. Harmless twice or unstarted.
    void Stop() override;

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

    // The run-state machine: stage 0 once at start-up, 2 while a run is under way or the
    // analyser idles in STOP or WAIT, 3 after each finished run; other stages do nothing.
    // Controller thread only.
    void UpdateRunState(int stage);
    // The kind (RUN_KIND_... bits) of the run under way.
    std::uint32_t CurrentRunKind() const { return m_runKind; }
    // The calculation job of the runs; exists for the controller's whole life.
    CCalculationJob& CalcJob() { return *m_pCalcJob; }

    // The run-state machine's services to other threads. Valve switching and the calibration
    // schedule run under one lock (m_valveScheduleLock), so a change callback on a writer's
    // thread and the controller thread never interleave output frames or tear the pair
    // LastCalTime/NextCalTime.
    // The valve outputs from FixedValve, or from SelectedValve while FixedValve is AUTOMATIC (6);
    // a fixed valve raises status codes 221 and 222, AUTOMATIC clears 221 (222 stays until the
    // statuses are acknowledged). Any thread.
    void ApplyValveOutputs();
    // NextCalTime from LastCalTime, CalMode, CalSpan and CalHour: the next chosen weekday (1..7
    // days later) or CalSpan days later, at CalHour o'clock local time. Any thread.
    void ComputeNextCalibrationTime();
    // What the start of a calibration series calls to set the analyser's clock (the
    // application's SetAnalyzerClock). Set before Start; without it the controller sets the
    // clock itself (SyncAnalyserClock). Called without m_valveScheduleLock held: the
    // application's forwarders hold their own lock while they call into the controller.
    void SetAnalyzerClockHook(std::function<void()> hook) { m_analyzerClockHook = std::move(hook); }

private:
    // Run-state machine (RunState.cpp), controller thread unless noted.
    void UpdateRunStateStartup();
    void UpdateRunStateDuringRun();
    void UpdateRunStateAfterRun();
    // Phases of a stage-2 call; LeaveStop is true when it handled the call alone.
    [[nodiscard]] bool LeaveStop();
    void ApplyGcMode();
    void ContinueCalibrationSeries();
    void ContinueReferenceSeries();
    void RunAutomatically();
    // After the last run of a calibration series (kind 256 or 4096): repeat the series once
    // after a first failure, stop after a second one, else go on.
    void FinishCalibrationSeries(bool basic);
    void BeginCalibrationSeries(bool basic);
    // The end of a series under way: STOP with no next kind, or back to the sequence in AUTORUN.
    void StopAfterSeries();
    void ResumeSequence();
    // GCMode changed by the machine itself; saved with the B values.
    void SetGcMode(std::uint16_t mode);
    void SetAnalyzerClock();
    void SelectNextSequenceStep();
    void CountSequenceRun();
    void CountRunUnderWayInSequence();
    void AdvanceSequence();
    void SetSamplingChannel(std::uint32_t kind, std::int32_t step);
    // The kind the next run must have after the DSfG bus's requests, or 0 for no change.
    std::uint32_t CheckDsfgCalibrationRequest();
    // True when an automatic calibration is due: no error-free calibration since start-up, the
    // clock went back by more than a day, or NextCalTime is reached. Then, and whenever a
    // calibration series is under way, the schedule restarts from now. Takes
    // m_valveScheduleLock.
    [[nodiscard]] bool IsCalibrationDue();
    // The caller holds m_valveScheduleLock.
    void ComputeNextCalibrationTimeLocked();
    // All six valves off, then the mask's on; the calibration gas also switches the calibration
    // signal on and tells the DSfG bus. The caller holds m_valveScheduleLock.
    void SetValveOutput(std::uint16_t mask);

    // Guards the valve outputs (DigitalOutputs bits 0x7f, LastValveTime) and the schedule
    // (LastCalTime, NextCalTime) against the change callbacks of other threads.
    std::mutex m_valveScheduleLock;
    std::function<void()> m_analyzerClockHook;
    // A DSfG request of that kind was accepted and is not finished.
    bool m_bDsfgCalActive = false;
    bool m_bDsfgRefActive = false;

    // Admits one caller to the master; false once the gate is closed (or before it opened).
    [[nodiscard]] bool EnterWrite();
    void LeaveWrite();

    const ModbusMasterTimings m_timings;
    int m_logChannel = -1;
    std::atomic<bool> m_bRunning{false};
    Event m_stopEvent{Event::Reset::Manual};
    std::unique_ptr<CModbusMaster> m_pMaster;
    std::unique_ptr<CModbusMasterClient> m_pClient;
    std::unique_ptr<CModbusRegisterMap> m_pRegisterMap;
    StatusModuleSink m_statusSink;
    std::unique_ptr<CCalculationJob> m_pCalcJob = std::make_unique<CCalculationJob>(m_statusSink);

    // Run-state machine and stream sequence (RunState.cpp).
    std::int32_t m_msStep = 0;
    std::int32_t m_msLastStep = -1;
    std::int32_t m_msRepeats = 0;
    std::uint32_t m_runKind = 0;
    std::uint32_t m_nextRunKind = 0;
    std::uint32_t m_prevRunKind = 0;
    std::int32_t m_prevSamplingChannel = 0;
    char16_t m_msLetter = u'S';

    // The write gate: open from the end of Start until Stop; counts the callers inside.
    std::mutex m_gateLock;
    std::condition_variable m_gateIdle;
    bool m_gateOpen = false;
    int m_writers = 0;
};
