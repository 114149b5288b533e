/*
 * Turns raw ADC words from the I/O board into currents, resistances and temperatures, and stores
 * them in the program's variables with error flags and status codes. CanIoAnalogInput normalises
 * the word and passes it to the function for its kind. A temperature input converts a platinum
 * sensor's resistance, scales a current that an earlier message stored, or takes a set value.
 * CanIoRatioInput works with the resistance stored by the last temperature message, so its result
 * depends on that message coming first. The error hold is shared by the inputs of every kind.
 */
#include "fieldio/can/CanIoAnalog.h"

#include "core/status/StatusCodes.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <atomic>
#include <cmath>

namespace {

constexpr float PT_A = 3.90802e-3f;
constexpr float PT_B = -5.80195e-7f;
// Twice PT_B, for the slope; the two must be changed together.
constexpr float PT_TWO_B = -1.16039e-6f;
constexpr float PT_C = -4.2736e-12f;
// Reaching this count is treated as a failure to converge.
constexpr int NEWTON_STEPS = 40;
// Relative to the absolute temperature: near 20 degrees C it stands for about 0.0003 degrees.
constexpr float NEWTON_RELATIVE_STEP = 1e-6f;

constexpr std::uint32_t RAW_ERROR_HIGH = 0x00800000;
constexpr std::uint32_t RAW_ERROR_LOW = 0xFF7FFFFF;
constexpr std::uint32_t RAW_ERROR_DEVICE = 0xFF7FF000;
constexpr float ADC_FULL_COUNT = 16777215.0f;
// In mA per count, so 20 mA is about 5.77 million counts.
constexpr float MILLIAMPS_PER_COUNT = 3.4653864e-9f * 1000.0f;
constexpr float DEVICE_SENSOR_FULL_SCALE = 3240.0f;
constexpr int ADC_ERROR_HOLD = 20;

constexpr std::uint16_t SENSOR_PT100 = 9;
constexpr std::uint16_t SENSOR_PT1000 = 10;
constexpr std::uint16_t INPUT_0_20MA = 1;
constexpr std::uint16_t INPUT_4_20MA = 2;

// Error-free analog messages still to come before status 3 clears.
std::atomic<int> g_adcErrorHold{0};
// Per temperature input: the smoothed deviation of the lead check.
std::atomic<float> g_leadDeviation[2] = {0.0f, 0.0f};

bool IsPtSensor(std::uint16_t type)
{
    return type == SENSOR_PT100 || type == SENSOR_PT1000;
}

// Two-point calibration through (p, a) and (q, b); no value when the points coincide or the result
// is not finite.
bool Calibrate(float x, float a, float b, float p, float q, float& result)
{
    // Equal points would divide by zero. A NaN point passes this test and is caught by isfinite
    // below.
    if (!(p != q))
        return false;
    // The straight line that takes p to a and q to b. With a = 4, b = 20, p = 4.1 and q = 20.1, x
    // = 12.1 gives 12.1 - 0.1 = 12.0.
    result = x * (a - b) / (p - q) + (b * p - a * q) / (p - q);
    return std::isfinite(result);
}

// Returns whether the message was erroneous.
bool CurrentInput(int n, std::int32_t raw, std::int32_t count, bool error)
{
    // An input that is switched off is zeroed and reported as error-free, so its messages also run
    // down the error hold.
    if (GetU16(VarFamily::IInMode[n]) != 1) {
        SetI32(VarFamily::IInADResult[n], 0);
        SetF32(VarFamily::IInUncal[n], 0.0f);
        SetF32(VarFamily::IInCal[n], 0.0f);
        SetU16(VarFamily::IInError[n], 0);
        return false;
    }
    const float uncal = static_cast<float>(count) * MILLIAMPS_PER_COUNT;
    const float low = GetF32(VarFamily::IInCalLow[n]);
    const float high = GetF32(VarFamily::IInCalHigh[n]);
    // Maps low to 4 mA and high to 20 mA.
    float cal = 0.0f;
    const bool calibrated = Calibrate(uncal, 4.0f, 20.0f, low, high, cal);
    SetI32(VarFamily::IInADResult[n], raw);
    SetF32(VarFamily::IInUncal[n], uncal);
    SetF32(VarFamily::IInCal[n], calibrated ? cal : 0.0f);
    // The flag covers a bad calibration too, but the return value does not: a bad calibration must
    // not raise the ADC status.
    SetU16(VarFamily::IInError[n], error || !calibrated ? 1 : 0);
    return error;
}

void ClearPtValues(int n)
{
    SetI32(VarFamily::TempADResult[n], 0);
    SetF32(VarFamily::OhmUncal[n], 0.0f);
    SetF32(VarFamily::OhmCal[n], 0.0f);
    SetF32(VarFamily::TempUncal[n], 0.0f);
}

bool TemperatureInput(int n, std::int32_t raw, std::int32_t count, bool error)
{
    // The nominal calibration points are -10 and 60 degrees C, held as resistance ratios.
    const float r1 = Pt100Resistance(-10.0f);
    const float r2 = Pt100Resistance(60.0f);
    const std::uint16_t type = GetU16(VarFamily::TempSensorType[n]);
    bool erroneous = false;
    // Types 1..8 choose current input type - 1. This message's own ADC word is not used then, so
    // an error in it does not count.
    if (type >= 1 && type <= 8) {
        const float current = GetF32(VarFamily::IInCal[type - 1]);
        SetU16(VarFamily::TempError[n], 0);
        const float min = GetF32(VarFamily::TempMin[n]);
        const float max = GetF32(VarFamily::TempMax[n]);
        const std::uint16_t mode = GetU16(VarFamily::TempInputMode[n]);
        // With min -20 and max 60, 10 mA gives 20 degrees in this mode, and 12 mA gives 20 degrees
        // in the 4..20 mA mode. In another mode the temperature keeps its last value.
        if (mode == INPUT_0_20MA)
            SetF32(VarFamily::Temperature[n], min + (max - min) / 20.0f * current);
        else if (mode == INPUT_4_20MA)
            SetF32(VarFamily::Temperature[n], min + (max - min) / 16.0f * (current - 4.0f));
    } else if (IsPtSensor(type)) {
        const bool pt100 = type == SENSOR_PT100;
        const float r0 = pt100 ? 100.0f : 1000.0f;
        const float fullScale = pt100 ? 274.0f : 3000.0f;
        // The calibration variables hold temperatures, which become resistance ratios here so that
        // the correction is linear in ohms. The variables with 500 in their names serve the
        // Pt1000.
        const float c1 = Pt100Resistance(
            GetF32(pt100 ? VarFamily::TempCalLow100[n] : VarFamily::TempCalLow500[n]));
        const float c2 = Pt100Resistance(
            GetF32(pt100 ? VarFamily::TempCalHigh100[n] : VarFamily::TempCalHigh500[n]));
        // Half the full count on a Pt100 is 137 ohm.
        const float ohmUncal = fullScale / ADC_FULL_COUNT * static_cast<float>(count);
        float ohmCal = 0.0f;
        // Takes the resistance at the two stored temperatures to the resistance at -10 and 60
        // degrees. Stored values of exactly -10 and 60 therefore change nothing.
        const bool calibrated = Calibrate(ohmUncal, r1 * r0, r2 * r0, c1 * r0, c2 * r0, ohmCal);
        SetI32(VarFamily::TempADResult[n], raw);
        SetF32(VarFamily::OhmUncal[n], ohmUncal);
        SetF32(VarFamily::OhmCal[n], calibrated ? ohmCal : 0.0f);
        SetF32(VarFamily::TempUncal[n], Pt100Temperature(ohmUncal, r0));
        // Without a calibration the temperature keeps its last value; the error flag tells.
        if (calibrated)
            SetF32(VarFamily::Temperature[n], Pt100Temperature(ohmCal, r0));
        SetU16(VarFamily::TempError[n], error || !calibrated ? 1 : 0);
        erroneous = error;
    } else {
        ClearPtValues(n);
        // Without a usable sensor type the set value stands in as the temperature, and the limits
        // below apply to it as well.
        SetF32(VarFamily::Temperature[n], GetF32(VarFamily::TempSetValue[n]));
        SetU16(VarFamily::TempError[n], 0);
    }
    // Each code is decided once per message, so a lasting limit violation is one event.
    const float t = GetF32(VarFamily::Temperature[n]);
    // A temperature equal to a limit is still within it. The input's index selects the status
    // code.
    SetStatus(Status::TempLimitWarning + n,
              t < GetF32(VarFamily::TempWarnMin[n]) || t > GetF32(VarFamily::TempWarnMax[n]), -1);
    SetStatus(Status::TempLimit + n,
              t < GetF32(VarFamily::TempErrMin[n]) || t > GetF32(VarFamily::TempErrMax[n]), -1);
    return erroneous;
}

bool DeviceInput(std::int32_t raw, std::int32_t count, bool error)
{
    if (GetU16(Var::DeviceTempMode) != 1) {
        SetI32(Var::DeviceTempADResult, 0);
        SetF32(Var::DeviceTempOhm, 0.0f);
        SetF32(Var::DeviceTempC, 0.0f);
        SetU16(Var::DeviceTempError, 0);
        return false;
    }
    const float ohm = static_cast<float>(count) * DEVICE_SENSOR_FULL_SCALE / ADC_FULL_COUNT;
    SetI32(Var::DeviceTempADResult, raw);
    SetF32(Var::DeviceTempOhm, ohm);
    // This sensor has an added offset instead of a two-point calibration.
    SetF32(Var::DeviceTempC, DeviceSensorTemperature(ohm) + GetF32(Var::DeviceTempOffset));
    SetU16(Var::DeviceTempError, error ? 1 : 0);
    return error;
}

// Positive when the measured count is too low: 7600 for an expected 8000 gives 5. An expected
// value that is not positive gives 100, which is beyond the limits of the lead check.
float PercentDeviation(float expected, float measured)
{
    return expected > 0.0f ? 100.0f * (expected - measured) / expected : 100.0f;
}

} // namespace

