#pragma once

#include "platform/can/CanMessage.h"

#include <array>
#include <cstdint>

// The I/O board on the CAN bus: every command goes out on the 29-bit identifier
// CAN_IO_ID_BASE + message number through CanSend; every frame from the board reaches
// CanIoDispatch on the CAN receive thread. Payload fields are little-endian, floats IEEE single.
//
// Senders run on any thread and return true once the frame is queued, false without sending when
// an argument is refused.

inline constexpr std::uint32_t CAN_IO_ID_BASE = 0x15080000;

// Board parameters the program reads and writes (messages 80, 81, 82).
inline constexpr std::uint32_t IO_PARAM_TIME_STAMP = 10;
inline constexpr std::uint32_t IO_PARAM_RESTART = 11;
inline constexpr std::uint32_t IO_PARAM_CAL_MARKER = 20;
inline constexpr std::uint32_t IO_PARAM_CAL_CRC = 21;
inline constexpr std::uint32_t IO_PARAM_CAL_FIRST = 22; // .. 53, the 32 calibration values
inline constexpr int CAN_IO_CAL_VALUES = 32;

// Message 0: u32 CANCounter and 0x20 on the first call and while ServiceMode is 1, else 0x52.
bool CanIoKeepAlive();
// Message 45: 1 when TempSensorType_0 is 10 (PT1000), else 0.
bool CanIoSetTempSensorMode();
// Index 0..3 on messages 54, 55, 53, 52; mode 0..3.
bool CanIoSetIndicator(int index, int mode);
// Messages 56 and 57. A write that is not a test write sends nothing (and succeeds) while the
// digital-output test mode is on; a test write always goes out.
bool CanIoSetAlarmContact(bool on, bool test);
bool CanIoSetWarningContact(bool on, bool test);
// Message 59: bit i set when IInSupply_i is not 0.
bool CanIoSetInputSupply();
// Messages 80 and 81; the low 16 bits of index go out.
bool CanIoWriteParameter(std::uint32_t index, std::uint32_t value);
bool CanIoRequestParameter(std::uint32_t index);
// Message 90 for port 0..3 with baud index 0..9, format index 0..11 and the port's ComMode.
bool CanIoSetLineSettings(int port, int baudIndex, int formatIndex, int comMode);
// Messages 640, 641, 643 for port 0..2; address below 248.
bool CanIoSetModbusAddress(int port, int address);
// Messages 1100 (port 5) and 1110 (port 6); baud index 0..9.
bool CanIoSetBaudDivisor(int port, int baudIndex);
// Messages 1400..1430 for output 0..3: the current and its DAC code. Refused when the output's
// two reference points are equal (no code can be computed).
bool CanIoSetAnalogOutput(int output, float milliAmps);
// The DAC code for a current between the reference points low (4 mA) and high (20 mA); 0 below
// 0 mA, 0xFFFF above 22 mA, always within 0..0xFFFF. high must differ from low.
std::uint16_t CanIoDacCode(float milliAmps, float low, float high);
// Message 1500: value 1 sets the mask's bits of DigitalOutputs, anything else clears them, and the
// whole word goes out. Nothing is sent (true) when test does not match TestDOMode; a mask with
// any of bits 12..15 is refused. DigitalOutputs changes and goes out under one lock.
bool CanIoSetDigitalOutputs(std::uint16_t mask, int value, bool test);

// The calibration block kept on the board (parameters 20, 21, 22..53), as its 136-byte image.
struct CanIoCalibrationBlock {
    float marker = 0.0f;
    std::uint16_t computedCrc = 0;
    std::uint16_t receivedCrc = 0;
    std::array<float, CAN_IO_CAL_VALUES> values{};

    static constexpr std::size_t SIZE = 136;
    std::array<std::uint8_t, SIZE> Image() const;
    // Crc16Update (start 1) over the image with both checksum fields 0.
    std::uint16_t Checksum() const;
};

// A copy of the controller's view of the board's block (tests).
CanIoCalibrationBlock CanIoCalibration();
// Parameter 20: the start of the calibration read.
bool CanIoRequestCalibration();
// Parameters 22..53, then 21.
void CanIoRequestCalibrationValues();
// The block's values into their variables (under CDataLock), then the E class saved.
void CanIoApplyCalibration();
// The block rebuilt from the variables (marker 1.0, its checksum), then written to the board.
void CanIoLoadDefaultCalibration();
// Parameters 20, 22..53, then 21.
void CanIoWriteCalibration();

// The DSfG stack's frames to the bus; always true.
bool SendCanFrameForDsfg(const CanMessage& msg);
// A frame of a DSfG bus controller (port 2 or 3) to the running stack when the port is set to
// DSfG; false when it was dropped (other mode, no stack).
bool ForwardCanFrameToDsfg(int port, const CanMessage& msg);

// One frame from the board; CAN receive thread. Bytes beyond the frame's length read as 0.
void CanIoDispatch(const CanMessage& msg);

// Registers the change callbacks of TempSensorType_0, IInSupply_0..7 and the 32 calibration
// values, which carry them to the board. Once at start-up, before other threads run.
void RegisterIoBoardCallbacks();

// The state of this unit back to program start: first keep-alive flag set, empty block,
// parameter 11 "no reply", the analog inputs' hold counter and lead deviations 0 (tests).
void ResetCanIoBoard();
