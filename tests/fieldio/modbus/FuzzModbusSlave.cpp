// Whatever a Modbus master sends reaches the slave engine. Input: one byte of settings (bits 0-1
// framing: ASCII, RTU, TCP, CAN; bits 2-3 table: built-in, user list, list flag without a list;
// bit 4 UTF-16 texts; bit 5 register offset 1; bit 6 unit 0x11 instead of 1), one byte of chunk
// size (ASCII frames span chunks), then the bytes received. Whatever they hold, every reply is a
// whole frame of its framing that fits the reply buffer, and a CAN-carried reply fits a channel
// message. A write of registers whose data is shorter than its byte count announces is refused
// and stores nothing (seen where a chunk is one whole request: RTU, TCP and CAN framing).
#include "core/Checksums.h"
#include "core/vars/VarDescriptor.h"
#include "fieldio/modbus/CModbusSlave.h"
#include "fieldio/modbus/ModbusUserRegisterList.h"
#include "tests/fieldio/modbus/FuzzSlaveFolder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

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

// The request a chunk carries whole, unit onward: in TCP and CAN framing the chunk itself, in
// RTU framing the chunk without its CRC (when the CRC fits); none in ASCII framing.
std::optional<std::span<const std::uint8_t>> WholeRequest(ModbusFramingMode mode,
                                                          std::span<const std::uint8_t> part)
{
    switch (mode) {
    case ModbusFramingMode::Tcp:
    case ModbusFramingMode::Can:
        return part;
    case ModbusFramingMode::Rtu:
        if (part.size() >= 4 && ModbusCrc16Check(part.data(), part.data() + part.size() - 2) == 0)
            return part.first(part.size() - 2);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Whether the request (unit, function, address, quantity, byte count, data) writes registers of
// this unit with fewer data bytes than its byte count announces.
bool ShortWrite(std::span<const std::uint8_t> request, std::uint8_t unit)
{
    return request.size() >= 7 && (request[0] == unit || request[0] == 0) &&
           (request[1] & ~0x40) == 16 && request.size() - 7 < request[6];
}

// Whether the reply refuses the request: an exception, or no reply at all.
bool Refused(ModbusFramingMode mode, std::span<const std::uint8_t> reply)
{
    const std::size_t function = mode == ModbusFramingMode::Tcp ? 7 : 1;
    return reply.empty() || (reply.size() > function && (reply[function] & 0x80) != 0);
}

constexpr std::array<char, 6> CLASSES = {'A', 'B', 'E', 'N', 'P', 'Z'};

// The values of every variable.
std::vector<unsigned char> AllValues()
{
    std::vector<unsigned char> values;
    for (char c : CLASSES) {
        const auto block = VarBlock(c);
        values.insert(values.end(), block.begin(), block.end());
    }
    return values;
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
    const std::uint8_t unit = (settings & 0x40) ? 0x11 : 1;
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
    slave.SetUnitAddress(unit);
    std::span<const std::uint8_t> input(data + 2, size - 2);
    while (!input.empty()) {
        const auto part = input.first(std::min(chunk, input.size()));
        input = input.subspan(part.size());
        const auto request = WholeRequest(mode, part);
        const bool shortWrite = request && ShortWrite(*request, unit);
        std::vector<unsigned char> before;
        if (shortWrite)
            before = AllValues();
        slave.Feed(part);
        CheckReply(mode, slave.Reply());
        if (shortWrite)
            Check(Refused(mode, slave.Reply()) && AllValues() == before);
    }
    return 0;
}