float Pt100Resistance(float t)
{
    float r = 1.0f + PT_A * t + PT_B * t * t;
    // The cubic factor applies below 0 degrees only; at 0 it is zero, so the two branches meet
    // without a jump.
    if (t < 0.0f)
        r += PT_C * (t - 100.0f) * t * t * t;
    return r;
}

// The derivative of Pt100Resistance; a change to one needs the same change in the other, or the
// Newton steps go wrong.
float Pt100ResistanceSlope(float t)
{
    float s = PT_A + PT_TWO_B * t;
    if (t < 0.0f)
        s += PT_C * (4.0f * t - 300.0f) * t * t;
    return s;
}

// A quadratic fit used as the starting point. For x = 100 it gives about -0.002 degrees, close to
// the true 0.
float Pt100TemperatureEstimate(float x)
{
    return ((x * 20.72f * 2.340944e-6f + 0.1137873f) * x) * 20.72f - 245.8194f;
}

// Solves the characteristic for the temperature by Newton's method, starting at the estimate and
// returning that estimate when the steps fail.
float Pt100Temperature(float r, float r0)
{
    const float rc = r < 0.0f ? 0.0f : r;
    const float estimate = Pt100TemperatureEstimate(rc / r0 * 100.0f);
    float t = estimate;
    int steps = 0;
    float relativeStep = 0.0f;
    do {
        const float slope = r0 * Pt100ResistanceSlope(t);
        // A zero slope would divide by zero; setting the count to its limit selects the estimate
        // at the end.
        if (slope == 0.0f) {
            steps = NEWTON_STEPS;
            break;
        }
        const float next = t - (r0 * Pt100Resistance(t) - rc) / slope;
        // Measuring against kelvin keeps the divisor away from zero around 0 degrees C.
        relativeStep = std::fabs((next - t) / (t + 273.15f));
        t = next;
        ++steps;
    } while (steps < NEWTON_STEPS && relativeStep > NEWTON_RELATIVE_STEP);
    // A NaN step ends the loop because its comparison is false, so the result has to be tested
    // here.
    return steps >= NEWTON_STEPS || !std::isfinite(t) ? estimate : t;
}

