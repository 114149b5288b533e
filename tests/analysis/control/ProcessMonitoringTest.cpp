/*
 * Checks the process monitors by what they leave in the process-wide variables, status tables and
 * CAN send queue. A test writes settings and input currents as variables, calls a monitor
 * directly, then reads back the scaled values, the status codes and, for outputs, the queued
 * frames. One call counts as one second, so delays are tested by repeating calls instead of
 * waiting. Because all that state outlives a test, the fixture resets it, and many tables of steps
 * rely on what the step before left behind.
 */
#include "analysis/control/ProcessMonitoring.h"

#include "core/ByteReader.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanIoBoard.h"
#include "fieldio/can/CanSend.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace {

// Mode values for carrier gas, sample gas and signal inputs; 0 switches the monitor off. The
// current outputs use the same 1 and 2 for their ranges and add 3 to 5.
constexpr std::uint16_t MODE_0_20 = 1;
constexpr std::uint16_t MODE_4_20 = 2;

// Empties the whole send queue and returns, in queue order, only the frames with this message
// number. Frames with other numbers are lost, so one pass cannot be searched twice for different
// messages; calls with 0 that ignore the result serve to clear the queue.
std::vector<CanMessage> TakeFrames(std::uint32_t number)
{
    std::vector<CanMessage> frames;
    CanMessage msg;
    std::size_t queued;
    while (ProcessCanSendQueue().Pop(msg, queued))
        if (msg.id == CAN_IO_ID_BASE + number)
            frames.push_back(msg);
    return frames;
}

// The frame's first two bytes, low byte first, with the same bit layout as Var::DigitalOutputs.
std::uint16_t OutputWord(const CanMessage& msg)
{
    // The span ends at the frame's own length, so the reader sees the bytes that were sent and not
    // the unused rest of the data array.
    ByteReader in(std::span<const std::uint8_t>(msg.data.data(), msg.length));
    return in.ReadU16Le();
}

// The frame's first four bytes as a little-endian float, in mA.
float OutputCurrent(const CanMessage& msg)
{
    ByteReader in(std::span<const std::uint8_t>(msg.data.data(), msg.length));
    return in.ReadF32Le();
}

// Fresh values and status codes, and an empty send queue, for every test.
class ProcessMonitoringTest : public ::testing::Test {
protected:
    ProcessMonitoringTest()
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
        (void)TakeFrames(0);
    }
    // Later tests in the same process start without codes or frames from here. The variables keep
    // their last values until somebody resets them.
    ~ProcessMonitoringTest() override
    {
        ResetStatusTables();
        (void)TakeFrames(0);
    }

    // Carrier gas 0 on board input 0 in 4-20 mA over 0..16 bar, so that the pressure is the
    // current less 4 mA; set value 5.5 bar +- 10 %.
    static void CarrierGasReadsCurrentLessFour()
    {
        SetU16(VarFamily::CarrierGasMode[0], MODE_4_20);
        SetU16(VarFamily::CarrierGasSource[0], 0);
        SetF32(VarFamily::CarrierGasMin[0], 0.0f);
        SetF32(VarFamily::CarrierGasMax[0], 16.0f);
        SetF32(VarFamily::CarrierGasSetVal[0], 5.5f);
        // 10 % of 5.5 is 0.55, so the band runs from 4.95 to 6.05 bar; the steps that use this
        // setup probe just inside both ends.
        SetF32(VarFamily::CarrierGasDev[0], 10.0f);
    }
    // The same current on every board and coupler input.
    static void SetAllInputs(float milliAmps)
    {
        for (VarF32Id input : VarFamily::IInCal)
            SetF32(input, milliAmps);
        for (VarF32Id input : VarFamily::WagoAIvalue)
            SetF32(input, milliAmps);
    }
    // Puts signal input i on a source in 0-20 mA over 0..100, which makes 5 units per mA: 12 mA
    // reads 60 and is over the limit of 50, 8 mA reads 40 and is under it.
    static void SignalInput(int i, std::uint16_t source, std::uint16_t contact)
    {
        SetU16(VarFamily::SInputMode[i], MODE_0_20);
        SetU16(VarFamily::SInputSource[i], source);
        SetF32(VarFamily::SInputMin[i], 0.0f);
        SetF32(VarFamily::SInputMax[i], 100.0f);
        SetF32(VarFamily::SInputWarnMax[i], 50.0f);
        // The substitute that replaces the reading when the input is over its limit and has a
        // contact. No current used with this setup scales to -1, so the tests can tell it from a
        // measured value.
        SetF32(VarFamily::SInputSetVal[i], -1.0f);
        SetU16(VarFamily::SInputWarnContact[i], contact);
    }
};

} // namespace

