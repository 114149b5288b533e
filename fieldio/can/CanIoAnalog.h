#pragma once

#include <cstdint>

// The I/O board's analog inputs: eight current inputs, two temperature inputs (Pt100, Pt1000 or
// fed from a current input) and the board's own temperature sensor. Each message carries a raw
// ADC word; these functions turn it into the inputs' variables (mA, ohm, degrees C) with
// two-point calibration, error flags and the limit status codes. CAN receive thread only.

enum class CanIoAnalogKind { Current = 0, Temperature = 1, Device = 2 };

// One raw ADC word for input index of its kind (current 0..7, temperature 0..1, device 0); another
// index changes nothing. An erroneous word sets the input's error flag and raises status 3, which
// clears on the 21st error-free analog message after it. A calibration whose two points coincide
// also sets the error flag; no value ever becomes inf or NaN.
void CanIoAnalogInput(CanIoAnalogKind kind, int index, std::uint32_t raw);
// The lead check of temperature input 0 or 1 with the three counts of message 701 or 702: status
// 10 + index on an open circuit, while OpenCircuitMonitor_<index> is 1 and a Pt sensor is chosen.
void CanIoRatioInput(int index, std::uint16_t w0, std::uint16_t w1, std::uint16_t w2);

// The Callendar-Van Dusen characteristic of a platinum element: the resistance ratio R(T)/R(0),
// its slope, and a first estimate of the temperature from the resistance normalised to 100 ohm.
float Pt100Resistance(float t);
float Pt100ResistanceSlope(float t);
float Pt100TemperatureEstimate(float x);
// Temperature in degrees C of an element of nominal resistance r0 (100 or 1000) at resistance r.
float Pt100Temperature(float r, float r0);
// The board's own sensor: degrees C at resistance r.
float DeviceSensorTemperature(float r);

// The hold counter and the running lead deviations back to 0 (program start; tests).
void ResetCanIoAnalog();
