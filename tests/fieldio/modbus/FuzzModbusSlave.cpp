// Whatever a Modbus master sends reaches the slave engine. Input: one byte of settings (bits 0-1
// framing: ASCII, RTU, TCP, CAN; bits 2-3 table: built-in, user list, list flag without a list;
// bit 4 UTF-16 texts; bit 5 register offset 1; bit 6 unit 0x11 instead of 1), one byte of chunk
// size (ASCII frames span chunks), then the bytes received. Whatever they hold, every reply is a
// whole frame of its framing that fits the reply buffer, and a CAN-carried reply fits a channel
// message.
#include "core/Checksums.h"
#include "core/vars/VarDescriptor.h"
#include "fieldio/modbus/CModbusSlave.h"
#include "fieldio/modbus/ModbusUserRegisterList.h"
#include "tests/fieldio/modbus/FuzzSlaveFolder.h"

#include <algorithm>
#include <cstdlib>
#include <span>

namespace {

constexpr const char* LIST = "; every register type\n"
                             "100 ; WagoAOPhysMin_14 ; f\n"
                             "102 ; WagoAOPhysMax_14 ; d\n"
                             "106 ; ModbusID_0 ; i\n"
                             "107 ; GCMode ; M\n"
                             "108 ; AnalysisCounter ; l\n"
                             "110 ; SetLocalTime ; Z\n"
                             "112 ; SInputUnit_0 ; S\n"
                             "132 ; Codewort ; S\n"
                             "152 ; DSfG1Password ; C\n"
                             "65534 ; ModbusID_1 ; i\n";

void Prepare()
{
    PrepareSlaveFolder("modbus-slave", LIST);
}

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void CheckReply(ModbusFramingMode mode, std::span<const std::uint8_t> reply)
{
    if (reply.empty())
        return;
    Check(reply.size() <= CModbusSlave::BUFFER_SIZE);
    switch (mode) {
    case ModbusFramingMode::Ascii:
        Check(reply.size() >= 9 && reply.front() == ':' && reply[reply.size() - 2] == '\r' &&
              reply.back() == '\n');
        break;
    case ModbusFramingMode::Rtu:
        Check(reply.size() >= 5 &&
              ModbusCrc16Check(reply.data(), reply.data() + reply.size() - 2) == 0);
        break;
    case ModbusFramingMode::Tcp:
        Check(reply.size() >= 9 &&
              static_cast<std::size_t>(reply[4] << 8 | reply[5]) == reply.size() - 6);
        break;
    case ModbusFramingMode::Can:
        Check(reply.size() >= 3 && reply.size() <= CModbusSlave::CAN_MESSAGE_MAX);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    Prepare();
    const std::uint8_t settings = data[0];
    const std::size_t chunk = std::max<std::size_t>(data[1], 1);
    const auto mode = static_cast<ModbusFramingMode>(settings & 3);
    const int table = (settings >> 2) & 3;
    if (table == 2)
        ResetUserRegisterList();
    else if (table == 1)
        (void)LoadUserRegisterList();

    CModbusSlave slave;
    slave.SetFramingMode(mode);
    slave.SetUserList(table != 0);
    slave.SetTextMode((settings & 0x10) != 0);
    slave.SetRegisterOffset((settings & 0x20) ? 1 : 0);
    slave.SetUnitAddress((settings & 0x40) ? 0x11 : 1);
    std::span<const std::uint8_t> input(data + 2, size - 2);
    while (!input.empty()) {
        const auto part = input.first(std::min(chunk, input.size()));
        input = input.subspan(part.size());
        slave.Feed(part);
        CheckReply(mode, slave.Reply());
    }
    return 0;
}
