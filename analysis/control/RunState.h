#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

class CCalculationJob;

// The run-state machine: decides run by run which kind the next run has, which sample valve is
// open and which stream a run counts for, from GCMode; runs the multi-stream sequence, the
// calibration and reference-gas series and the automatic calibration schedule, and answers the
// DSfG bus's calibration and reference-gas requests. Its owner (the analysis controller) drives it
// on one thread; only ApplyValveOutputs and ComputeNextCalibrationTime may also be called from
// other threads.
class RunStateMachine {
public:
    // job receives the current run's kind whenever it changes here; setAnalyzerClock sets the
    // analyser's clock at the start of each calibration series (may be empty). Both outlive the
    // machine. setAnalyzerClock is called without m_valveScheduleLock held: the application's
    // forwarders hold their own lock while they call into the controller.
    RunStateMachine(CCalculationJob& job, std::function<void()> setAnalyzerClock);
    RunStateMachine(const RunStateMachine&) = delete;
    RunStateMachine& operator=(const RunStateMachine&) = delete;

    // Stage 0 once at start-up, 2 while a run is under way or the analyser idles in STOP or
    // WAIT, 3 after each finished run; other stages do nothing. Owner's thread only.
    void Update(int stage);
    // The kind (RUN_KIND_... bits) of the run under way.
    std::uint32_t CurrentRunKind() const { return m_runKind; }

    // Valve switching and the calibration schedule run under one lock (m_valveScheduleLock), so
    // a change callback on a writer's thread and the owner's thread never interleave output
    // frames or tear the pair LastCalTime/NextCalTime.
    // The valve outputs from FixedValve, or from SelectedValve while FixedValve is AUTOMATIC (6);
    // a fixed valve raises status codes 221 and 222, AUTOMATIC clears 221 (222 stays until the
    // statuses are acknowledged). Any thread.
    void ApplyValveOutputs();
    // NextCalTime from LastCalTime, CalMode, CalSpan and CalHour: the next chosen weekday (1..7
    // days later) or CalSpan days later, at CalHour o'clock local time. Any thread.
    void ComputeNextCalibrationTime();

private:
    void UpdateStartup();
    void UpdateDuringRun();
    void UpdateAfterRun();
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

    CCalculationJob& m_job;
    const std::function<void()> m_setAnalyzerClock;

    // Guards the valve outputs (DigitalOutputs bits 0x7f, LastValveTime) and the schedule
    // (LastCalTime, NextCalTime) against the change callbacks of other threads.
    std::mutex m_valveScheduleLock;
    // A DSfG request of that kind was accepted and is not finished.
    bool m_bDsfgCalActive = false;
    bool m_bDsfgRefActive = false;

    // The stream sequence and the kinds of the runs (owner's thread).
    std::int32_t m_msStep = 0;
    std::int32_t m_msLastStep = -1;
    std::int32_t m_msRepeats = 0;
    std::uint32_t m_runKind = 0;
    std::uint32_t m_nextRunKind = 0;
    std::uint32_t m_prevRunKind = 0;
    std::int32_t m_prevSamplingChannel = 0;
    char16_t m_msLetter = u'S';
};
