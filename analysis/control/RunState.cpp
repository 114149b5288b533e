/*
 * Decides what kind of run the analyser does next and which gas flows for it. GCMode holds the
 * request and GCWorkingStatus the state reached; the run kinds move through m_nextRunKind,
 * m_runKind and m_prevRunKind. Stage 2 chooses the next kind and valve while a run is under way,
 * and stage 3 shifts the kinds after it and hands the new one to the calculation job. Stage 0
 * resets all of this and has to come first. Valves are only noted in SelectedValve until
 * ApplyValveOutputs switches them, under the lock that also guards the calibration schedule.
 */
#include "analysis/control/RunState.h"

#include "analysis/calc/CCalculationJob.h"
#include "analysis/calc/RunKind.h"
#include "core/links/DsfgLink.h"
#include "core/links/ServiceLinks.h"
#include "core/log/DiagnosticLog.h"
#include "core/status/StatusCodes.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanIoBoard.h"

#include <cstdio>
#include <utility>

namespace {

// GCMode (the request) and GCWorkingStatus (the machine's state) share the values 0..4.
constexpr std::uint16_t MODE_AUTORUN = 0;
constexpr std::uint16_t MODE_STOP = 1;
constexpr std::uint16_t MODE_BASIC_CAL = 2;
constexpr std::uint16_t MODE_REGULAR_CAL = 3;
constexpr std::uint16_t MODE_REFERENCE = 4;
// Only GCWorkingStatus takes this value. In this state, as in STOP, the next stage 2 reads GCMode
// afresh.
constexpr std::uint16_t STATE_READY = 5;

// SelectedValve, FixedValve and SamplingChannel: 0..3 the streams, then these.
constexpr std::uint16_t VALVE_REFERENCE = 4;
constexpr std::uint16_t VALVE_CALIBRATION = 5;
constexpr std::uint16_t VALVE_AUTOMATIC = 6; // FixedValve; SelectedValve 6 closes all valves
constexpr std::uint16_t CHANNEL_REFERENCE = 4;
constexpr std::uint16_t CHANNEL_CALIBRATION = 5;
constexpr std::uint16_t CHANNEL_NONE = 6;

// Two steps per stream: even steps flush and odd ones measure the stream step / 2, so step 5
// measures the stream on valve 2.
constexpr std::int32_t SEQUENCE_STEPS = 8;

// Digital outputs of the I/O board.
constexpr std::uint16_t OUTPUT_CALIBRATION_GAS = 0x10;
constexpr std::uint16_t OUTPUT_REFERENCE_GAS = 0x20;
// The four streams, calibration gas and reference gas. The calibration signal 0x40 is left out, so
// closing the valves does not touch it.
constexpr std::uint16_t OUTPUTS_ALL_VALVES = 0x3f;
constexpr std::uint16_t OUTPUT_CALIBRATION_SIGNAL = 0x40;

// Told to the DSfG bus when the calibration gas starts flowing.
constexpr std::int32_t DSFG_BITS_CALIBRATING = 0x200;
constexpr std::uint32_t DSFG_TRIGGER_CALIBRATION = 0x1000;
constexpr int DSFG_ALL_STREAMS = 4;

constexpr std::int64_t SECONDS_PER_DAY = 86400;
constexpr std::int64_t SECONDS_PER_HOUR = 3600;

std::uint16_t WorkingStatus()
{
    return GetU16(Var::GCWorkingStatus);
}

void SetWorkingStatus(std::uint16_t state)
{
    SetU16(Var::GCWorkingStatus, state);
}

void SelectValve(std::uint16_t valve)
{
    SetU16(Var::SelectedValve, valve);
}

bool IsSequenceKind(std::uint32_t kind)
{
    return kind == RUN_KIND_MEASURING || kind == RUN_KIND_FLUSHING;
}

bool IsCalibrationKind(std::uint32_t kind)
{
    switch (kind) {
    case RUN_KIND_REGULAR_LAST:
    case RUN_KIND_REGULAR_AVERAGED:
    case RUN_KIND_REGULAR_START:
    case RUN_KIND_BASIC_LAST:
    case RUN_KIND_BASIC_AVERAGED:
    case RUN_KIND_BASIC_START:
        return true;
    default:
        return false;
    }
}

std::uint32_t LastCalibrationKind(bool basic)
{
    return basic ? RUN_KIND_BASIC_LAST : RUN_KIND_REGULAR_LAST;
}

std::uint32_t AveragedCalibrationKind(bool basic)
{
    return basic ? RUN_KIND_BASIC_AVERAGED : RUN_KIND_REGULAR_AVERAGED;
}

std::uint32_t StartCalibrationKind(bool basic)
{
    return basic ? RUN_KIND_BASIC_START : RUN_KIND_REGULAR_START;
}

// A series averages from run CalStartCount on: without runs before that it begins with an
// averaged run, or with its last one when it has a single run.
std::uint32_t FirstCalibrationKind(bool basic)
{
    if (GetU16(Var::CalStartCount) > 1)
        return StartCalibrationKind(basic);
    return GetU16(Var::CalMaxCount) > 1 ? AveragedCalibrationKind(basic)
                                        : LastCalibrationKind(basic);
}

std::uint16_t SequenceCount(std::int32_t step)
{
    // The number of runs the step gets in a row; 0 leaves the step out of the sequence.
    return GetU16(VarFamily::MSList[static_cast<std::size_t>(step % SEQUENCE_STEPS)]);
}

std::uint16_t ValveMask(std::uint16_t valve)
{
    switch (valve) {
    case 0:
    case 1:
    case 2:
    case 3:
        return static_cast<std::uint16_t>(1u << valve);
    case VALVE_REFERENCE:
        return OUTPUT_REFERENCE_GAS;
    case VALVE_CALIBRATION:
        return OUTPUT_CALIBRATION_GAS;
    default:
        return 0;
    }
}

void SwitchOutputs(std::uint16_t mask, int value)
{
    // Without a bus the word is kept in DigitalOutputs and goes out with the next switching.
    if (!CanIoSetDigitalOutputs(mask, value, false))
        LogPrintf(LogChannel("Gc"), "switch the valve outputs 0x%02x: the board refused the mask",
                  static_cast<unsigned>(mask));
}

void IncrementU16(VarU16Id id)
{
    SetU16(id, static_cast<std::uint16_t>(GetU16(id) + 1));
}

} // namespace

