/*
 * Reads currents and settings from the shared variables, turns them into physical values, judges
 * these against their limits and writes values, status codes and board outputs back. Settings are
 * read afresh on each call, so a changed limit or mode takes effect in the next cycle. The
 * monitors pass data to each other only through published variables, which makes their order
 * matter: the sulphur sum adds signal inputs of the same cycle, and the current outputs follow
 * after the values they may show. Debounced codes count seconds, so the whole set has to run once
 * per second.
 */
#include "analysis/control/ProcessMonitoring.h"

#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanIoBoard.h"

#include <array>
#include <cstddef>

namespace {

constexpr int CARRIER_GAS_DEBOUNCE_SECONDS = 5;
constexpr int DIGITAL_INPUT_DEBOUNCE_SECONDS = 10;

constexpr int SIGNAL_INPUTS = 11;
constexpr int BOARD_INPUTS = 8;
constexpr int WAGO_INPUTS = 16;
// Sources 0..7 are the board's own inputs and 8..23 the coupler's; source 10, for example, is
// coupler input 2.
constexpr int INPUT_SOURCES = BOARD_INPUTS + WAGO_INPUTS;
constexpr std::uint16_t CONTACT_NONE = 0;
constexpr std::uint16_t CONTACT_WARNING = 1;
constexpr std::uint16_t CONTACT_FIRST_OUTPUT = 2; // DO 9; contacts 2..5 are DO 9 .. DO 12
constexpr std::uint16_t CONTACT_LAST_OUTPUT = 5;
constexpr std::uint16_t DO_9 = 0x100;
constexpr std::uint16_t DO_8 = 0x80;
constexpr std::uint16_t SIGNAL_OUTPUTS = 0xF00; // DO 9 .. DO 12

constexpr int CURRENT_OUTPUTS = 4;
constexpr std::uint16_t IOUT_OFF = 0;
constexpr std::uint16_t IOUT_0_20MA = 1;
constexpr std::uint16_t IOUT_4_20MA = 2;
constexpr std::uint16_t IOUT_SET_VALUE = 3;
constexpr std::uint16_t IOUT_CALIB_4MA = 4;
constexpr std::uint16_t IOUT_CALIB_20MA = 5;
// Slightly above the nominal end, so a small overrange is still shown: in 0-20 mA mode with a
// range of 0..100, the value 102 gives 20.4 mA unheld, while 103 gives 20.6 mA and is held at
// 20.5.
constexpr float IOUT_MAX_MA = 20.5f;
constexpr float IOUT_4_20_MIN_MA = 3.8f;
constexpr std::uint16_t IOUT_FAULT_MODE_WARNING = 1;

constexpr int DIGITAL_INPUTS = 20;
constexpr std::uint16_t DI_MODE_WARNING = 1;
constexpr std::uint16_t DI_WARN_WHEN_OPEN = 0;

constexpr int VALVES = 6;

float BoardInput(std::uint16_t source)
{
    // The source number comes from a setting, so it is checked before it indexes the table.
    // Carrier gas and sample gas read through this function and therefore cannot use the coupler's
    // inputs.
    return source < BOARD_INPUTS ? GetF32(VarFamily::IInCal[source]) : 0.0f;
}

float SourceInput(std::uint16_t source)
{
    if (source < BOARD_INPUTS)
        return BoardInput(source);
    if (source < INPUT_SOURCES)
        return GetF32(VarFamily::WagoAIvalue[source - BOARD_INPUTS]);
    // An unknown source reads as 0 mA, which is not always the value 0 after scaling: in 4-20 mA
    // mode with a range of 0..100 it gives -25.
    return 0.0f;
}

int SourceStatusCode(int source)
{
    return source < BOARD_INPUTS ? Status::CurrentInputLimit + source
                                 : Status::WagoInputLimit + (source - BOARD_INPUTS);
}

// True when value lies outside setVal +- dev %.
bool OutsideBand(float value, float setVal, float devPercent)
{
    // The band is relative to the set value: 5 with 10 % gives about 4.5 to 5.5, and a value on a
    // limit counts as inside. With a set value of 0 the band shrinks to 0 itself.
    const float low = setVal * (1.0f - devPercent / 100.0f);
    const float high = setVal * (1.0f + devPercent / 100.0f);
    return value < low || value > high;
}

float NotNegative(float value)
{
    // The scaling is not clipped, so a 4-20 mA input at 3.9 mA with a range of 0..10 would give
    // -0.0625; the pressures publish 0 instead.
    return value < 0.0f ? 0.0f : value;
}

// A current together with the note that it was replaced by a bound, from which the output's limit
// code is raised later. The defaults, 0 mA and not limited, serve OFF and unknown modes.
struct OutputCurrent {
    float milliAmps = 0.0f;
    bool limited = false;
};

OutputCurrent LimitAbove(float milliAmps, float high)
{
    if (milliAmps > high)
        return {high, true};
    return {milliAmps, false};
}

OutputCurrent Limit(float milliAmps, float low, float high)
{
    if (milliAmps < low)
        return {low, true};
    return LimitAbove(milliAmps, high);
}

OutputCurrent CurrentFor(std::uint16_t mode, float x, float min, float max, float setValue)
{
    // Equal start and end values would divide by zero below; both ranges then yield their start
    // current, 0 or 4 mA.
    const float span = max - min;
    switch (mode) {
    case IOUT_0_20MA:
        // Not held below: a value under the start gives a negative current and no limit code
        // (a substitute 0 under the range is no fault); the board turns it into DAC code 0.
        return LimitAbove(span != 0.0f ? (x - min) / span * 20.0f : 0.0f, IOUT_MAX_MA);
    case IOUT_4_20MA:
        // With a range of 0..50, the value 25 gives 12 mA; the value -1 gives 3.68 mA, which is
        // held at 3.8 and marked as limited.
        return Limit(span != 0.0f ? (x - min) / span * 16.0f + 4.0f : 4.0f, IOUT_4_20_MIN_MA,
                     IOUT_MAX_MA);
    case IOUT_SET_VALUE:
        // Passed on as configured, without a bound, so this mode raises no limit code.
        return {setValue, false};
    case IOUT_CALIB_4MA:
        return {4.0f, false};
    case IOUT_CALIB_20MA:
        return {20.0f, false};
    case IOUT_OFF:
    default:
        return {};
    }
}

// The value of the selected variable, with its heading, name and unit published for output k.
float SelectedValue(int k)
{
    const std::uint16_t number = GetU16(VarFamily::IOutSelect[k]);
    // Number 0 selects no variable: the value is 0 and the texts published earlier for this output
    // stay.
    if (number == 0)
        return 0.0f;
    const VarDescriptor* var = FindVarByNumber(number);
    if (var == nullptr) {
        SetText(VarFamily::IOutSelectHead[k], "?");
        SetText(VarFamily::IOutSelectName[k], "?");
        SetText(VarFamily::IOutPhysUnit[k], "?");
        return 0.0f;
    }
    SetText(VarFamily::IOutSelectHead[k], var->GetGroupName());
    SetText(VarFamily::IOutSelectName[k], var->GetDisplayName());
    SetText(VarFamily::IOutPhysUnit[k], var->GetUnitText());
    return static_cast<float>(var->GetDouble());
}

} // namespace