float DeviceSensorTemperature(float r)
{
    // A cubic in nested form; 1000 ohm gives about 25.1 degrees.
    return ((2.89715e-8f * r - 1.30258e-4f) * r + 0.30017f) * r - 173.74916f;
}

void CanIoAnalogInput(CanIoAnalogKind kind, int index, std::uint32_t raw)
{
    const bool error = raw == RAW_ERROR_HIGH || raw == RAW_ERROR_LOW ||
                       (kind == CanIoAnalogKind::Device && raw == RAW_ERROR_DEVICE);
    const auto value = static_cast<std::int32_t>(raw);
    // Negative words move up by one, so 0xFFFFFFFF counts as 0 and 0xFFFFFFFE as -1. An error word
    // counts as 0 and its mark travels separately.
    const std::int32_t count = error ? 0 : (value >= 0 ? value : value + 1);
    bool erroneous;
    switch (kind) {
    case CanIoAnalogKind::Current:
        // Returning here also leaves the error hold untouched.
        if (index < 0 || index > 7)
            return;
        erroneous = CurrentInput(index, value, count, error);
        break;
    case CanIoAnalogKind::Temperature:
        if (index < 0 || index > 1)
            return;
        erroneous = TemperatureInput(index, value, count, error);
        break;
    case CanIoAnalogKind::Device:
        if (index != 0)
            return;
        erroneous = DeviceInput(value, count, error);
        break;
    default:
        return;
    }
    if (erroneous) {
        // A new error restarts the full hold, whichever input it comes from. Twenty error-free
        // messages bring it to 0 and the next one clears the status.
        g_adcErrorHold = ADC_ERROR_HOLD;
        SetStatus(Status::AdcOutOfRange, true, -1);
    } else if (g_adcErrorHold.load() == 0) {
        SetStatus(Status::AdcOutOfRange, false, -1);
    } else {
        --g_adcErrorHold;
    }
}

