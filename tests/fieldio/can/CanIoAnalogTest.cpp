/*
 * Feeds raw converter words to the analog inputs and checks the variables and status codes that
 * result. Words arrive either as board frames through CanIoDispatch, which picks the input by
 * message number, or directly through CanIoAnalogInput and CanIoRatioInput. The conversion works
 * from the mode, calibration and limit variables at the moment a word arrives, so tests set these
 * first and then send a word to trigger it. Variables, status tables and the error hold are
 * process-wide, and the fixture resets them around each test.
 */
#include "fieldio/can/CanIoAnalog.h"

#include "core/links/ServiceLinks.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanIoBoard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Global so that the plain function linked as the event log can reach it. The fixture empties it
// for each test.
std::vector<std::string> g_eventLines;

bool CaptureEventLine(std::string_view text)
{
    g_eventLines.emplace_back(text);
    return true;
}

// Packs low into bytes 0 to 3 and w2 into bytes 4 and 5, least significant byte first. 5771345 is
// 0x581051 and travels as 51 10 58 00.
CanMessage BoardFrame(std::uint16_t number, std::uint32_t low, std::uint16_t w2 = 0)
{
    CanMessage msg;
    msg.id = CAN_IO_ID_BASE + number;
    msg.extended = true;
    msg.length = 8;
    for (int i = 0; i < 4; ++i)
        msg.data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(low >> (8 * i));
    msg.data[4] = static_cast<std::uint8_t>(w2);
    msg.data[5] = static_cast<std::uint8_t>(w2 >> 8);
    return msg;
}

class CanIoAnalogTest : public ::testing::Test {
protected:
    CanIoAnalogTest()
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
        ResetCanIoAnalog();
        // Cleared after the resets, so a line logged by one of them would not be counted by the
        // test.
        g_eventLines.clear();
    }
    ~CanIoAnalogTest() override
    {
        ResetStatusTables();
        ResetCanIoAnalog();
    }

    // The second temperature input takes its set value, warned about outside 0..40 degrees C,
    // an alarm outside -10..50.
    static void SetValueWithLimitsOnTheSecondInput()
    {
        // With sensor type 0 the raw word plays no part in the temperature. The limit tests steer
        // it through TempSetValue_1 alone and send a frame only to have it evaluated.
        SetU16(Var::TempSensorType_1, 0);
        SetF32(Var::TempWarnMin_1, 0.0f);
        SetF32(Var::TempWarnMax_1, 40.0f);
        SetF32(Var::TempErrMin_1, -10.0f);
        SetF32(Var::TempErrMax_1, 50.0f);
    }

    // Status changes reach CaptureEventLine only while this member exists.
    ScopedLinks links{[](ServiceLinks& l) { l.statusEventLog = &CaptureEventLine; }};
};

// Pt100Resistance returns the ratio to the resistance at 0 degrees C, so the round trips multiply
// it by 100 or 1000 ohm before converting back.
TEST(Pt100, TemperatureOfKnownResistances)
{
    // Resistances of the standard's table, independent of the conversion's own formula.
    const struct {
        float ohm;
        float r0;
        float celsius;
        // Wider where the resistance is a rounded figure: near 100 degrees a Pt100 changes by
        // about 0.38 ohm per degree, so 0.01 ohm already amounts to about 0.03 degrees.
        float tolerance;
    } known[] = {
        {100.0f, 100.0f, 0.0f, 1e-3f},
        {138.5f, 100.0f, 100.0f, 0.05f},
        {1000.0f, 1000.0f, 0.0f, 1e-3f},
        {60.25f, 100.0f, -100.0f, 0.05f}, // below 0 degrees C the cubic term counts
    };
    for (const auto& k : known)
        EXPECT_NEAR(Pt100Temperature(k.ohm, k.r0), k.celsius, k.tolerance) << k.ohm;
    // The inverse finds the formula's own resistance below 0 degrees C too.
    EXPECT_NEAR(Pt100Temperature(100.0f * Pt100Resistance(-150.0f), 100.0f), -150.0f, 0.01f);
    // Round trip over the range of the sensors.
    for (float t = -200.0f; t <= 600.0f; t += 50.0f)
        EXPECT_NEAR(Pt100Temperature(1000.0f * Pt100Resistance(t), 1000.0f), t, 0.01f) << t;
    // A negative resistance reads as 0 ohm; the result stays finite.
    EXPECT_TRUE(std::isfinite(Pt100Temperature(-5.0f, 100.0f)));
    // Compared exactly because a negative resistance is treated as 0 ohm, so both calls go through
    // the same calculation.
    EXPECT_EQ(Pt100Temperature(-5.0f, 100.0f), Pt100Temperature(0.0f, 100.0f));
}