float ScaleCurrentInput(std::uint16_t mode, float milliAmps, float min, float max)
{
    switch (mode) {
    case CURRENT_INPUT_0_20MA:
        return min + (max - min) * milliAmps / 20.0f;
    case CURRENT_INPUT_4_20MA:
        return min + (max - min) / 16.0f * (milliAmps - 4.0f);
    default:
        return 0.0f;
    }
}

void MonitorCarrierGas(int n)
{
    // n serves both as an index and as the offset from the first status code, so it is checked
    // before either use.
    if (n != 0 && n != 1)
        return;
    const int code = Status::CarrierGasPressure1 + n;
    const std::uint16_t mode = GetU16(VarFamily::CarrierGasMode[n]);
    if (mode == CURRENT_INPUT_OFF) {
        SetF32(VarFamily::CarrierGas[n], 0.0f);
        SetStatus(code, false, -1);
        return;
    }
    const float value = NotNegative(ScaleCurrentInput(
        mode, BoardInput(GetU16(VarFamily::CarrierGasSource[n])),
        GetF32(VarFamily::CarrierGasMin[n]), GetF32(VarFamily::CarrierGasMax[n])));
    // Must be published before the judgement below, because CarrierGasOutsideBand reads the value
    // back from the variable.
    SetF32(VarFamily::CarrierGas[n], value);
    SetStatusDebounced(code, CarrierGasOutsideBand(n), CARRIER_GAS_DEBOUNCE_SECONDS, -1);
}

