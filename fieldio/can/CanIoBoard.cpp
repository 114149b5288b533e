/*
 * Encodes commands for the I/O board and decodes its frames. The setters queue one frame each
 * through CanSend; CanIoDispatch sorts received frames by number into variables, status codes and
 * the analog, serial and DSFG code. Calibration is a chain of replies: the marker leads to
 * requests for the values and checksum, the values fill g_block, and the checksum reply either
 * applies the block or has the program's own values written to the board. The values must
 * therefore arrive before the checksum.
 */
#include "fieldio/can/CanIoBoard.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"
#include "core/CDataLock.h"
#include "core/Checksums.h"
#include "core/links/DsfgLink.h"
#include "core/links/ServiceLinks.h"
#include "core/links/UiBridge.h"
#include "core/links/VarLinks.h"
#include "core/status/IoBoardState.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarBlockChecksums.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarFiles.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanChannels.h"
#include "fieldio/can/CanIoAnalog.h"
#include "fieldio/can/CanSend.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <span>

namespace {

constexpr std::uint8_t KEEP_ALIVE_START = 0x20;
constexpr std::uint8_t KEEP_ALIVE_RUNNING = 0x52;
constexpr std::uint16_t RU6100_CALIBRATION_LOCK = 0x8000;
constexpr std::uint16_t DIGITAL_OUTPUT_BITS = 0x0FFF;
constexpr int DIGITAL_INPUTS = 20;
// Exclusive: the highest address accepted is 247.
constexpr std::uint8_t MODBUS_ADDRESS_LIMIT = 248;
constexpr int BAUD_INDEXES = 10;
constexpr int FORMAT_INDEXES = 12;
constexpr int IOUT_MODE_CALIB_4MA = 4;
constexpr int IOUT_MODE_CALIB_20MA = 5;
constexpr std::uint16_t TEMP_SENSOR_PT1000 = 10;
constexpr int COM_MODE_DSFG = 1;

constexpr std::uint32_t BAUD_DIVISORS[BAUD_INDEXES] = {1173333, 586667, 293333, 146666, 73333,
                                                       36667,   18333,  9167,   6111,   3056};
// Board port code and board mode code per ComMode of the ports 0..3; -1: no code.
constexpr std::uint8_t BOARD_PORT_CODES[4] = {0, 1, 3, 4};
constexpr int BOARD_MODE_CODES[4][5] = {
    {0, 1, 2, -1, -1},
    {0, 1, 2, -1, -1},
    {0, 4, 1, 2, 3},
    {0, 1, 2, -1, -1},
};

// The 32 calibration values in the board's parameter order (22..53).
constexpr VarF32Id CALIBRATION_VARS[CAN_IO_CAL_VALUES] = {
    Var::IInCalLow_0,     Var::IInCalLow_1,     Var::IInCalLow_2,      Var::IInCalLow_3,
    Var::IInCalLow_4,     Var::IInCalLow_5,     Var::IInCalLow_6,      Var::IInCalLow_7,
    Var::IInCalHigh_0,    Var::IInCalHigh_1,    Var::IInCalHigh_2,     Var::IInCalHigh_3,
    Var::IInCalHigh_4,    Var::IInCalHigh_5,    Var::IInCalHigh_6,     Var::IInCalHigh_7,
    Var::IOutCalLow_0,    Var::IOutCalLow_1,    Var::IOutCalLow_2,     Var::IOutCalLow_3,
    Var::IOutCalHigh_0,   Var::IOutCalHigh_1,   Var::IOutCalHigh_2,    Var::IOutCalHigh_3,
    Var::TempCalLow100_0, Var::TempCalLow100_1, Var::TempCalHigh100_0, Var::TempCalHigh100_1,
    Var::TempCalLow500_0, Var::TempCalLow500_1, Var::TempCalHigh500_0, Var::TempCalHigh500_1,
};

// Taken with an exchange, so just one keep-alive after a reset sees it true.
std::atomic<bool> g_firstKeepAlive{true};
std::mutex g_outputsLock; // guards DigitalOutputs from the change to the queued frame
std::mutex g_blockLock;   // guards g_block
CanIoCalibrationBlock g_block;

bool Send(std::uint32_t number, std::span<const std::uint8_t> payload)
{
    CanMessage msg;
    msg.id = CAN_IO_ID_BASE + number;
    msg.extended = true;
    // A payload longer than the frame's data field is cut off, so commands must fit in one frame.
    msg.length = static_cast<std::uint8_t>(std::min<std::size_t>(payload.size(), msg.data.size()));
    std::copy_n(payload.begin(), msg.length, msg.data.begin());
    return CanSend(msg) != 0;
}

bool Send(std::uint32_t number, const ByteWriter& out)
{
    return Send(number, std::span<const std::uint8_t>(out.Bytes()));
}

bool SendByte(std::uint32_t number, std::uint8_t value)
{
    return Send(number, std::span<const std::uint8_t>(&value, 1));
}

// A test write goes out while the test mode is on, a normal write while it is off.
bool TestModeBlocks(bool test, bool blockTestWhenOff)
{
    const bool testMode = GetU16(Var::TestDOMode) == 1;
    // With blockTestWhenOff false, as the two contacts pass it, a test write also goes out while
    // the test mode is off. The digital outputs pass true and hold it back then.
    return (!test && testMode) || (blockTestWhenOff && test && !testMode);
}

void SetRu6100Bit(std::uint16_t bit, bool on)
{
    // The word's other bits belong to other modules, which may change them at the same time.
    std::atomic_ref<std::uint16_t> word(
        *static_cast<std::uint16_t*>(Desc(Var::RU6100Status).Value()));
    if (on)
        word.fetch_or(bit, std::memory_order_relaxed);
    else
        word.fetch_and(static_cast<std::uint16_t>(~bit), std::memory_order_relaxed);
}

void SetTextF(VarTextId id, const char* format, auto... args)
{
    // Longer text is cut to 31 characters and the terminator.
    char text[32];
    std::snprintf(text, sizeof text, format, args...);
    SetText(id, text);
}

// Parameter 70 or 71: a board copy that differs from the kept checksum raises the code; the
// current block's checksum goes back to the board either way.
void CheckBlockChecksum(char classLetter, std::uint8_t parameter, int code, std::uint32_t value)
{
    if (!TakeBoardChecksumReport(classLetter, static_cast<std::uint16_t>(value & 0xFFFF)))
        SetStatus(code, true, -1);
    (void)CanIoWriteParameter(parameter, ComputeBlockChecksum(classLetter));
}

// Closes the calibration chain. The checksum is computed over the values received so far, so a
// lost value reply shows up here as a mismatch unless the block already held that value.
void OnCalibrationChecksum(std::uint32_t value)
{
    bool equal;
    {
        std::scoped_lock guard(g_blockLock);
        g_block.computedCrc = 0;
        g_block.receivedCrc = 0;
        g_block.computedCrc = g_block.Checksum();
        // CanIoWriteCalibration puts the computed checksum in the low half of this parameter, so
        // that half is the one compared.
        g_block.receivedCrc = static_cast<std::uint16_t>(value & 0xFFFF);
        equal = g_block.computedCrc == g_block.receivedCrc;
    }
    // The lock is released by now because both branches lead to functions that take g_blockLock
    // themselves, and a std::mutex cannot be locked twice by one thread.
    if (equal) {
        CanIoApplyCalibration();
    } else {
        SetStatus(Status::FerroRamCalibrationCrc, true, -1);
        CanIoLoadDefaultCalibration();
    }
}

void OnParameterReply(std::uint32_t index, std::uint32_t value)
{
    if (index >= IO_PARAM_CAL_FIRST && index < IO_PARAM_CAL_FIRST + CAN_IO_CAL_VALUES) {
        std::scoped_lock guard(g_blockLock);
        // A float travels as its 32-bit pattern, so the bits are reinterpreted and not converted.
        // Index IO_PARAM_CAL_FIRST + 5 fills values[5], which belongs to IInCalLow_5.
        g_block.values[index - IO_PARAM_CAL_FIRST] = std::bit_cast<float>(value);
        return;
    }
    switch (index) {
    case IO_PARAM_TIME_STAMP:
        g_ioParameter10.store(value, std::memory_order_relaxed);
        break;
    case IO_PARAM_RESTART:
        // The answer is in the top byte: 0x02000000 is stored as 2.
        g_ioParameter11.store(static_cast<std::uint8_t>(value >> 24), std::memory_order_relaxed);
        break;
    case IO_PARAM_CAL_MARKER: {
        const float marker = std::bit_cast<float>(value);
        {
            std::scoped_lock guard(g_blockLock);
            g_block.marker = marker;
        }
        // A marker of exactly 1.0 means the board holds a block worth reading; otherwise the
        // program's values are written over it. The lock is released first, as
        // CanIoLoadDefaultCalibration takes it again.
        if (marker == 1.0f) {
            CanIoRequestCalibrationValues();
        } else {
            SetStatus(Status::FerroRamCalibrationVersion, true, -1);
            CanIoLoadDefaultCalibration();
        }
        break;
    }
    case IO_PARAM_CAL_CRC:
        OnCalibrationChecksum(value);
        break;
    case IO_PARAM_E_BLOCK_CRC:
        CheckBlockChecksum('E', IO_PARAM_E_BLOCK_CRC, Status::EVarsCrc, value);
        break;
    case IO_PARAM_B_BLOCK_CRC:
        CheckBlockChecksum('B', IO_PARAM_B_BLOCK_CRC, Status::BVarsCrc, value);
        break;
    default:
        break;
    }
}

void OnDigitalInputs(std::uint16_t w0, std::uint16_t w1)
{
    // The second word continues at input 12, so the first must have its top four bits clear. With
    // w0 = 0x0FFE and w1 = 0x00FF the result is 0xFFFFE: input 0 is stored as 1 and the other 19
    // as 0.
    const std::uint32_t inputs =
        static_cast<std::uint32_t>(w0) | (static_cast<std::uint32_t>(w1) << 12);
    SetI32(Var::DigitalInputs, static_cast<std::int32_t>(inputs));
    // A clear bit is a closed contact.
    for (int i = 0; i < DIGITAL_INPUTS; ++i)
        SetU16(VarFamily::DigitalInput[i], (inputs >> i) & 1 ? 0 : 1);
}

// Base 600 matches 600..604 and 606, but not 605.
bool IsDsfgController(std::uint16_t number, std::uint16_t base)
{
    return (number >= base && number <= base + 4) || number == base + 6;
}

} // namespace

