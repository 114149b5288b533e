#pragma once

#include <cstdint>

// The process monitors of the analysis controller's cycle. Once a second, before the analyser is
// read, they turn the I/O board's current inputs (IInCal_0 .. IInCal_7) and the coupler's analog
// inputs (WagoAIvalue_0 .. WagoAIvalue_15) into physical values, compare them with their limits,
// raise and clear status codes, switch digital outputs and drive the four current outputs.
// Controller thread only; the inputs are written by the receive threads without a lock, each one
// aligned 32-bit word.

// Modes of a current input.
inline constexpr std::uint16_t CURRENT_INPUT_OFF = 0;
inline constexpr std::uint16_t CURRENT_INPUT_0_20MA = 1;
inline constexpr std::uint16_t CURRENT_INPUT_4_20MA = 2;

// The physical value of a current input in single precision, from its mode, the current in mA and
// the start and end value: 0-20 mA gives min + (max - min) x I / 20, 4-20 mA gives
// min + (max - min) / 16 x (I - 4); OFF and any other mode 0. Not clipped.
float ScaleCurrentInput(std::uint16_t mode, float milliAmps, float min, float max);

// Carrier gas n (0 or 1; any other n does nothing): CarrierGas_n from its source, negative values
// 0; status code 131 + n cleared at once inside SetVal +- Dev %, raised in the fifth consecutive
// second outside. Mode OFF: the value 0 and the code cleared.
void MonitorCarrierGas(int n);
// True while carrier gas n (0 or 1) is watched and the value its monitor last published lies
// outside SetVal +- Dev %, already in the seconds before its code is raised. No start may be given
// then: right after the program starts the code cannot be up yet.
bool CarrierGasOutsideBand(int n);
// SampleGas from its source; the judgement of this second (outside SetVal +- Dev %) is kept per
// valve in MeasGasError_<SelectedValve> (valve 6 keeps none), and status code 200 is active while
// any valve's flag is set. Mode OFF: value, flags and code cleared.
void MonitorSampleGasPressure();
// The eleven signal inputs SInput_0 .. SInput_10. An input above its limit publishes its set value
// when a contact is chosen; contact 1 marks a warning on the input's source (300 + source for the
// I/O board, 310 + source - 8 for the coupler), contacts 2..5 request DO 9 .. DO 12 (0x100 ..
// 0x800). Inputs sharing a source share its code, and the last of them (by index) decides; the
// code of a source no input names is cleared. The requests of all inputs are switched in one go,
// DO 8 (0x80) on while any is requested, so an output that stays requested is never pulsed.
void MonitorSignalInputs();
// SumSchwefel = SInput_2 + SInput_3 + SInput_4; status code 179 while it exceeds SumH2SWarnMax
// with SumH2SWarnMode 1.
void MonitorSulphurSum();
// The four current outputs: each follows the variable numbered IOutSelect_k (its value, heading,
// name and unit published; "?" texts and 0 when no variable has that number) through its mode and
// is sent to the board. 0-20 mA is held to at most 20.5 mA and not held below (a value under the
// start gives a negative current), 4-20 mA to 3.8 .. 20.5 mA; a held output raises status code
// 14 + k (IOutFaultMode_k 0) or 154 + k (1), and the other one of the two is cleared.
void UpdateCurrentOutputs();
// The twenty digital inputs: DigitalInput_j is 1 (closed) while bit j of DigitalInputs is 0. With
// DiMode_j 1 the state named by DiWarnPolarity_j raises status code 158 + j in its tenth
// consecutive second; any other state, or DiMode_j 0, clears it at once.
void MonitorDigitalInputs();

// The seven monitors in their order: carrier gas 0 and 1, sample gas, signal inputs, sulphur sum,
// current outputs, digital inputs. The cycle's one entry, once per second.
void RunProcessMonitors();