bool CarrierGasOutsideBand(int n)
{
    if (n != 0 && n != 1)
        return false;
    // Without this check the 0 published for a switched-off input would count as a fault.
    if (GetU16(VarFamily::CarrierGasMode[n]) == CURRENT_INPUT_OFF)
        return false;
    return OutsideBand(GetF32(VarFamily::CarrierGas[n]), GetF32(VarFamily::CarrierGasSetVal[n]),
                       GetF32(VarFamily::CarrierGasDev[n]));
}

void MonitorSampleGasPressure()
{
    const std::uint16_t mode = GetU16(Var::SampleGasMode);
    if (mode == CURRENT_INPUT_OFF) {
        SetF32(Var::SampleGas, 0.0f);
        // The flags outlast a cycle, so those of valves not selected now have to be cleared here
        // as well.
        for (auto id : VarFamily::MeasGasError)
            SetU16(id, 0);
        SetStatus(Status::SampleGasPressureWarning, false, -1);
        return;
    }
    const float value =
        NotNegative(ScaleCurrentInput(mode, BoardInput(GetU16(Var::SampleGasSource)),
                                      GetF32(Var::SampleGasMin), GetF32(Var::SampleGasMax)));
    SetF32(Var::SampleGas, value);
    const bool fault = OutsideBand(value, GetF32(Var::SampleGasSetVal), GetF32(Var::SampleGasDev));
    const std::uint16_t valve = GetU16(Var::SelectedValve);
    // Only the selected valve is judged. After a fault on valve 2 and a change to valve 0, flag 2
    // keeps the code active until valve 2 is selected again with a good pressure.
    if (valve < VALVES)
        SetU16(VarFamily::MeasGasError[valve], fault ? 1 : 0);
    bool anyFault = false;
    for (auto id : VarFamily::MeasGasError)
        anyFault = anyFault || GetU16(id) != 0;
    SetStatus(Status::SampleGasPressureWarning, anyFault, -1);
}

void MonitorSignalInputs()
{
    std::uint16_t requests = 0;
    // Per source: the warning of the last input on it, so that inputs sharing a source leave its
    // code as the last of them decides. A source no input names keeps its code cleared.
    std::array<bool, INPUT_SOURCES> marked{};
    for (int i = 0; i < SIGNAL_INPUTS; ++i) {
        const std::uint16_t source = GetU16(VarFamily::SInputSource[i]);
        float value =
            ScaleCurrentInput(GetU16(VarFamily::SInputMode[i]), SourceInput(source),
                              GetF32(VarFamily::SInputMin[i]), GetF32(VarFamily::SInputMax[i]));
        const std::uint16_t contact = GetU16(VarFamily::SInputWarnContact[i]);
        bool warning = false;
        // Any contact other than 0 replaces the value by the set value, also a number above 5,
        // which then neither warns nor requests an output.
        if (value > GetF32(VarFamily::SInputWarnMax[i]) && contact != CONTACT_NONE) {
            value = GetF32(VarFamily::SInputSetVal[i]);
            if (contact == CONTACT_WARNING)
                warning = true;
            else if (contact >= CONTACT_FIRST_OUTPUT && contact <= CONTACT_LAST_OUTPUT)
                requests |= static_cast<std::uint16_t>(DO_9 << (contact - CONTACT_FIRST_OUTPUT));
        }
        if (source < INPUT_SOURCES)
            marked[source] = warning;
        SetF32(VarFamily::SInput[i], value);
    }
    // With contacts 2 and 5 requested, on is 0x980 (DO 9, DO 12 and DO 8) and off is the
    // remainder, 0x600.
    const std::uint16_t on = requests != 0 ? static_cast<std::uint16_t>(requests | DO_8) : 0;
    const std::uint16_t off = static_cast<std::uint16_t>((SIGNAL_OUTPUTS | DO_8) & ~on);
    // Clearing first and setting second leaves an output that stays requested on throughout.
    (void)CanIoSetDigitalOutputs(off, 0, false);
    if (on != 0)
        (void)CanIoSetDigitalOutputs(on, 1, false);
    for (int source = 0; source < INPUT_SOURCES; ++source)
        SetStatus(SourceStatusCode(source), marked[static_cast<std::size_t>(source)], -1);
}