RunStateMachine::RunStateMachine(CCalculationJob& job, std::function<void()> setAnalyzerClock)
    : m_job(job)
    , m_setAnalyzerClock(std::move(setAnalyzerClock))
{
}

void RunStateMachine::Update(int stage)
{
    switch (stage) {
    case 0:
        UpdateStartup();
        break;
    case 2:
        UpdateDuringRun();
        break;
    case 3:
        UpdateAfterRun();
        break;
    default:
        break;
    }
}

void RunStateMachine::UpdateStartup()
{
    SetU16(Var::CalCount, 0);
    SetU16(Var::CalAverageCount, 0);
    SetU16(Var::RefCount, 0);
    m_msStep = 0;
    // No step was chosen yet, so the search for the next one begins at step 0.
    m_msLastStep = -1;
    m_msRepeats = 0;
    // The schedule restarts from now: the first automatic run after start-up is a calibration.
    const bool due = GetU16(Var::GCMode) == MODE_AUTORUN && IsCalibrationDue();
    SelectValve(due ? VALVE_CALIBRATION : 0);
    SetWorkingStatus(STATE_READY);
    m_nextRunKind = RUN_KIND_NONE;
    m_runKind = RUN_KIND_NONE;
    m_prevRunKind = RUN_KIND_NONE;
    m_job.SetKind(RUN_KIND_NONE);
    SetSamplingChannel(RUN_KIND_NONE, m_msStep);
    // With a stream sequence, the valve of its first enabled step replaces the one selected above,
    // also the calibration valve. If MSList starts with 0, 0, 2, step 2 is the first and valve 1
    // is selected.
    if (GetU16(Var::MSMode) == 1) {
        for (std::int32_t step = 0; step < SEQUENCE_STEPS; ++step) {
            if (SequenceCount(step) != 0) {
                SelectValve(static_cast<std::uint16_t>(step / 2));
                break;
            }
        }
    }
    ApplyValveOutputs();
}

void RunStateMachine::UpdateDuringRun()
{
    // Leaving STOP takes a call of its own: it opens the valve and sets READY, and the following
    // stage 2 then chooses the run kind.
    if (LeaveStop())
        return;
    const std::uint16_t state = WorkingStatus();
    if (state == MODE_STOP || state == STATE_READY)
        ApplyGcMode();
    // The order matters: ApplyGcMode may have set AUTORUN just now or, like a series ending here,
    // READY. RunAutomatically acts on AUTORUN alone, so a sequence step chosen by an ending series
    // is not advanced a second time.
    ContinueCalibrationSeries();
    ContinueReferenceSeries();
    RunAutomatically();
    ApplyValveOutputs();
}