// The scaled value of each monitor that reads a current, from the source it names.
TEST_F(ProcessMonitoringTest, CurrentsScaleByModeFromTheNamedSource)
{
    struct Case {
        const char* name;
        std::uint16_t mode;
        float min, max, milliAmps;
        // 4-20 mA gives min + (mA - 4) / 16 x span, so 12 mA over 0..7 is 3.5. 0-20 mA gives min +
        // mA / 20 x span, so 10 mA over 1..7 is 4. Off yields 0, not the range's start.
        float expected;
    } cases[] = {
        {"4-20 mA mid-range", MODE_4_20, 0.0f, 7.0f, 12.0f, 3.5f},
        {"4-20 mA below 4 mA clipped at 0", MODE_4_20, 0.0f, 7.0f, 3.0f, 0.0f},
        {"0-20 mA with an offset start", MODE_0_20, 1.0f, 7.0f, 10.0f, 4.0f},
        {"off", 0, 1.0f, 7.0f, 10.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Carrier gas 1 reads board input 4 by default, sample gas board input 1.
        SetU16(VarFamily::CarrierGasMode[1], c.mode);
        SetF32(VarFamily::CarrierGasMin[1], c.min);
        SetF32(VarFamily::CarrierGasMax[1], c.max);
        SetU16(Var::SampleGasMode, c.mode);
        SetF32(Var::SampleGasMin, c.min);
        SetF32(Var::SampleGasMax, c.max);
        SetF32(VarFamily::IInCal[4], c.milliAmps);
        SetF32(VarFamily::IInCal[1], c.milliAmps);
        // A decoy: a monitor that read input 0 instead of its named source would scale 99 mA and
        // miss the expected value.
        SetF32(VarFamily::IInCal[0], 99.0f);
        MonitorCarrierGas(1);
        MonitorSampleGasPressure();
        EXPECT_FLOAT_EQ(GetF32(VarFamily::CarrierGas[1]), c.expected);
        EXPECT_FLOAT_EQ(GetF32(Var::SampleGas), c.expected);
        // A signal input on Wago input 3 (source 11); no limit.
        SetU16(VarFamily::SInputMode[7], c.mode);
        // Sources 0 to 7 are the board inputs and 8 upwards the Wago inputs, so 11 is 8 + 3.
        SetU16(VarFamily::SInputSource[7], 11);
        SetF32(VarFamily::SInputMin[7], c.min);
        SetF32(VarFamily::SInputMax[7], c.max);
        // Out of reach of the values scaled here, so the limit handling cannot replace the
        // reading.
        SetF32(VarFamily::SInputWarnMax[7], 1000.0f);
        SetF32(VarFamily::WagoAIvalue[3], c.milliAmps);
        MonitorSignalInputs();
        // Signal inputs are not clipped at 0.
        EXPECT_FLOAT_EQ(GetF32(VarFamily::SInput[7]),
                        ScaleCurrentInput(c.mode, c.milliAmps, c.min, c.max));
        // Leaves out only the 3 mA case in 4-20 mA, where the expected column holds the clipped 0
        // of the gas pressures while the signal input stays negative.
        if (c.milliAmps >= 4.0f || c.mode != MODE_4_20) {
            EXPECT_FLOAT_EQ(GetF32(VarFamily::SInput[7]), c.expected);
        }
    }
    // The unclipped value behind that case: (3 - 4) / 16 x 7.
    EXPECT_FLOAT_EQ(ScaleCurrentInput(MODE_4_20, 3.0f, 0.0f, 7.0f), -0.4375f);
}

// The steps form one continuous history, one call per second. The code comes with the fifth call
// in a row outside the band; a single call inside clears the code and restarts the count,
// whichever side the pressure left on.
TEST_F(ProcessMonitoringTest, CarrierGasCodeFollowsItsBandAfterFiveSecondsOutside)
{
    CarrierGasReadsCurrentLessFour();
    struct Step {
        const char* name;
        float bar;
        bool active;
    } steps[] = {
        {"just above the low end", 4.9501f, false},
        {"set value", 5.5f, false},
        {"just below the high end", 6.0499f, false},
        {"1st second above", 6.1f, false},
        {"2nd second above", 6.1f, false},
        {"3rd second above", 6.1f, false},
        {"4th second above", 6.1f, false},
        {"5th second above", 6.1f, true},
        {"still above", 6.2f, true},
        {"back in band clears at once", 6.0f, false},
        {"below the band, 1st second", 4.9f, false},
        {"in band restarts the count", 5.0f, false},
        {"below again, 1st second", 1.0f, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        SetF32(VarFamily::IInCal[0], s.bar + 4.0f);
        MonitorCarrierGas(0);
        // A tolerance is needed because adding 4 mA and scaling back rounds in float.
        EXPECT_NEAR(GetF32(VarFamily::CarrierGas[0]), s.bar, 1e-5f);
        EXPECT_EQ(IsStatusActive(Status::CarrierGasPressure1), s.active);
    }
    // Carrier gas 1 and other numbers leave carrier gas 0's code alone.
    for (int i = 0; i < 5; ++i) {
        // The last step left carrier gas 0 one second below its band, so the fourth round
        // completes the five seconds. The calls for 2 and -1 in between must neither reset that
        // count nor raise the second code.
        MonitorCarrierGas(0);
        MonitorCarrierGas(2);
        MonitorCarrierGas(-1);
    }
    EXPECT_TRUE(IsStatusActive(Status::CarrierGasPressure1));
    EXPECT_FALSE(IsStatusActive(Status::CarrierGasPressure2));
    // Switching the monitor off clears the value and the code.
    SetU16(VarFamily::CarrierGasMode[0], 0);
    MonitorCarrierGas(0);
    EXPECT_FLOAT_EQ(GetF32(VarFamily::CarrierGas[0]), 0.0f);
    EXPECT_FALSE(IsStatusActive(Status::CarrierGasPressure1));
}

// Each valve keeps the judgement of the last second it was selected in.
TEST_F(ProcessMonitoringTest, SampleGasFaultStaysWithItsValveUntilItIsGoodThere)
{
    SetU16(Var::SampleGasMode, MODE_0_20);
    SetU16(Var::SampleGasSource, 1);
    SetF32(Var::SampleGasMin, 0.0f);
    SetF32(Var::SampleGasMax, 2.0f); // 1 bar at 10 mA, band 0.9 .. 1.1
    constexpr float GOOD = 10.0f;
    // 12 mA is 1.2 bar, above the band.
    constexpr float HIGH = 12.0f;
    // The steps build on each other, because a valve's flag in MeasGasError persists until that
    // valve is selected again with a good pressure. The code follows the stored flags rather than
    // the present reading: valve 0 reads good and the warning stays for valve 2, while a high
    // pressure with no valve selected (6) raises nothing. Unlike the carrier gas, one second
    // outside the band is enough.
    struct Step {
        const char* name;
        std::uint16_t valve;
        float milliAmps;
        std::uint16_t flag2;
        bool active;
    } steps[] = {
        {"valve 2 good", 2, GOOD, 0, false},
        {"valve 2 high", 2, HIGH, 1, true},
        {"valve 0 good keeps valve 2's fault", 0, GOOD, 1, true},
        {"no valve stores nothing", 6, HIGH, 1, true},
        {"valve 2 good again", 2, GOOD, 0, false},
        {"no valve with a fault raises nothing", 6, HIGH, 0, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        SetU16(Var::SelectedValve, s.valve);
        SetF32(VarFamily::IInCal[1], s.milliAmps);
        MonitorSampleGasPressure();
        EXPECT_EQ(GetU16(VarFamily::MeasGasError[2]), s.flag2);
        // Valve 0 is never selected with a bad pressure, so a flag here would mean a fault stored
        // with the wrong valve.
        EXPECT_EQ(GetU16(VarFamily::MeasGasError[0]), 0);
        EXPECT_EQ(IsStatusActive(Status::SampleGasPressureWarning), s.active);
    }
    // The input still carries the 12 mA of the last step, so one call marks valve 4 as faulty.
    SetU16(Var::SelectedValve, 4);
    MonitorSampleGasPressure();
    ASSERT_EQ(GetU16(VarFamily::MeasGasError[4]), 1);
    // Switching the monitor off must drop the stored flag too, or the fault would outlive the
    // monitor.
    SetU16(Var::SampleGasMode, 0);
    MonitorSampleGasPressure();
    EXPECT_EQ(GetU16(VarFamily::MeasGasError[4]), 0);
    EXPECT_FALSE(IsStatusActive(Status::SampleGasPressureWarning));
}

TEST_F(ProcessMonitoringTest, SignalInputOverItsLimitActsThroughItsContact)
{
    struct Case {
        const char* name;
        std::uint16_t source;
        // 0 does nothing, 1 raises the source's status code, and from 2 on contact n switches DO n
        // + 7.
        std::uint16_t contact;
        // DO n is bit n - 1, and DO 8 comes on together with the requested output: DO 9 gives
        // 0x100 + 0x80 = 0x180, DO 12 gives 0x800 + 0x80 = 0x880.
        std::uint16_t outputs;
        // The code is numbered by the source, not by the signal input: source 2 gives
        // CurrentInputLimit + 2, source 13 gives WagoInputLimit + 5.
        int code; // -1: none
        float value;
    } cases[] = {
        {"no contact: value kept, nothing switched", 2, 0, 0, -1, 60.0f},
        {"warning on a board input", 2, 1, 0, Status::CurrentInputLimit + 2, -1.0f},
        {"warning on the last board input", 7, 1, 0, Status::CurrentInputLimit + 7, -1.0f},
        {"warning on a Wago input", 8 + 5, 1, 0, Status::WagoInputLimit + 5, -1.0f},
        {"warning on the first Wago input", 8, 1, 0, Status::WagoInputLimit, -1.0f},
        {"DO 9", 2, 2, 0x180, -1, -1.0f},
        {"DO 10", 2, 3, 0x280, -1, -1.0f},
        {"DO 12", 2, 5, 0x880, -1, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStatusTables();
        SetU16(Var::DigitalOutputs, 0x0001); // another owner's output stays as it is
        SignalInput(3, c.source, c.contact);
        SetAllInputs(12.0f); // 60: over the limit of 50
        MonitorSignalInputs();
        EXPECT_FLOAT_EQ(GetF32(VarFamily::SInput[3]), c.value);
        EXPECT_EQ(GetU16(Var::DigitalOutputs), c.outputs | 0x0001);
        // Goes through the codes of both groups, so a code raised at a wrong offset is found as
        // well as a missing one.
        for (int code = Status::CurrentInputLimit; code <= Status::WagoInputLimit + 15; ++code)
            EXPECT_EQ(IsStatusActive(code), code == c.code) << code;
        // Under the limit everything goes back.
        SetAllInputs(8.0f);
        MonitorSignalInputs();
        EXPECT_FLOAT_EQ(GetF32(VarFamily::SInput[3]), 40.0f);
        EXPECT_EQ(GetU16(Var::DigitalOutputs), 0x0001);
        // Without a code, -1 is only a marker and must not be looked up as a status.
        if (c.code >= 0) {
            EXPECT_FALSE(IsStatusActive(c.code));
        }
    }
}

// Inputs later in the loop do not pulse an earlier input's output.
TEST_F(ProcessMonitoringTest, SignalInputsSwitchOnce)
{
    SignalInput(6, 2, 3); // requests DO 10
    SignalInput(9, 2, 0); // the same source, no contact
    SetF32(VarFamily::IInCal[2], 12.0f);
    MonitorSignalInputs();
    ASSERT_EQ(GetU16(Var::DigitalOutputs), 0x280);
    (void)TakeFrames(0);

    // The outputs are already on and the inputs unchanged. If input 9, which wants no output,
    // switched DO 10 off before it was set again, the final variable would look right; only the
    // queued words of this second pass show the drop.
    MonitorSignalInputs();
    const std::vector<CanMessage> frames = TakeFrames(1500);
    // Sending the unchanged word again is allowed; what counts is that each word keeps both bits.
    EXPECT_LE(frames.size(), 2u);
    for (const auto& f : frames)
        EXPECT_EQ(OutputWord(f) & 0x280, 0x280) << "DO 10 or DO 8 pulsed off";
    EXPECT_EQ(GetU16(Var::DigitalOutputs), 0x280);
}

// Inputs on one source share its code; the last of them decides.
TEST_F(ProcessMonitoringTest, SignalInputsOnOneSourceLeaveItsCodeToTheLastOfThem)
{
    // Warns is over the limit with the warning contact, Under has its limit raised out of reach,
    // Off has mode 0, and OutputContact is over the limit but switches DO 9 instead of warning.
    enum class State { Warns, Under, Off, OutputContact };
    struct Input {
        int index;
        State state;
    };
    struct Case {
        const char* name;
        std::vector<Input> inputs; // all on board input 5 (source 4), which reads 60 of 50
        bool active;
    } cases[] = {
        {"one input warns", {{1, State::Warns}}, true},
        {"a later input under its limit clears it", {{1, State::Warns}, {9, State::Under}}, false},
        {"a later input that is off clears it", {{1, State::Warns}, {10, State::Off}}, false},
        {"a later input with an output contact clears it",
         {{1, State::Warns}, {9, State::OutputContact}},
         false},
        {"an earlier input under its limit does not", {{1, State::Under}, {9, State::Warns}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Inputs configured by the previous case would otherwise still take part and could decide
        // the code.
        ResetAllVarsToDefault();
        ResetStatusTables();
        for (const Input& in : c.inputs) {
            SignalInput(in.index, 4, in.state == State::OutputContact ? 2 : 1);
            if (in.state == State::Under)
                SetF32(VarFamily::SInputWarnMax[in.index], 1000.0f);
            // Must follow SignalInput, which sets the mode to 0-20 mA.
            if (in.state == State::Off)
                SetU16(VarFamily::SInputMode[in.index], 0);
        }
        SetF32(VarFamily::IInCal[4], 12.0f);
        MonitorSignalInputs();
        EXPECT_EQ(IsStatusActive(Status::CurrentInputLimit + 4), c.active);
        // The neighbouring source's code, which would come on if the code were numbered from 1.
        EXPECT_FALSE(IsStatusActive(Status::CurrentInputLimit + 5));
    }
}

TEST_F(ProcessMonitoringTest, SulphurSumWarnsOverItsLimitWhenAsked)
{
    struct Case {
        const char* name;
        float max;
        std::uint16_t mode;
        bool active;
    } cases[] = {
        {"over, warning", 5.0f, 1, true},
        {"equal, warning", 6.0f, 1, false},
        {"over, no warning", 5.0f, 0, false},
    };
    for (const auto& c : cases) {
        // All four inputs read 2 mA over a span of 20 in 0-20 mA, so each is worth 2. Three of
        // them make 6; counting input 1 as well would give 8.
        SCOPED_TRACE(c.name);
        // Inputs 2, 3, 4 count; input 1 does not.
        for (int i : {1, 2, 3, 4}) {
            SetU16(VarFamily::SInputMode[i], MODE_0_20);
            SetU16(VarFamily::SInputSource[i], 0);
            SetF32(VarFamily::SInputMax[i], 20.0f);
            // Keeps each input under its own limit, so that no substitute value enters the sum.
            SetF32(VarFamily::SInputWarnMax[i], 100.0f);
        }
        SetF32(VarFamily::IInCal[0], 2.0f);
        // The limit itself is still allowed: a sum of 6 warns over 5 but not over 6.
        SetF32(Var::SumH2SWarnMax, c.max);
        SetU16(Var::SumH2SWarnMode, c.mode);
        // Comes before the sum, which needs this pass's scaled values.
        MonitorSignalInputs();
        MonitorSulphurSum();
        EXPECT_FLOAT_EQ(GetF32(Var::SumSchwefel), 6.0f);
        EXPECT_EQ(IsStatusActive(Status::SulphurSumLimit), c.active);
    }
}

TEST_F(ProcessMonitoringTest, CurrentOutputFollowsItsVariableWithinItsRange)
{
    // Only UpdateCurrentOutputs runs in this test, so nothing recalculates the sum and the value
    // written to it reaches the output as it is.
    const VarDescriptor& source = Desc(Var::SumSchwefel);
    struct Case {
        const char* name;
        std::uint16_t mode;
        float min, max, x;
        std::uint16_t faultMode;
        // In 4-20 mA, 500 of 0..1000 gives 4 + 0.5 x 16 = 12. 1100 would give 21.6 and is held at
        // 20.5; -100 would give 2.4 and is held at 3.8. In 0-20 mA, 50 in 100..300 gives -50 / 200
        // x 20 = -5 and passes. A range without span yields its start current instead of a
        // division by zero.
        float milliAmps;
        // Whether the current was held at an end of its range; faultMode then decides between the
        // limit code (0) and the warning code (1).
        bool limited;
    } cases[] = {
        {"4-20 mid-range", 2, 0.0f, 1000.0f, 500.0f, 0, 12.0f, false},
        {"4-20 over the range", 2, 0.0f, 1000.0f, 1100.0f, 0, 20.5f, true},
        {"4-20 over the range, warning", 2, 0.0f, 1000.0f, 1100.0f, 1, 20.5f, true},
        {"4-20 under the range", 2, 0.0f, 1000.0f, -100.0f, 0, 3.8f, true},
        {"4-20 without span", 2, 5.0f, 5.0f, 7.0f, 0, 4.0f, false},
        {"0-20 mid-range", 1, 100.0f, 300.0f, 150.0f, 0, 5.0f, false},
        {"0-20 over the range", 1, 0.0f, 10.0f, 11.0f, 0, 20.5f, true},
        // Not held below: a substitute 0 under the range is no fault.
        {"0-20 under the range goes negative", 1, 100.0f, 300.0f, 50.0f, 0, -5.0f, false},
        {"0-20 at 0 under the range, warning", 1, 4.0f, 20.0f, 0.0f, 1, -5.0f, false},
        {"0-20 without span", 1, 5.0f, 5.0f, 7.0f, 0, 0.0f, false},
        {"set value", 3, 0.0f, 1000.0f, 2000.0f, 0, 12.5f, false},
        {"calibration 4 mA", 4, 0.0f, 1000.0f, 2000.0f, 0, 4.0f, false},
        {"calibration 20 mA", 5, 0.0f, 1000.0f, 2000.0f, 0, 20.0f, false},
        {"off", 0, 0.0f, 1000.0f, 2000.0f, 0, 0.0f, false},
    };
    constexpr int K = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetU16(VarFamily::IOutSelect[K], source.GetNumber());
        SetF32(Var::SumSchwefel, c.x);
        SetU16(VarFamily::IOutMode[K], c.mode);
        SetF32(VarFamily::IOutPhysMin[K], c.min);
        SetF32(VarFamily::IOutPhysMax[K], c.max);
        SetF32(VarFamily::IOutSetValue[K], 12.5f);
        SetU16(VarFamily::IOutFaultMode[K], c.faultMode);
        (void)TakeFrames(0);
        UpdateCurrentOutputs();
        // The variable's value is shown in each mode, even where the current is fixed or off.
        EXPECT_FLOAT_EQ(GetF32(VarFamily::IOutPhysValue[K]), c.x);
        EXPECT_FLOAT_EQ(GetF32(VarFamily::IOut[K]), c.milliAmps);
        // Each output has its own message, ten apart, so output 2 sends 1420. The queue was
        // emptied just before the update, so the one frame belongs to this pass.
        const std::vector<CanMessage> sent = TakeFrames(1400 + 10 * K);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_FLOAT_EQ(OutputCurrent(sent[0]), c.milliAmps);
        // The codes are not reset between cases, so the case after a limited one also shows them
        // clearing, and a change of faultMode shows the move from one code to the other.
        EXPECT_EQ(IsStatusActive(Status::CurrentOutputLimit + K), c.limited && c.faultMode == 0);
        EXPECT_EQ(IsStatusActive(Status::CurrentOutputLimitWarning + K),
                  c.limited && c.faultMode == 1);
        for (int k : {0, 1, 3})
            EXPECT_FALSE(IsStatusActive(Status::CurrentOutputLimit + k));
    }
    EXPECT_EQ(GetText(VarFamily::IOutSelectHead[K]), source.GetGroupName());
    EXPECT_EQ(GetText(VarFamily::IOutSelectName[K]), source.GetDisplayName());
    EXPECT_EQ(GetText(VarFamily::IOutPhysUnit[K]), source.GetUnitText());

    // A number that names no variable drives the output from 0 and says so.
    SetU16(VarFamily::IOutSelect[K], 9999);
    // The fallback is tested only if 9999 really is unassigned, hence the check first.
    ASSERT_EQ(FindVarByNumber(9999), nullptr);
    SetU16(VarFamily::IOutMode[K], 2);
    UpdateCurrentOutputs();
    EXPECT_FLOAT_EQ(GetF32(VarFamily::IOutPhysValue[K]), 0.0f);
    // The range is still 0..1000 from the last case, so a value of 0 gives 4 mA.
    EXPECT_FLOAT_EQ(GetF32(VarFamily::IOut[K]), 4.0f);
    EXPECT_EQ(GetText(VarFamily::IOutSelectHead[K]), "?");
    EXPECT_EQ(GetText(VarFamily::IOutSelectName[K]), "?");
    EXPECT_EQ(GetText(VarFamily::IOutPhysUnit[K]), "?");
}

TEST_F(ProcessMonitoringTest, DigitalInputWarnsInTheTenthSecondOfItsState)
{
    struct Case {
        const char* name;
        std::uint16_t polarity; // 0 warns open, 1 warns closed
        // Input 5's bit in its warning state. The inputs are active low: a closed contact reads 0,
        // an open one 0x10.
        std::uint32_t warningBits;
    } cases[] = {
        {"warns closed", 1, 0x0},
        {"warns open", 0, 0x10},
    };
    constexpr int J = 4; // input 5
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStatusTables();
        SetU16(VarFamily::DiMode[J], 1);
        SetU16(VarFamily::DiWarnPolarity[J], c.polarity);
        // 20 inputs with bit 4 left out, so that either state of input 5 can be added with an OR.
        const std::uint32_t other = 0xFFFFF & ~0x10u; // every other input open
        SetI32(Var::DigitalInputs, static_cast<std::int32_t>(other | c.warningBits));
        // Nine calls in the warning state must stay silent; the tenth raises the code.
        for (int second = 1; second <= 9; ++second) {
            MonitorDigitalInputs();
            ASSERT_FALSE(IsStatusActive(Status::DigitalInputWarning + J)) << second;
        }
        MonitorDigitalInputs();
        EXPECT_TRUE(IsStatusActive(Status::DigitalInputWarning + J));
        // DigitalInput holds the inverted bit: 1 for closed. Its open neighbour stays 0, which
        // shows that the right bit was taken.
        EXPECT_EQ(GetU16(VarFamily::DigitalInput[J]), c.warningBits == 0 ? 1 : 0);
        EXPECT_EQ(GetU16(VarFamily::DigitalInput[J + 1]), 0);
        // Flips input 5 alone out of its warning state; one call clears the code, without a delay.
        SetI32(Var::DigitalInputs, static_cast<std::int32_t>(other | (c.warningBits ^ 0x10)));
        MonitorDigitalInputs();
        EXPECT_FALSE(IsStatusActive(Status::DigitalInputWarning + J));
        // Off, the warning state raises nothing.
        SetI32(Var::DigitalInputs, static_cast<std::int32_t>(other | c.warningBits));
        SetU16(VarFamily::DiMode[J], 0);
        // Ten calls are as long as an enabled input needs to warn.
        for (int second = 1; second <= 10; ++second)
            MonitorDigitalInputs();
        EXPECT_FALSE(IsStatusActive(Status::DigitalInputWarning + J));
    }
}

// The cycle's entry runs every monitor.
TEST_F(ProcessMonitoringTest, RunProcessMonitorsRunsAllSeven)
{
    // 10 of 20 mA over the default range gives the 3.5 expected below.
    SetU16(VarFamily::CarrierGasMode[1], MODE_0_20);
    SetF32(VarFamily::IInCal[4], 10.0f);
    // All contacts closed, so even the last input, index 19, must read 1.
    SetI32(Var::DigitalInputs, 0);
    SetU16(VarFamily::IOutMode[3], 4);
    // Source 0 at 20 mA reads 100, over the limit of 50, and contact 2 switches DO 9 with DO 8:
    // 0x180.
    SignalInput(10, 0, 2);
    SetF32(VarFamily::IInCal[0], 20.0f);
    RunProcessMonitors();
    EXPECT_FLOAT_EQ(GetF32(VarFamily::CarrierGas[1]), 3.5f);
    EXPECT_EQ(GetU16(VarFamily::DigitalInput[19]), 1);
    EXPECT_FLOAT_EQ(GetF32(VarFamily::IOut[3]), 4.0f);
    EXPECT_EQ(GetU16(Var::DigitalOutputs), 0x180);
}