TEST_F(CanIoAnalogTest, CurrentInputConvertsAndCalibrates)
{
    SetU16(Var::IInMode_0, 1);
    SetF32(Var::IInCalLow_0, 4.0f);
    SetF32(Var::IInCalHigh_0, 20.0f);
    // Message 100 belongs to current input 0, and 5771345 counts at 3.4653864e-6 mA each give
    // about 20 mA. Calibration points of exactly 4 and 20 leave the value unchanged.
    CanIoDispatch(BoardFrame(100, 5771345));
    EXPECT_EQ(GetI32(Var::IInADResult_0), 5771345);
    EXPECT_NEAR(GetF32(Var::IInUncal_0), 20.0f, 1e-3f);
    EXPECT_NEAR(GetF32(Var::IInCal_0), GetF32(Var::IInUncal_0), 1e-4f);
    EXPECT_EQ(GetU16(Var::IInError_0), 0);

    // Calibration points low 3.9 / high 19.5: low reads as 4 mA.
    SetU16(Var::IInMode_7, 1);
    SetF32(Var::IInCalLow_7, 3.9f);
    SetF32(Var::IInCalHigh_7, 19.5f);
    // 3.9 mA is about 1125415 counts. Calibration maps the stored points 3.9 and 19.5 onto 4 and
    // 20, so this word must read as 4 mA.
    CanIoAnalogInput(CanIoAnalogKind::Current, 7, static_cast<std::uint32_t>(3.9f / 3.4653864e-6f));
    EXPECT_NEAR(GetF32(Var::IInCal_7), 4.0f, 1e-3f);

    // A negative raw word counts one up; an input that is off shows zeros.
    CanIoAnalogInput(CanIoAnalogKind::Current, 7, 0xFFFFFFFE);
    EXPECT_EQ(GetI32(Var::IInADResult_7), -2);
    EXPECT_NEAR(GetF32(Var::IInUncal_7), -3.4653864e-6f, 1e-9f);
    SetU16(Var::IInMode_7, 0);
    // This is an error word, but with the input off it neither shows up in the raw result nor
    // raises the status code.
    CanIoAnalogInput(CanIoAnalogKind::Current, 7, 0x00800000);
    EXPECT_EQ(GetI32(Var::IInADResult_7), 0);
    EXPECT_EQ(GetF32(Var::IInCal_7), 0.0f);
    EXPECT_EQ(GetStatusState(Status::AdcOutOfRange), 0);
}