bool RunStateMachine::LeaveStop()
{
    // Acts only when the request has left STOP while the state is still STOP.
    const std::uint16_t mode = GetU16(Var::GCMode);
    if (mode == MODE_STOP || WorkingStatus() != MODE_STOP)
        return false;
    std::uint16_t valve = 0;
    if (mode == MODE_AUTORUN) {
        valve = IsCalibrationDue() ? VALVE_CALIBRATION : 0;
    } else if (mode == MODE_BASIC_CAL || mode == MODE_REGULAR_CAL) {
        valve = VALVE_CALIBRATION;
    } else if (mode == MODE_REFERENCE) {
        valve = VALVE_REFERENCE;
        SetU16(Var::RefCount, 0);
    }
    SelectValve(valve);
    ApplyValveOutputs();
    SetWorkingStatus(STATE_READY);
    m_nextRunKind = RUN_KIND_NONE;
    m_runKind = RUN_KIND_NONE;
    m_job.SetKind(RUN_KIND_NONE);
    SetSamplingChannel(RUN_KIND_NONE, m_msStep);
    return true;
}

void RunStateMachine::ApplyGcMode()
{
    SetU16(Var::RefCount, 0);
    const std::uint16_t mode = GetU16(Var::GCMode);
    switch (mode) {
    case MODE_AUTORUN:
        // This state lasts only within the call: RunAutomatically takes it up and leaves either
        // READY or the regular calibration behind.
        SetWorkingStatus(MODE_AUTORUN);
        SelectValve(0);
        SetSamplingChannel(m_runKind, m_msStep);
        break;
    case MODE_STOP:
        // Has to come before SelectValve, because counting also selects the valve of the sequence
        // step.
        CountRunUnderWayInSequence();
        SetWorkingStatus(MODE_STOP);
        m_nextRunKind = RUN_KIND_NONE;
        SelectValve(0);
        SetSamplingChannel(m_runKind, m_msStep);
        // Forgets the failures that may have led to STOP; otherwise the next series would begin
        // with the old count and FinishCalibrationSeries could stop again.
        SetU16(Var::CalCycleErrCounter, 0);
        // In STOP every pending request is refused; the kind stays none.
        (void)CheckDsfgCalibrationRequest();
        break;
    case MODE_BASIC_CAL:
    case MODE_REGULAR_CAL:
        CountRunUnderWayInSequence();
        SetWorkingStatus(mode);
        BeginCalibrationSeries(mode == MODE_BASIC_CAL);
        break;
    case MODE_REFERENCE:
        // The run under way is not part of the sequence any more; the one before it is.
        if (IsSequenceKind(m_prevRunKind) && GetU16(Var::MSMode) == 1)
            CountSequenceRun();
        SetWorkingStatus(MODE_REFERENCE);
        SelectValve(VALVE_REFERENCE);
        m_nextRunKind = RUN_KIND_REFERENCE;
        SetSamplingChannel(m_runKind, m_msStep);
        break;
    default:
        break;
    }
    ApplyValveOutputs();
}

void RunStateMachine::ContinueCalibrationSeries()
{
    const std::uint16_t state = WorkingStatus();
    // The run under way must itself be a calibration run. When a series has just been requested,
    // the current run still has its former kind and is not counted.
    if ((state != MODE_BASIC_CAL && state != MODE_REGULAR_CAL) || !IsCalibrationKind(m_runKind))
        return;
    const bool basic = state == MODE_BASIC_CAL;
    SetU16(Var::RefCount, 0);
    // Counts on each call, so stage 2 may come only once per calibration run. Example with
    // CalStartCount 3 and CalMaxCount 5: runs 1 and 2 are start runs, 3 and 4 averaged runs and 5
    // the last one, and CalAverageCount ends at 3.
    IncrementU16(Var::CalCount);
    const std::uint16_t count = GetU16(Var::CalCount);
    const std::uint16_t maxCount = GetU16(Var::CalMaxCount);
    const std::uint16_t startCount = GetU16(Var::CalStartCount);
    if (count >= maxCount) {
        // The run under way is the series' last.
        if (count >= startCount)
            IncrementU16(Var::CalAverageCount);
        SetSamplingChannel(m_runKind, m_msStep);
        // GCMode is looked at only now, so a change of mode during a calibration series takes
        // effect after its last run. The calibration modes themselves fall into the default branch
        // and return to AUTORUN.
        switch (GetU16(Var::GCMode)) {
        case MODE_STOP:
            StopAfterSeries();
            break;
        case MODE_REFERENCE:
            SetWorkingStatus(STATE_READY);
            SelectValve(VALVE_REFERENCE);
            SetGcMode(MODE_REFERENCE);
            m_nextRunKind = RUN_KIND_REFERENCE;
            SetU16(Var::RefCount, 0);
            break;
        default:
            ResumeSequence();
            break;
        }
    } else if (count + 1 >= startCount) {
        if (count >= startCount)
            IncrementU16(Var::CalAverageCount);
        SelectValve(VALVE_CALIBRATION);
        // Looks one run ahead, since the kind chosen here belongs to the run after the current
        // one: at count 4 of 5 the next run is the last.
        m_nextRunKind =
            count + 1 >= maxCount ? LastCalibrationKind(basic) : AveragedCalibrationKind(basic);
    } else {
        SelectValve(VALVE_CALIBRATION);
        m_nextRunKind = StartCalibrationKind(basic);
    }
}