void CanIoRatioInput(int index, std::uint16_t w0, std::uint16_t w1, std::uint16_t w2)
{
    if (index < 0 || index > 1)
        return;
    const std::uint16_t type = GetU16(VarFamily::TempSensorType[index]);
    const float r = GetF32(VarFamily::OhmUncal[index]);
    float d0 = 0.0f, d1 = 0.0f, d2 = 0.0f;
    if (IsPtSensor(type)) {
        // Scales the resistances to expected counts. For a Pt100 at 109 ohm, k is 16000 / 2600 =
        // 6.15, so the expected counts are about 3132, 1902 and 1231.
        const float k = type == SENSOR_PT100 ? 16000.0f / (691.0f + r + 1800.0f)
                                             : 16000.0f / (3417.0f + r + 100.0f);
        d0 = PercentDeviation((r + 400.0f) * k, w0);
        d1 = PercentDeviation((r + 200.0f) * k, w1);
        d2 = PercentDeviation(200.0f * k, w2);
        // Half old value, half new, and kept up even while monitoring is off. A steady deviation
        // of 5 percent gives 2.5, 3.75 and 4.375, so it passes the limit of 4 at the third
        // message.
        g_leadDeviation[index] = 0.5f * g_leadDeviation[index].load() + 0.5f * d0;
    }
    const int code = Status::TempOpenCircuit + index;
    // Switching the monitor off or choosing another sensor type also clears a standing fault.
    if (GetU16(VarFamily::OpenCircuitMonitor[index]) != 1 || !IsPtSensor(type)) {
        SetStatus(code, false, -1);
        return;
    }
    const float running = g_leadDeviation[index].load();
    // A single reading may be off by 20 percent, but the smoothed deviation by 4, which catches a
    // small lasting error without reacting to one outlier.
    const bool fault = r < 10.0f || std::fabs(d0) > 20.0f || std::fabs(d1) > 20.0f ||
                       std::fabs(d2) > 20.0f || std::fabs(running) > 4.0f;
    SetStatus(code, fault, -1);
}

void ResetCanIoAnalog()
{
    g_adcErrorHold = 0;
    for (auto& d : g_leadDeviation)
        d = 0.0f;
}