// The count of a raw word: a word of 0 or more counts as itself, a negative one a count up, an
// error word none (the device's own error word only on the device input).
TEST_F(CanIoAnalogTest, ARawWordCountsAsItselfANegativeOneUpAndAnErrorWordNone)
{
    constexpr double MILLIAMPS_PER_COUNT = 3.4653864e-6;
    // The device sensor's full scale of 3240 ohm is spread over 2^24 - 1 = 16777215 counts.
    constexpr double DEVICE_OHM_PER_COUNT = 3240.0 / 16777215.0;
    // Both inputs are switched on and the current input gets two different calibration points, so
    // an error flag in the table can come only from the word itself.
    SetU16(Var::IInMode_0, 1);
    SetF32(Var::IInCalLow_0, 4.0f);
    SetF32(Var::IInCalHigh_0, 20.0f);
    SetU16(Var::DeviceTempMode, 1);
    // count is what the conversion should multiply by its scale. 0xFF800000 is -8388608 and counts
    // as -8388607, while 0xFF7FFFFF, one lower, is an error word. 0xFF7FF000 is an error only on
    // the device input; a current input takes it as -8392704 and counts -8392703.
    struct Case {
        const char* name;
        CanIoAnalogKind kind;
        std::uint32_t raw;
        double count;
        bool error;
    } cases[] = {
        {"0", CanIoAnalogKind::Current, 0, 0, false},
        {"1", CanIoAnalogKind::Current, 1, 1, false},
        {"-1", CanIoAnalogKind::Current, 0xFFFFFFFF, 0, false},
        {"-2", CanIoAnalogKind::Current, 0xFFFFFFFE, -1, false},
        {"below the high error word", CanIoAnalogKind::Current, 0x007FFFFF, 8388607, false},
        {"the high error word", CanIoAnalogKind::Current, 0x00800000, 0, true},
        {"the low error word", CanIoAnalogKind::Current, 0xFF7FFFFF, 0, true},
        {"above the low error word", CanIoAnalogKind::Current, 0xFF800000, -8388607, false},
        {"the device's error word on a current input", CanIoAnalogKind::Current, 0xFF7FF000,
         -8392703, false},
        {"0 on the device input", CanIoAnalogKind::Device, 0, 0, false},
        {"the device's error word", CanIoAnalogKind::Device, 0xFF7FF000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanIoAnalogInput(c.kind, 0, c.raw);
        const bool current = c.kind == CanIoAnalogKind::Current;
        // Dividing the published value by the scale recovers the count, so one comparison serves
        // both kinds of input.
        const double value = current ? GetF32(Var::IInUncal_0) : GetF32(Var::DeviceTempOhm);
        const double perCount = current ? MILLIAMPS_PER_COUNT : DEVICE_OHM_PER_COUNT;
        // A quarter count, and the float's precision on the largest counts.
        EXPECT_NEAR(value / perCount, c.count, 0.25 + std::fabs(c.count) * 1e-6);
        EXPECT_EQ(current ? GetU16(Var::IInError_0) : GetU16(Var::DeviceTempError), c.error);
    }
}

TEST_F(CanIoAnalogTest, ErrorWordOrMissingCalibrationFlagsTheInputWithFiniteValues)
{
    SetU16(Var::IInMode_2, 1);
    SetF32(Var::IInCalLow_2, 4.0f);
    SetF32(Var::IInCalHigh_2, 20.0f);
    // An error word stays visible in the raw result, but both currents go to 0 instead of showing
    // a value calculated from it.
    CanIoDispatch(BoardFrame(120, 0x00800000));
    EXPECT_EQ(GetI32(Var::IInADResult_2), 0x00800000);
    EXPECT_EQ(GetF32(Var::IInUncal_2), 0.0f);
    EXPECT_EQ(GetF32(Var::IInCal_2), 0.0f);
    EXPECT_EQ(GetU16(Var::IInError_2), 1);
    EXPECT_EQ(GetStatusState(Status::AdcOutOfRange), 1);

    // Equal calibration points: an error, never inf or NaN.
    SetF32(Var::IInCalHigh_2, 4.0f);
    // An ordinary word this time, so the error can come only from the calibration points, whose
    // difference of 0 would otherwise be a divisor.
    CanIoDispatch(BoardFrame(120, 1000));
    EXPECT_EQ(GetU16(Var::IInError_2), 1);
    EXPECT_TRUE(std::isfinite(GetF32(Var::IInCal_2)));

    SetU16(Var::TempSensorType_1, 9);
    SetF32(Var::TempCalLow100_1, 20.0f);
    SetF32(Var::TempCalHigh100_1, 20.0f);
    // A recognisable earlier temperature. When calibration fails the input must hold it rather
    // than publish a new one.
    SetF32(Var::Temperature_1, 21.0f);
    CanIoDispatch(BoardFrame(210, 8000000));
    EXPECT_EQ(GetU16(Var::TempError_1), 1);
    EXPECT_TRUE(std::isfinite(GetF32(Var::OhmCal_1)));
    EXPECT_EQ(GetF32(Var::Temperature_1), 21.0f);
    // The uncalibrated resistance does not depend on the calibration points and is still updated:
    // 8000000 counts of a 274 ohm range are about 130.65 ohm.
    EXPECT_NEAR(GetF32(Var::OhmUncal_1), 274.0f / 16777215.0f * 8000000.0f, 1e-3f);
}

TEST_F(CanIoAnalogTest, AdcErrorHoldsStatus3For20ErrorFreeMessages)
{
    // The device sensor is still off here, so even its own error word leaves the status code
    // alone.
    CanIoAnalogInput(CanIoAnalogKind::Device, 0, 0xFF7FF000); // off: error-free
    EXPECT_EQ(GetStatusState(Status::AdcOutOfRange), 0);
    SetU16(Var::DeviceTempMode, 1);
    CanIoAnalogInput(CanIoAnalogKind::Device, 0, 0xFF7FF000);
    EXPECT_EQ(GetU16(Var::DeviceTempError), 1);
    EXPECT_EQ(GetStatusState(Status::AdcOutOfRange), 1);
    // Messages from any input count towards the hold, not just those of the one that failed. After
    // 20 error-free ones the code is still active, and the 21st ends it.
    for (int i = 1; i <= 20; ++i) {
        CanIoAnalogInput(CanIoAnalogKind::Current, i % 8, 100); // inputs off: error-free
        EXPECT_EQ(GetStatusState(Status::AdcOutOfRange), 1) << i;
    }
    // Out-of-range indexes end early and do not count.
    CanIoAnalogInput(CanIoAnalogKind::Current, 8, 100);
    CanIoAnalogInput(CanIoAnalogKind::Temperature, 2, 100);
    CanIoAnalogInput(CanIoAnalogKind::Device, 1, 100);
    EXPECT_EQ(GetStatusState(Status::AdcOutOfRange), 1);
    CanIoAnalogInput(CanIoAnalogKind::Current, 0, 100);
    // Asks for activity instead of state 0, because a code that has gone away may keep another
    // state, as the limit test shows with 2.
    EXPECT_FALSE(IsStatusActive(Status::AdcOutOfRange));
}

TEST_F(CanIoAnalogTest, PtInputsWithDefaultCalibrationAndTheDeviceSensor)
{
    SetU16(Var::TempSensorType_0, 9);
    // With calibration points -10 and 60 the correction changes nothing, so calibrated and
    // uncalibrated values must agree.
    SetF32(Var::TempCalLow100_0, -10.0f);
    SetF32(Var::TempCalHigh100_0, 60.0f);
    // 110 ohm on a Pt100.
    const auto count = static_cast<std::uint32_t>(110.0 / 274.0 * 16777215.0);
    CanIoDispatch(BoardFrame(200, count));
    EXPECT_NEAR(GetF32(Var::OhmCal_0), GetF32(Var::OhmUncal_0), 1e-3f);
    EXPECT_NEAR(GetF32(Var::Temperature_0), GetF32(Var::TempUncal_0), 1e-3f);
    EXPECT_NEAR(GetF32(Var::Temperature_0), 25.68f, 0.05f);
    EXPECT_EQ(GetU16(Var::TempError_0), 0);

    SetU16(Var::TempSensorType_1, 10);
    SetF32(Var::TempCalLow500_1, -10.0f);
    SetF32(Var::TempCalHigh500_1, 60.0f);
    // Type 10 has a 3000 ohm range and its own pair of calibration points. A third of the range is
    // 1000 ohm, the sensor's resistance at 0 degrees C.
    CanIoDispatch(BoardFrame(210, static_cast<std::uint32_t>(1000.0 / 3000.0 * 16777215.0)));
    EXPECT_NEAR(GetF32(Var::Temperature_1), 0.0f, 0.01f);

    SetU16(Var::DeviceTempMode, 1);
    SetF32(Var::DeviceTempOffset, 1.5f);
    // A third of the 3240 ohm range is 1080 ohm. The offset of 1.5 is added to the converted
    // temperature, not to the resistance.
    CanIoDispatch(BoardFrame(700, 16777215 / 3));
    EXPECT_NEAR(GetF32(Var::DeviceTempOhm), 1080.0f, 0.01f);
    EXPECT_NEAR(GetF32(Var::DeviceTempC), DeviceSensorTemperature(1080.0f) + 1.5f, 1e-3f);
}

TEST_F(CanIoAnalogTest, TemperatureFromACurrentInputOrASetValue)
{
    SetU16(Var::TempSensorType_0, 8);
    SetU16(Var::TempInputMode_0, 2);
    SetF32(Var::TempMin_0, 0.0f);
    SetF32(Var::TempMax_0, 100.0f);
    // Written directly, as if a message for current input 7 had already been converted. Sensor
    // type 8 takes its value from that input.
    SetF32(Var::IInCal_7, 12.0f);
    CanIoDispatch(BoardFrame(200, 0x00800000)); // the word itself is not used
    // Input mode 2 spans 4 to 20 mA: (12 - 4) / 16 of 0 to 100 is 50. Mode 1 below spans 0 to 20
    // mA, so the same 12 mA become 60.
    EXPECT_FLOAT_EQ(GetF32(Var::Temperature_0), 50.0f);
    EXPECT_EQ(GetStatusState(Status::AdcOutOfRange), 0);
    SetU16(Var::TempInputMode_0, 1);
    CanIoDispatch(BoardFrame(200, 0));
    EXPECT_FLOAT_EQ(GetF32(Var::Temperature_0), 60.0f);

    SetU16(Var::TempSensorType_1, 0);
    SetF32(Var::TempSetValue_1, 42.0f);
    CanIoDispatch(BoardFrame(210, 0));
    EXPECT_EQ(GetF32(Var::Temperature_1), 42.0f);
    EXPECT_EQ(GetF32(Var::OhmUncal_1), 0.0f);

    // The first current input is a source too.
    SetU16(Var::TempSensorType_1, 1);
    SetU16(Var::TempInputMode_1, 1);
    SetF32(Var::TempMin_1, 0.0f);
    SetF32(Var::TempMax_1, 100.0f);
    SetF32(Var::IInCal_0, 5.0f);
    CanIoDispatch(BoardFrame(210, 0));
    // Type 1 reads current input 0, and 5 mA of 0 to 20 is a quarter of the range.
    EXPECT_FLOAT_EQ(GetF32(Var::Temperature_1), 25.0f);
}

// A temperature on a limit is within it; only one beyond it sets the code.
TEST_F(CanIoAnalogTest, ATemperatureOnALimitIsWithinIt)
{
    SetValueWithLimitsOnTheSecondInput();
    struct Case {
        const char* name;
        float celsius;
        bool warning;
        bool error;
    } cases[] = {
        {"on the lower warning limit", 0.0f, false, false},
        {"just below the lower warning limit", -0.01f, true, false},
        {"on the upper warning limit", 40.0f, false, false},
        {"just above the upper warning limit", 40.01f, true, false},
        {"on the lower alarm limit", -10.0f, true, false},
        {"just below the lower alarm limit", -10.01f, true, true},
        {"on the upper alarm limit", 50.0f, true, false},
        {"just above the upper alarm limit", 50.01f, true, true},
    };
    // The rows run on without a reset, so a frame must also clear a code that the row before had
    // set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetF32(Var::TempSetValue_1, c.celsius);
        CanIoDispatch(BoardFrame(210, 0));
        // Adding 1 to the code selects the second temperature input. On an alarm limit the warning
        // is still due, since -10 and 50 lie well outside 0 to 40.
        EXPECT_EQ(IsStatusActive(Status::TempLimitWarning + 1), c.warning);
        EXPECT_EQ(IsStatusActive(Status::TempLimit + 1), c.error);
    }
}