void RunStateMachine::ContinueReferenceSeries()
{
    if (WorkingStatus() != MODE_REFERENCE || m_runKind != RUN_KIND_REFERENCE)
        return;
    IncrementU16(Var::RefCount);
    // With RefMaxCount 3, the first two runs go on to the mode check below and the third ends the
    // series.
    if (GetU16(Var::RefCount) >= GetU16(Var::RefMaxCount)) {
        SelectValve(VALVE_REFERENCE);
        ResumeSequence();
        return;
    }
    // Unlike a calibration series, a reference series ends early: a changed GCMode is followed
    // after the run under way.
    const std::uint16_t mode = GetU16(Var::GCMode);
    switch (mode) {
    case MODE_AUTORUN:
        ResumeSequence();
        break;
    case MODE_STOP:
        StopAfterSeries();
        break;
    case MODE_BASIC_CAL:
    case MODE_REGULAR_CAL:
        SetWorkingStatus(mode);
        BeginCalibrationSeries(mode == MODE_BASIC_CAL);
        break;
    default:
        SelectValve(VALVE_REFERENCE);
        m_nextRunKind = RUN_KIND_REFERENCE;
        SetGcMode(MODE_REFERENCE);
        break;
    }
}

void RunStateMachine::StopAfterSeries()
{
    SetWorkingStatus(MODE_STOP);
    SelectValve(0);
    SetGcMode(MODE_STOP);
    m_nextRunKind = RUN_KIND_NONE;
}

void RunStateMachine::ResumeSequence()
{
    // READY makes the next stage 2 go through ApplyGcMode again, which then finds AUTORUN.
    SetWorkingStatus(STATE_READY);
    SetGcMode(MODE_AUTORUN);
    AdvanceSequence();
}

void RunStateMachine::RunAutomatically()
{
    if (WorkingStatus() != MODE_AUTORUN)
        return;
    SetU16(Var::RefCount, 0);
    if (!IsCalibrationDue()) {
        AdvanceSequence();
        SetWorkingStatus(STATE_READY);
        return;
    }
    SetAnalyzerClock();
    // GCMode stays at AUTORUN during a scheduled calibration, so ContinueCalibrationSeries takes
    // its default branch at the end and resumes the sequence.
    SetWorkingStatus(MODE_REGULAR_CAL);
    SelectValve(VALVE_CALIBRATION);
    SetU16(Var::CalCount, 0);
    SetU16(Var::CalAverageCount, 0);
    // The run under way was chosen as a sequence run but is evaluated as none.
    m_runKind = RUN_KIND_NONE;
    m_nextRunKind = FirstCalibrationKind(false);
    m_job.SetKind(RUN_KIND_NONE);
    SetSamplingChannel(RUN_KIND_NONE, m_msStep);
}

void RunStateMachine::BeginCalibrationSeries(bool basic)
{
    // With GCWorkingStatus already 2 or 3 this restarts the schedule from now.
    (void)IsCalibrationDue();
    SetAnalyzerClock();
    SetU16(Var::CalCount, 0);
    SetU16(Var::CalAverageCount, 0);
    SelectValve(VALVE_CALIBRATION);
    m_nextRunKind = FirstCalibrationKind(basic);
}