void MonitorSulphurSum()
{
    // These are the published values, so an input above its limit may enter the sum with its set
    // value.
    const float sum =
        GetF32(VarFamily::SInput[2]) + GetF32(VarFamily::SInput[3]) + GetF32(VarFamily::SInput[4]);
    SetF32(Var::SumSchwefel, sum);
    SetStatus(Status::SulphurSumLimit,
              sum > GetF32(Var::SumH2SWarnMax) && GetU16(Var::SumH2SWarnMode) == 1, -1);
}

void UpdateCurrentOutputs()
{
    std::array<bool, CURRENT_OUTPUTS> limited{};
    for (int k = 0; k < CURRENT_OUTPUTS; ++k) {
        const float x = SelectedValue(k);
        SetF32(VarFamily::IOutPhysValue[k], x);
        const OutputCurrent out =
            CurrentFor(GetU16(VarFamily::IOutMode[k]), x, GetF32(VarFamily::IOutPhysMin[k]),
                       GetF32(VarFamily::IOutPhysMax[k]), GetF32(VarFamily::IOutSetValue[k]));
        SetF32(VarFamily::IOut[k], out.milliAmps);
        (void)CanIoSetAnalogOutput(k, out.milliAmps);
        limited[static_cast<std::size_t>(k)] = out.limited;
    }
    for (int k = 0; k < CURRENT_OUTPUTS; ++k) {
        // Both codes are written in each cycle, so a change of IOutFaultMode while an output is
        // held moves the message from one code to the other.
        const bool warning = GetU16(VarFamily::IOutFaultMode[k]) == IOUT_FAULT_MODE_WARNING;
        const bool on = limited[static_cast<std::size_t>(k)];
        SetStatus(Status::CurrentOutputLimit + k, on && !warning, -1);
        SetStatus(Status::CurrentOutputLimitWarning + k, on && warning, -1);
    }
}

void MonitorDigitalInputs()
{
    // Unsigned, so that the shifts below bring in zeros even when the top bit is set.
    const auto bits = static_cast<std::uint32_t>(GetI32(Var::DigitalInputs));
    for (int j = 0; j < DIGITAL_INPUTS; ++j) {
        const bool open = (bits >> j) & 1u;
        SetU16(VarFamily::DigitalInput[j], open ? 0 : 1);
        const int code = Status::DigitalInputWarning + j;
        if (GetU16(VarFamily::DiMode[j]) != DI_MODE_WARNING) {
            SetStatus(code, false, -1);
            continue;
        }
        // The condition is true in the state to be warned of: open for polarity 0, closed for any
        // other value.
        const bool warnWhenOpen = GetU16(VarFamily::DiWarnPolarity[j]) == DI_WARN_WHEN_OPEN;
        SetStatusDebounced(code, open == warnWhenOpen, DIGITAL_INPUT_DEBOUNCE_SECONDS, -1);
    }
}

void RunProcessMonitors()
{
    MonitorCarrierGas(0);
    MonitorCarrierGas(1);
    MonitorSampleGasPressure();
    MonitorSignalInputs();
    MonitorSulphurSum();
    UpdateCurrentOutputs();
    MonitorDigitalInputs();
}
