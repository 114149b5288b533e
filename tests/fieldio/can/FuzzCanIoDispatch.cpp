// Every frame from the bus reaches the I/O-board dispatcher: whatever a frame holds (number,
// length, bytes), handling it must neither crash nor read past its bytes, and no published value
// may become inf or NaN. Input: u16 message number (little-endian), u8 length, then up to 8 data
// bytes; further frames follow in the same way.
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "fieldio/can/CanIoBoard.h"
#include "fieldio/can/CanSend.h"
#include "platform/files/DevicePath.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

bool Initialise()
{
    // A folder that cannot exist: a saved calibration never leaves files behind.
    DevicePath::SetRoot("/dev/null/gc-fuzz");
    ResetAllVarsToDefault();
    return true;
}

void CheckFinite()
{
    for (auto id : VarFamily::IInCal)
        if (!std::isfinite(GetF32(id)))
            __builtin_trap();
    for (auto id : VarFamily::OhmCal)
        if (!std::isfinite(GetF32(id)))
            __builtin_trap();
    for (auto id : VarFamily::Temperature)
        if (!std::isfinite(GetF32(id)))
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool initialised = Initialise();
    (void)initialised;
    // Some inputs switched on so that their conversions run.
    SetU16(Var::IInMode_0, 1);
    SetU16(Var::TempSensorType_0, 9);
    SetU16(Var::TempSensorType_1, 10);
    SetU16(Var::DeviceTempMode, 1);
    SetU16(Var::OpenCircuitMonitor_0, 1);
    std::size_t pos = 0;
    while (size - pos >= 3) {
        CanMessage msg;
        msg.id = CAN_IO_ID_BASE + (data[pos] | (data[pos + 1] << 8));
        msg.extended = true;
        msg.length = data[pos + 2];
        pos += 3;
        // The buffer behind the length holds garbage, as a reused frame would.
        msg.data.fill(0xA5);
        for (std::size_t i = 0; i < 8 && pos < size; ++i)
            msg.data[i] = data[pos++];
        CanIoDispatch(msg);
    }
    CheckFinite();
    // The frames the dispatcher queued (requests, write-backs) go nowhere.
    CanMessage sent;
    std::size_t queued;
    while (ProcessCanSendQueue().Pop(sent, queued)) {
    }
    return 0;
}