void RunStateMachine::UpdateAfterRun()
{
    if (m_runKind == RUN_KIND_REGULAR_LAST || m_runKind == RUN_KIND_BASIC_LAST) {
        FinishCalibrationSeries(m_runKind == RUN_KIND_BASIC_LAST);
        return;
    }
    m_prevSamplingChannel = GetU16(Var::SamplingChannel);
    // The shift runs from the oldest to the newest kind. Afterwards m_runKind describes the run
    // about to begin, and m_nextRunKind keeps its value until something chooses anew.
    m_prevRunKind = m_runKind;
    m_runKind = m_nextRunKind;
    // Checked after the shift, so an accepted request changes the run after the coming one; the
    // coming run keeps the kind its valve was opened for. A result of none leaves the choice of
    // stage 2 in place.
    if (std::uint32_t requested = CheckDsfgCalibrationRequest(); requested != RUN_KIND_NONE)
        m_nextRunKind = requested;
    m_job.SetKind(m_runKind);
    SetSamplingChannel(m_runKind, m_msStep);
    if (GetU16(Var::SamplingChannel) != m_prevSamplingChannel)
        SetText(Var::MSInfo, " ");
}

void RunStateMachine::FinishCalibrationSeries(bool basic)
{
    // The outcome of the series must already be in this counter when stage 3 is called.
    const std::uint16_t failures = GetU16(Var::CalCycleErrCounter);
    if (failures == 1) {
        // The series failed once: it is repeated at once.
        (void)IsCalibrationDue();
        SetAnalyzerClock();
        SetWorkingStatus(basic ? MODE_BASIC_CAL : MODE_REGULAR_CAL);
        SetU16(Var::CalCount, 0);
        SetU16(Var::CalAverageCount, 0);
        SelectValve(VALVE_CALIBRATION);
        // During the last run stage 2 already chose what should follow the series and opened its
        // valve. The run about to begin therefore gets the kind none, and the repeated series
        // starts with the one after it.
        m_runKind = RUN_KIND_NONE;
        m_nextRunKind = FirstCalibrationKind(basic);
        m_job.SetKind(RUN_KIND_NONE);
        SetSamplingChannel(m_runKind, m_msStep);
    } else if (failures >= 2) {
        // A second failure stops the analysis until an operator changes GCMode.
        SetWorkingStatus(MODE_STOP);
        // Stage 3 only selects the valve; the outputs follow with ApplyValveOutputs in the next
        // stage 2.
        SelectValve(0);
        SetGcMode(MODE_STOP);
        m_runKind = RUN_KIND_NONE;
    } else {
        m_runKind = m_nextRunKind;
    }
    // A regular series takes DSfG requests only when it succeeded; a basic one always answers
    // them (refusing them while it repeats or stops).
    if (failures == 0 || basic) {
        if (std::uint32_t requested = CheckDsfgCalibrationRequest(); requested != RUN_KIND_NONE)
            m_nextRunKind = requested;
    }
    m_job.SetKind(m_runKind);
    SetSamplingChannel(m_runKind, m_msStep);
}

void RunStateMachine::SetGcMode(std::uint16_t mode)
{
    // The new mode is in force even when saving it fails; only the stored copy is then out of
    // date.
    SetU16(Var::GCMode, mode);
    if (!SaveBVars())
        LogPrintf(LogChannel("Gc"),
                  "save the B values after GCMode became %u: the file write failed",
                  static_cast<unsigned>(mode));
}

void RunStateMachine::SetAnalyzerClock()
{
    // An empty std::function would throw when called. The callers get here after IsCalibrationDue
    // has released m_valveScheduleLock, and the call must stay outside it.
    if (m_setAnalyzerClock)
        m_setAnalyzerClock();
}

void RunStateMachine::CountRunUnderWayInSequence()
{
    if (IsSequenceKind(m_runKind) && GetU16(Var::MSMode) == 1)
        CountSequenceRun();
}

void RunStateMachine::SelectNextSequenceStep()
{
    // After step 7, or when none was chosen yet, the search starts at step 0, otherwise one past
    // the last choice.
    const std::int32_t first =
        m_msLastStep >= 0 && m_msLastStep < SEQUENCE_STEPS - 1 ? m_msLastStep + 1 : 0;
    std::int32_t found = -1;
    // Nine looks: the step chosen last is looked at again after all others.
    for (std::int32_t i = 0; i <= SEQUENCE_STEPS && found < 0; ++i) {
        const std::int32_t step = (first + i) % SEQUENCE_STEPS;
        if (SequenceCount(step) != 0)
            found = step;
    }
    // Without any enabled step stream 1 is measured.
    SetStatus(Status::MultistreamParameter, found < 0, -1);
    const std::int32_t step = found < 0 ? 1 : found;
    m_msStep = step;
    m_msLastStep = step;
    // Step 4 flushes and step 5 measures, both with valve 2 open.
    m_nextRunKind = step % 2 == 0 ? RUN_KIND_FLUSHING : RUN_KIND_MEASURING;
    SelectValve(static_cast<std::uint16_t>(step / 2));
}