// Sends the count of number 0 frames received so far, then a state byte. The start code goes out
// the first time and for as long as ServiceMode is 1.
bool CanIoKeepAlive()
{
    const bool first = g_firstKeepAlive.exchange(false);
    const bool start = first || GetU16(Var::ServiceMode) == 1;
    ByteWriter out;
    out.WriteU32Le(static_cast<std::uint32_t>(GetI32(Var::CANCounter)));
    out.WriteU8(start ? KEEP_ALIVE_START : KEEP_ALIVE_RUNNING);
    return Send(0, out);
}

bool CanIoSetTempSensorMode()
{
    ByteWriter out;
    // Input 0 alone decides; every type other than Pt1000 is sent as 0.
    out.WriteU16Le(GetU16(Var::TempSensorType_0) == TEMP_SENSOR_PT1000 ? 1 : 0);
    return Send(45, out);
}

bool CanIoSetIndicator(int index, int mode)
{
    // The numbers do not follow the index: index 0 is 54 and index 3 is 52.
    constexpr std::uint32_t NUMBERS[4] = {54, 55, 53, 52};
    if (index < 0 || index > 3 || mode < 0 || mode >= 4)
        return false;
    return SendByte(NUMBERS[index], static_cast<std::uint8_t>(mode));
}

bool CanIoSetAlarmContact(bool on, bool test)
{
    // A write held back by the test mode returns true, so the caller does not take it for a failed
    // send.
    if (TestModeBlocks(test, false))
        return true;
    return SendByte(56, on ? 1 : 0);
}