TEST_F(CanIoAnalogTest, LimitCodesChangeOnlyWhenTheTemperatureCrossesALimit)
{
    SetValueWithLimitsOnTheSecondInput();
    SetF32(Var::TempSetValue_1, 45.0f);
    CanIoDispatch(BoardFrame(210, 0));
    EXPECT_EQ(GetStatusState(Status::TempLimitWarning + 1), 1);
    EXPECT_EQ(GetStatusState(Status::TempLimit + 1), 0);
    SetF32(Var::TempSetValue_1, 55.0f);
    CanIoDispatch(BoardFrame(210, 0));
    EXPECT_EQ(GetStatusState(Status::TempLimit + 1), 1);
    const std::size_t lines = g_eventLines.size();
    // One line for the warning at 45 and one for the alarm at 55. The warning was already active
    // at 55 and adds none.
    EXPECT_EQ(lines, 2u);
    // A lasting violation writes no further event-log line.
    for (int i = 0; i < 10; ++i)
        CanIoDispatch(BoardFrame(210, 0));
    EXPECT_EQ(g_eventLines.size(), lines);
    SetF32(Var::TempSetValue_1, 20.0f);
    CanIoDispatch(BoardFrame(210, 0));
    // Back within the limits, both codes go to state 2 instead of 0, and each writes one more
    // line.
    EXPECT_EQ(GetStatusState(Status::TempLimitWarning + 1), 2);
    EXPECT_EQ(GetStatusState(Status::TempLimit + 1), 2);
    EXPECT_EQ(g_eventLines.size(), lines + 2);
}