void RunStateMachine::CountSequenceRun()
{
    // m_msRepeats still belongs to the step counted last. A step ends when its count reaches the
    // repeats, so the first run of the following step exceeds them and starts again at 1. With
    // MSList 1, 2 the texts run S:1/1, M:1/2, M:2/2.
    std::int32_t count = GetU16(Var::MSStreamCount) + 1;
    if (count > m_msRepeats)
        count = 1;
    SetU16(Var::MSStreamCount, static_cast<std::uint16_t>(count));
    m_msRepeats = SequenceCount(m_msStep);
    m_msLetter = m_msStep % 2 == 0 ? u'S' : u'M';
    SelectValve(static_cast<std::uint16_t>((m_msStep % SEQUENCE_STEPS) / 2));
    // Happens when a reference series begins and only the run before the current one belonged to
    // the sequence: that run is counted, but no text is shown for it.
    if (!IsSequenceKind(m_runKind)) {
        SetText(Var::MSInfo, " ");
        return;
    }
    char info[32];
    std::snprintf(info, sizeof info, "%c:%d/%d", static_cast<char>(m_msLetter),
                  static_cast<int>(count), static_cast<int>(m_msRepeats));
    SetText(Var::MSInfo, info);
}

void RunStateMachine::AdvanceSequence()
{
    // Brings the step into range before it is used as an index; a negative one would stay negative
    // under %.
    if (m_msStep >= SEQUENCE_STEPS || m_msStep < 0)
        m_msStep = 0;
    if (GetU16(Var::MSMode) == 0) {
        // Only stream 1 is measured, without flushing runs.
        m_msStep = 1;
        // Step 1 is odd, so SetSamplingChannel gives these runs channel 0.
        m_nextRunKind = RUN_KIND_MEASURING;
        SelectValve(0);
    } else if (!IsSequenceKind(m_runKind)) {
        // After a calibration or reference run, the sequence goes on with the next enabled step;
        // repeats still open in the interrupted step are not made up.
        SetU16(Var::MSStreamCount, 0);
        SetText(Var::MSInfo, " ");
        SelectNextSequenceStep();
    } else {
        CountSequenceRun();
        // While repeats remain, m_nextRunKind is left alone, so the same kind of run follows.
        if (GetU16(Var::MSStreamCount) >= m_msRepeats)
            SelectNextSequenceStep();
    }
}

void RunStateMachine::SetSamplingChannel(std::uint32_t kind, std::int32_t step)
{
    std::uint16_t channel = 0;
    switch (kind) {
    case RUN_KIND_NONE:
    case RUN_KIND_FLUSHING:
    case 64:
    case RUN_KIND_REGULAR_START:
    case RUN_KIND_BASIC_START:
        channel = CHANNEL_NONE;
        break;
    case RUN_KIND_REFERENCE:
        channel = CHANNEL_REFERENCE;
        break;
    case RUN_KIND_REGULAR_LAST:
    case RUN_KIND_REGULAR_AVERAGED:
    case RUN_KIND_BASIC_LAST:
    case RUN_KIND_BASIC_AVERAGED:
        channel = CHANNEL_CALIBRATION;
        break;
    case RUN_KIND_MEASURING:
        // A measuring run in a flushing step keeps the channel it had.
        if (step % 2 == 0)
            return;
        // A measuring run in step 5 gets channel 2.
        channel = static_cast<std::uint16_t>((step % SEQUENCE_STEPS) / 2);
        break;
    default:
        break;
    }
    SetU16(Var::SamplingChannel, channel);
}