bool CanIoSetWarningContact(bool on, bool test)
{
    if (TestModeBlocks(test, false))
        return true;
    return SendByte(57, on ? 1 : 0);
}

// The eight supplies share one byte, so a change to one resends them all. Supplies 0 and 3 on
// gives 0x09.
bool CanIoSetInputSupply()
{
    std::uint8_t bits = 0;
    for (int i = 0; i < 8; ++i)
        if (GetU16(VarFamily::IInSupply[i]) != 0)
            bits = static_cast<std::uint8_t>(bits | (1u << i));
    return SendByte(59, bits);
}

bool CanIoWriteParameter(std::uint32_t index, std::uint32_t value)
{
    ByteWriter out;
    out.WriteU32Le(index & 0xFFFF);
    out.WriteU32Le(value);
    return Send(80, out);
}

// The answer arrives later as frame 82 and is handled in OnParameterReply; true here means just
// that the request was queued.
bool CanIoRequestParameter(std::uint32_t index)
{
    ByteWriter out;
    out.WriteU32Le(index & 0xFFFF);
    return Send(81, out);
}

bool CanIoSetLineSettings(int port, int baudIndex, int formatIndex, int comMode)
{
    if (port < 0 || port > 3 || baudIndex < 0 || baudIndex >= BAUD_INDEXES || formatIndex < 0 ||
        formatIndex >= FORMAT_INDEXES || comMode < 0 || comMode > 4)
        return false;
    // The column is the ComMode: port 2 with ComMode 3 sends port code 3 and mode code 2. A -1 has
    // to be refused before the cast below, which would turn it into 255.
    const int mode = BOARD_MODE_CODES[port][comMode];
    if (mode < 0)
        return false;
    const std::uint8_t payload[4] = {BOARD_PORT_CODES[port], static_cast<std::uint8_t>(baudIndex),
                                     static_cast<std::uint8_t>(formatIndex),
                                     static_cast<std::uint8_t>(mode)};
    return Send(90, payload);
}