TEST_F(CanIoAnalogTest, LeadCheckSetsOpenCircuitOnlyWhenMonitored)
{
    SetU16(Var::TempSensorType_0, 9);
    SetU16(Var::OpenCircuitMonitor_0, 1);
    // The lead check works with the resistance of the last temperature word, set directly here.
    SetF32(Var::OhmUncal_0, 5.0f);
    // Counts that match the expected ones for 5 ohm.
    const float k = 16000.0f / (691.0f + 5.0f + 1800.0f);
    const auto w0 = static_cast<std::uint16_t>(405.0f * k);
    const auto w1 = static_cast<std::uint16_t>(205.0f * k);
    const auto w2 = static_cast<std::uint16_t>(200.0f * k);
    // Message 701 carries the first two counts in its low word and the third in bytes 4 and 5.
    CanIoDispatch(BoardFrame(701, w0 | (static_cast<std::uint32_t>(w1) << 16), w2));
    EXPECT_EQ(GetStatusState(Status::TempOpenCircuit), 1); // below 10 ohm

    SetF32(Var::OhmUncal_0, 110.0f);
    const float k110 = 16000.0f / (691.0f + 110.0f + 1800.0f);
    // Rounds to the nearest count to keep the deviation of a good message as small as possible:
    // for 110 ohm the counts are 3137, 1907 and 1230.
    const auto good = [&](float e) { return static_cast<std::uint16_t>(std::lround(e * k110)); };
    // The smoothed deviation needs a few good messages to fall below 4 %.
    for (int i = 0; i < 10; ++i)
        CanIoRatioInput(0, good(510.0f), good(310.0f), good(200.0f));
    // Anything but 1 will do, as a code that was raised and has gone away need not return to state
    // 0.
    EXPECT_NE(GetStatusState(Status::TempOpenCircuit), 1);
    // A single message with the second count halved must be enough to lift the smoothed deviation
    // over the threshold again.
    CanIoRatioInput(0, good(510.0f), good(310.0f) / 2, good(200.0f)); // d1 = 50 %
    EXPECT_EQ(GetStatusState(Status::TempOpenCircuit), 1);

    SetU16(Var::OpenCircuitMonitor_0, 0);
    // Counts of 0 fit no resistance, but with monitoring off they must not keep the code active.
    CanIoRatioInput(0, 0, 0, 0);
    EXPECT_NE(GetStatusState(Status::TempOpenCircuit), 1);
    SetU16(Var::OpenCircuitMonitor_1, 1);
    SetU16(Var::TempSensorType_1, 3); // a current input: no lead check
    CanIoDispatch(BoardFrame(702, 0));
    EXPECT_NE(GetStatusState(Status::TempOpenCircuit + 1), 1);
}

} // namespace