std::uint32_t RunStateMachine::CheckDsfgCalibrationRequest()
{
    // 2 tells the bus of a refusal and stands until the next check.
    if (GetI32(Var::DSfGCalibStatus) == 2)
        SetI32(Var::DSfGCalibStatus, 0);
    if (GetI32(Var::DSfGRefGasStatus) == 2)
        SetI32(Var::DSfGRefGasStatus, 0);
    const std::uint16_t mode = GetU16(Var::GCMode);
    const std::uint16_t state = WorkingStatus();
    // Requests are accepted only while the sequence runs. During a scheduled calibration the state
    // is not READY, so a request is refused further down.
    if (mode == MODE_AUTORUN && state == STATE_READY) {
        std::uint32_t result = RUN_KIND_NONE;
        bool acceptedNow = false;
        if (GetI32(Var::DSfGStartCalib) == 1 && !m_bDsfgCalActive) {
            SetI32(Var::DSfGCalibStatus, 1);
            m_bDsfgCalActive = true;
            acceptedNow = true;
            SetGcMode(MODE_REGULAR_CAL);
            SetU16(Var::CalCount, 0);
            SetU16(Var::CalAverageCount, 0);
            result = FirstCalibrationKind(false);
        }
        // If both are requested at once the calibration goes first; a reference request still
        // standing at the next check is refused while the calibration mode holds.
        if (GetI32(Var::DSfGStartRefGas) == 1 && !m_bDsfgCalActive && !m_bDsfgRefActive) {
            SetI32(Var::DSfGRefGasStatus, 1);
            m_bDsfgRefActive = true;
            acceptedNow = true;
            SetGcMode(MODE_REFERENCE);
            result = RUN_KIND_REFERENCE;
        }
        // A request accepted in this call has not run yet: the counters of an earlier series
        // must not end it.
        if (!acceptedNow && m_bDsfgCalActive && GetU16(Var::CalCount) >= GetU16(Var::CalMaxCount)) {
            SetI32(Var::DSfGCalibStatus, 0);
            SetI32(Var::DSfGStartCalib, 0);
            m_bDsfgCalActive = false;
            result = RUN_KIND_NONE;
        }
        if (!acceptedNow && m_bDsfgRefActive && GetU16(Var::RefCount) >= GetU16(Var::RefMaxCount)) {
            // Works because RefCount keeps its final value from the last reference run until the
            // next stage 2, where ApplyGcMode sets it to 0.
            SetI32(Var::DSfGRefGasStatus, 0);
            SetI32(Var::DSfGStartRefGas, 0);
            m_bDsfgRefActive = false;
            return RUN_KIND_NONE;
        }
        return result;
    }
    std::uint32_t result = RUN_KIND_NONE;
    if (mode == MODE_REFERENCE && state == MODE_REFERENCE && m_bDsfgRefActive &&
        GetI32(Var::DSfGStartRefGas) == 0) {
        // The bus withdrew its reference-gas request: back to the sequence.
        SetI32(Var::DSfGRefGasStatus, 0);
        m_bDsfgRefActive = false;
        SetGcMode(MODE_AUTORUN);
        // The run about to begin was already chosen as a reference run, so the reference valve has
        // to stay selected although AdvanceSequence selects that of a stream.
        const std::uint16_t valve = GetU16(Var::SelectedValve);
        AdvanceSequence();
        SelectValve(valve);
        result = m_nextRunKind;
    }
    // The flag tells a new request from the one being served, whose start variable may still be 1
    // and must not be refused.
    if (GetI32(Var::DSfGStartCalib) == 1 && !m_bDsfgCalActive) {
        SetI32(Var::DSfGCalibStatus, 2);
        SetI32(Var::DSfGStartCalib, 0);
        result = RUN_KIND_NONE;
    }
    if (GetI32(Var::DSfGStartRefGas) == 1 && !m_bDsfgRefActive) {
        SetI32(Var::DSfGRefGasStatus, 2);
        SetI32(Var::DSfGStartRefGas, 0);
        result = RUN_KIND_NONE;
    }
    return result;
}

// Asking changes the schedule: a true answer moves LastCalTime to now and computes the next date.
// As long as FirstCalibrationEF is 0, each call answers true.
bool RunStateMachine::IsCalibrationDue()
{
    std::scoped_lock lock(m_valveScheduleLock);
    const std::int64_t now = GetTime(Var::CurrentLocalTime);
    const std::int64_t elapsed = now - GetTime(Var::LastCalTime);
    // No error-free calibration since start-up, or the clock went back by more than a day: the
    // schedule starts again from now.
    if (GetU16(Var::FirstCalibrationEF) == 0 || elapsed < -SECONDS_PER_DAY) {
        SetTime(Var::LastCalTime, now);
        ComputeNextCalibrationTimeLocked();
        return true;
    }
    const std::uint16_t state = WorkingStatus();
    if (state == MODE_BASIC_CAL || state == MODE_REGULAR_CAL) {
        SetTime(Var::LastCalTime, now);
        ComputeNextCalibrationTimeLocked();
    }
    // With LastCalTime unchanged above, this is the same as now having reached NextCalTime.
    if (elapsed >= GetTime(Var::NextCalTime) - GetTime(Var::LastCalTime)) {
        SetTime(Var::LastCalTime, now);
        ComputeNextCalibrationTimeLocked();
        return true;
    }
    return false;
}