bool CanIoSetModbusAddress(int port, int address)
{
    if (port < 0 || port > 2 || address < 0 || address >= MODBUS_ADDRESS_LIMIT)
        return false;
    // Ports 0, 1 and 2 use the numbers 640, 641 and 643.
    return SendByte(640u + BOARD_PORT_CODES[port], static_cast<std::uint8_t>(address));
}

bool CanIoSetBaudDivisor(int port, int baudIndex)
{
    // Ports 5 and 6 take the divisor itself, while CanIoSetLineSettings sends the index for ports
    // 0..3.
    if ((port != 5 && port != 6) || baudIndex < 0 || baudIndex >= BAUD_INDEXES)
        return false;
    ByteWriter out;
    out.WriteU32Le(BAUD_DIVISORS[baudIndex]);
    return Send(port == 5 ? 1100 : 1110, out);
}

// Places the current on the line through the two reference points: high gives 59575 and low gives
// 59575 - 47660 = 11915. With 4 and 20 as references, 12 mA gives 35745. The references must
// differ, which CanIoSetAnalogOutput checks.
std::uint16_t CanIoDacCode(float milliAmps, float low, float high)
{
    if (milliAmps < 0.0f)
        return 0;
    if (milliAmps > 22.0f)
        return 0xFFFF;
    const float code = (milliAmps - high) * 47660.0f / (high - low) + 59575.0f;
    // Reference points far apart from 4/20 mA could push the code out of range (or to NaN).
    if (!(code > 0.0f))
        return 0;
    // Tested before the cast, because converting a float outside the integer's range is undefined.
    if (code >= 65535.0f)
        return 0xFFFF;
    return static_cast<std::uint16_t>(code);
}

bool CanIoSetAnalogOutput(int output, float milliAmps)
{
    if (output < 0 || output > 3)
        return false;
    const int mode = GetU16(VarFamily::IOutMode[output]);
    float low = 4.0f;
    float high = 20.0f;
    // While an output is being calibrated, the plain 4 and 20 mA references apply, so the old
    // calibration does not distort the new measurement.
    if (mode != IOUT_MODE_CALIB_4MA && mode != IOUT_MODE_CALIB_20MA) {
        low = GetF32(VarFamily::IOutCalLow[output]);
        high = GetF32(VarFamily::IOutCalHigh[output]);
    }
    // The difference is infinite or NaN when a reference is, so one test covers both of them.
    if (!(high != low) || !std::isfinite(high - low))
        return false;
    ByteWriter out;
    out.WriteF32Le(milliAmps);
    out.WriteU16Le(CanIoDacCode(milliAmps, low, high));
    out.WriteU16Le(0);
    // Outputs 0..3 use the numbers 1400, 1410, 1420 and 1430.
    return Send(1400u + 10u * static_cast<std::uint32_t>(output), out);
}

bool CanIoSetDigitalOutputs(std::uint16_t mask, int value, bool test)
{
    // Comes before the mask test, so a blocked write returns true even for a mask that would be
    // refused.
    if (TestModeBlocks(test, true))
        return true;
    if (mask & ~DIGITAL_OUTPUT_BITS)
        return false;
    // Held until the frame is queued: two callers could otherwise queue their words in the wrong
    // order, and the older word would undo the newer change on the board.
    std::scoped_lock guard(g_outputsLock);
    std::uint16_t word = GetU16(Var::DigitalOutputs);
    // A value other than 1 clears the bits. For word 0x005 and mask 0x006, 1 gives 0x007 and 0
    // gives 0x001.
    word = static_cast<std::uint16_t>(value == 1 ? word | mask : word & ~mask);
    SetU16(Var::DigitalOutputs, word);
    ByteWriter out;
    out.WriteU16Le(word);
    return Send(1500, out);
}

// Lays the block out in a fixed byte order for the checksum: 4 + 2 + 2 + 32 * 4 = 136 bytes.
// Reordering the fields would make the checksum differ from one already stored on the board.
std::array<std::uint8_t, CanIoCalibrationBlock::SIZE> CanIoCalibrationBlock::Image() const
{
    ByteWriter out;
    out.WriteF32Le(marker);
    out.WriteU16Le(computedCrc);
    out.WriteU16Le(receivedCrc);
    for (float v : values)
        out.WriteF32Le(v);
    std::array<std::uint8_t, SIZE> image{};
    std::copy_n(out.Bytes().begin(), SIZE, image.begin());
    return image;
}

std::uint16_t CanIoCalibrationBlock::Checksum() const
{
    // Works on a copy with both checksum fields at zero, since a checksum cannot cover itself. No
    // lock is taken; the callers that pass g_block already hold g_blockLock.
    CanIoCalibrationBlock zeroed = *this;
    zeroed.computedCrc = 0;
    zeroed.receivedCrc = 0;
    const auto image = zeroed.Image();
    return Crc16Update(image.data(), static_cast<std::uint16_t>(image.size()), 1);
}

// Returns a copy, so callers can send or store the values without holding the lock.
CanIoCalibrationBlock CanIoCalibration()
{
    std::scoped_lock guard(g_blockLock);
    return g_block;
}

// Starts the chain; the rest follows from the replies in OnParameterReply.
bool CanIoRequestCalibration()
{
    return CanIoRequestParameter(IO_PARAM_CAL_MARKER);
}