void RunStateMachine::ComputeNextCalibrationTime()
{
    std::scoped_lock lock(m_valveScheduleLock);
    ComputeNextCalibrationTimeLocked();
}

// The caller holds m_valveScheduleLock.
void RunStateMachine::ComputeNextCalibrationTimeLocked()
{
    // LastCalTime is local-time seconds: its breakdown is the wall clock, so no zone offset
    // enters here.
    const std::int64_t last = GetTime(Var::LastCalTime);
    DateTime fields{};
    LockedGmTime(fields, last);
    // CalMode 7 means a calibration every CalSpan days; otherwise CalMode is the day of the week.
    // From day 5 to CalMode 2 the difference is -3, which becomes 4 days; the same day, or a
    // CalSpan of 0, becomes 7.
    std::int64_t days = GetU16(Var::CalMode) == 7
                            ? static_cast<std::int64_t>(GetU16(Var::CalSpan))
                            : static_cast<std::int64_t>(GetU16(Var::CalMode)) - fields.dayOfWeek;
    if (days <= 0)
        days += 7;
    // Example: last calibration at 14:35, CalHour 6, 4 days ahead. Eight hours are taken off,
    // giving 06:35 on the fourth day, and rounding down makes it 06:00.
    const std::int64_t t =
        last + days * SECONDS_PER_DAY -
        (fields.hour - static_cast<std::int64_t>(GetU16(Var::CalHour))) * SECONDS_PER_HOUR;
    // Down to the full hour, also before 1970.
    std::int64_t rest = t % SECONDS_PER_HOUR;
    // % keeps the sign: for t = -1800 the rest -1800 becomes 1800, and the result is -3600, the
    // full hour below.
    if (rest < 0)
        rest += SECONDS_PER_HOUR;
    SetTime(Var::NextCalTime, t - rest);
}

void RunStateMachine::ApplyValveOutputs()
{
    std::scoped_lock lock(m_valveScheduleLock);
    // A fixed valve overrides the run-state machine, which goes on updating SelectedValve; that
    // choice takes effect once FixedValve is automatic again.
    const std::uint16_t fixed = GetU16(Var::FixedValve);
    if (fixed != VALVE_AUTOMATIC) {
        SetStatus(Status::ValveFixed, true, -1);
        SetStatus(Status::TestMode, true, -1);
        SetValveOutput(ValveMask(fixed));
        return;
    }
    SetStatus(Status::ValveFixed, false, -1);
    SetValveOutput(ValveMask(GetU16(Var::SelectedValve)));
}

void RunStateMachine::SetValveOutput(std::uint16_t mask)
{
    const std::int64_t now = GetTime(Var::CurrentLocalTime);
    SetTime(Var::LastValveTime, now);
    // Closes everything before opening the new valve, so that two gases are not switched on
    // together. ValveMask gives at most one bit, and with mask 0 all valves stay closed.
    SwitchOutputs(OUTPUTS_ALL_VALVES, 0);
    if (mask != 0)
        SwitchOutputs(mask, 1);
    // This function runs in each stage 2 call, so the signal bit also serves as a memory: while it
    // is on, the bus is not told again that the calibration gas flows.
    if (mask != OUTPUT_CALIBRATION_GAS ||
        (GetU16(Var::DigitalOutputs) & OUTPUT_CALIBRATION_SIGNAL) != 0)
        return;
    // The calibration signal goes on with the calibration gas; the run processing switches it
    // off after a series' last run.
    SwitchOutputs(OUTPUT_CALIBRATION_SIGNAL, 1);
    HeldDsfgStack dsfg;
    if (!dsfg)
        return;
    SetI32(Var::BitsMeas_S1, DSFG_BITS_CALIBRATING);
    SetI32(Var::BitsMeas_S2, DSFG_BITS_CALIBRATING);
    SetI32(Var::BitsMeas_S3, DSFG_BITS_CALIBRATING);
    SetI32(Var::BitsMeas_S4, DSFG_BITS_CALIBRATING);
    const std::uint32_t event = GetStatusEventNumber(Status::AnalyzerCalibrating);
    (void)dsfg->sendNoteEvent(now, DSFG_ALL_STREAMS, 1, event);
    (void)dsfg->sendTrigger(now, DSFG_ALL_STREAMS, 1, DSFG_TRIGGER_CALIBRATION);
}