// The checksum is requested last because its reply triggers the comparison with the values
// received by then.
void CanIoRequestCalibrationValues()
{
    for (int i = 0; i < CAN_IO_CAL_VALUES; ++i)
        (void)CanIoRequestParameter(IO_PARAM_CAL_FIRST + static_cast<std::uint32_t>(i));
    (void)CanIoRequestParameter(IO_PARAM_CAL_CRC);
}

void CanIoApplyCalibration()
{
    // Copied first, so g_blockLock is not held while the data lock is taken.
    const CanIoCalibrationBlock block = CanIoCalibration();
    {
        // Restores the board's copy as one change, past the setters: no callback writes it back.
        CDataLock lock;
        for (int i = 0; i < CAN_IO_CAL_VALUES; ++i)
            SetF32(CALIBRATION_VARS[i], block.values[static_cast<std::size_t>(i)]);
    }
    (void)SaveEVars();
}

// The defaults are the current values of the program's calibration variables, not built-in
// constants. This is also the change callback of those variables, so editing one rewrites the
// whole block on the board.
void CanIoLoadDefaultCalibration()
{
    {
        std::scoped_lock guard(g_blockLock);
        g_block.marker = 1.0f;
        for (int i = 0; i < CAN_IO_CAL_VALUES; ++i)
            g_block.values[static_cast<std::size_t>(i)] = GetF32(CALIBRATION_VARS[i]);
        g_block.computedCrc = 0;
        g_block.receivedCrc = 0;
        // Computed after the values are in place; the received checksum stays 0 until the board
        // reports one.
        g_block.computedCrc = g_block.Checksum();
    }
    CanIoWriteCalibration();
}

// Sends marker, values and checksum from one snapshot, so a change to g_block during the loop
// cannot mix two blocks. A computed checksum of 0x1234 with no received one goes out as
// 0x00001234.
void CanIoWriteCalibration()
{
    const CanIoCalibrationBlock block = CanIoCalibration();
    (void)CanIoWriteParameter(IO_PARAM_CAL_MARKER, std::bit_cast<std::uint32_t>(block.marker));
    for (int i = 0; i < CAN_IO_CAL_VALUES; ++i)
        (void)CanIoWriteParameter(IO_PARAM_CAL_FIRST + static_cast<std::uint32_t>(i),
                                  std::bit_cast<std::uint32_t>(block.values[std::size_t(i)]));
    (void)CanIoWriteParameter(IO_PARAM_CAL_CRC,
                              static_cast<std::uint32_t>(block.computedCrc) |
                                  (static_cast<std::uint32_t>(block.receivedCrc) << 16));
}

bool SendCanFrameForDsfg(const CanMessage& msg)
{
    (void)CanSend(msg);
    return true;
}

bool ForwardCanFrameToDsfg(int port, const CanMessage& msg)
{
    // Checked for each frame, so frames stop being forwarded as soon as the port leaves the DSFG
    // mode.
    if ((port != 2 && port != 3) || GetU16(VarFamily::ComMode[port]) != COM_MODE_DSFG)
        return false;
    // The hold keeps the stack from being deleted while the frame is handed over.
    HeldDsfgStack dsfg;
    if (!dsfg)
        return false;
    return dsfg->sendCanFrame(msg) != 0;
}

void CanIoDispatch(const CanMessage& msg)
{
    // A short frame reads as zeros beyond its length, never as older bytes.
    std::array<std::uint8_t, 8> bytes{};
    std::copy_n(msg.data.begin(), std::min<std::size_t>(msg.length, bytes.size()), bytes.begin());
    ByteReader in(bytes);
    const std::uint16_t number = static_cast<std::uint16_t>(msg.id & 0xFFFF);

    // The numbers 100, 110 up to 170 are current inputs 0..7; 130 is input 3.
    if (number >= 100 && number <= 170 && number % 10 == 0) {
        CanIoAnalogInput(CanIoAnalogKind::Current, (number - 100) / 10, in.ReadU32Le());
        return;
    }
    // The two DSFG groups take 600..604, 606, 650..654 and 656, so they leave the serial channels'
    // numbers 611..632 to the switch.
    if (IsDsfgController(number, 600)) {
        (void)ForwardCanFrameToDsfg(2, msg);
        return;
    }
    if (IsDsfgController(number, 650)) {
        (void)ForwardCanFrameToDsfg(3, msg);
        return;
    }
    switch (number) {
    case 0:
        // CanIoKeepAlive sends this count back to the board.
        SetI32(Var::CANCounter, GetI32(Var::CANCounter) + 1);
        break;
    case 5: {
        // The bytes 34 12 01 05 give the text "1.05 (1234)".
        const std::uint16_t build = in.ReadU16Le();
        SetTextF(Var::BiosVersion, "%d.%02d (%04hx)", bytes[2], bytes[3], build);
        break;
    }
    case 8:
        SetTextF(Var::BootloaderVer, "%d.%02d", bytes[2], bytes[3]);
        break;
    case 50:
        PostToGcDlg(WM_GC_RESETUI);
        break;
    case 51:
        SetU16(Var::FrontkeyStatus, bytes[0] != 0 ? 1 : 0);
        SetRu6100Bit(RU6100_CALIBRATION_LOCK, bytes[0] != 0);
        break;
    case 82: {
        // Read into a variable first: the order in which call arguments are evaluated is not
        // fixed, and two reads in one call could swap index and value. The cases 500, 701 and 702
        // do the same.
        const std::uint32_t index = in.ReadU32Le();
        OnParameterReply(index, in.ReadU32Le());
        break;
    }
    case 200:
    case 210:
        CanIoAnalogInput(CanIoAnalogKind::Temperature, (number - 200) / 10, in.ReadU32Le());
        break;
    case 500: {
        const std::uint16_t w0 = in.ReadU16Le();
        OnDigitalInputs(w0, in.ReadU16Le());
        break;
    }
    case 700:
        CanIoAnalogInput(CanIoAnalogKind::Device, 0, in.ReadU32Le());
        break;
    case 701:
    case 702: {
        const std::uint16_t w0 = in.ReadU16Le();
        const std::uint16_t w1 = in.ReadU16Le();
        // Frames 701 and 702 belong to temperature inputs 0 and 1.
        CanIoRatioInput(number - 701, w0, w1, in.ReadU16Le());
        break;
    }
    case 611:
    case 612:
    case 621:
    case 622:
    case 631:
    case 632:
        // The serial channels' frames: the message's own count and length bytes, not these zeros.
        CanChannelOnFrame(msg);
        break;
    // Every other number, the board's own frames (48, 84, 400..470, 2200, ...) included, carries
    // nothing the program uses.
    default:
        break;
    }
}

void RegisterIoBoardCallbacks()
{
    RegisterVarCallbacks(
        Var::TempSensorType_0, [] { (void)CanIoSetTempSensorMode(); }, nullptr);
    // One callback serves the eight inputs, because CanIoSetInputSupply reads them all again.
    for (auto id : VarFamily::IInSupply)
        RegisterVarCallbacks(
            id, [] { (void)CanIoSetInputSupply(); }, nullptr);
    for (auto id : CALIBRATION_VARS)
        RegisterVarCallbacks(id, &CanIoLoadDefaultCalibration, nullptr);
}

// Puts the module back to its starting state, so the next keep-alive carries the start code again.
void ResetCanIoBoard()
{
    g_firstKeepAlive = true;
    {
        std::scoped_lock guard(g_blockLock);
        g_block = {};
    }
    // Overwrites an earlier restart reply, which could otherwise be taken for a new one.
    g_ioParameter11.store(IO_PARAMETER11_NO_REPLY);
    ResetCanIoAnalog();
}
