#include "fieldio/modbus/ModbusMasterFrames.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"

namespace {

constexpr std::uint8_t FN_WRITE_COIL = 0x05;
constexpr std::uint8_t FN_WRITE_REGISTERS = 0x10;
constexpr std::uint8_t EXCEPTION_BIT = 0x80;
// An echo of function 5 or 16: unit, function, two 16-bit fields.
constexpr std::size_t WRITE_ECHO_SIZE = 6;

constexpr std::uint32_t TEXT_EXCEPTION_DEVICE_FAILURE = 873;
constexpr std::uint32_t TEXT_EXCEPTION_INVALID_ADDRESS = 931;
constexpr std::uint32_t TEXT_EXCEPTION_INVALID_DATA = 932;
constexpr std::uint32_t TEXT_EXCEPTION_ILLEGAL_FUNCTION = 933;
constexpr std::uint32_t TEXT_INVALID_EXCEPTION_CODE = 938;
constexpr std::uint32_t TEXT_READ_LENGTH = 1028;
constexpr std::uint32_t TEXT_TOO_FEW_CHARACTERS = 1104;

ModbusReplyFault Fault(std::uint32_t text, int a = 0, int b = 0, int c = 0)
{
    ModbusReplyFault f;
    f.text = text;
    f.args[0] = a;
    f.args[1] = b;
    f.args[2] = c;
    return f;
}

std::uint32_t ExceptionText(std::uint8_t code)
{
    switch (code) {
    case 1:
        return TEXT_EXCEPTION_ILLEGAL_FUNCTION;
    case 2:
        return TEXT_EXCEPTION_INVALID_ADDRESS;
    case 3:
        return TEXT_EXCEPTION_INVALID_DATA;
    case 4:
        return TEXT_EXCEPTION_DEVICE_FAILURE;
    default:
        return TEXT_INVALID_EXCEPTION_CODE;
    }
}

// Every request body begins with the unit, the function and the first register.
ByteWriter BodyStart(std::uint8_t unit, std::uint8_t function, int reg, std::size_t size)
{
    ByteWriter out(size);
    out.WriteU8(unit);
    out.WriteU8(function);
    out.WriteU16Be(static_cast<std::uint16_t>(reg));
    return out;
}

} // namespace

std::vector<std::uint8_t> ModbusFrame(std::span<const std::uint8_t> body)
{
    ByteWriter out(MODBUS_HEADER_SIZE + body.size());
    out.WriteU16Be(0); // transaction identifier
    out.WriteU16Be(0); // protocol identifier
    out.WriteU16Be(static_cast<std::uint16_t>(body.size()));
    for (auto b : body)
        out.WriteU8(b);
    return out.Take();
}

std::optional<std::size_t>
ModbusHeaderBodyLength(std::span<const std::uint8_t, MODBUS_HEADER_SIZE> header)
{
    const std::size_t length = static_cast<std::size_t>(header[4]) << 8 | header[5];
    if (length > MODBUS_MAX_BODY)
        return std::nullopt;
    return length;
}

std::uint8_t ModbusReadFunction(int start)
{
    return start < MODBUS_INPUT_REGISTER_BASE ? 3 : 4;
}

std::vector<std::uint8_t> ModbusReadBody(std::uint8_t unit, int start, int count)
{
    ByteWriter out = BodyStart(unit, ModbusReadFunction(start), start, 6);
    out.WriteU16Be(static_cast<std::uint16_t>(count));
    return out.Take();
}

std::vector<std::uint8_t> ModbusWriteRegistersBody(std::uint8_t unit, int start,
                                                   std::span<const std::uint16_t> words)
{
    ByteWriter out = BodyStart(unit, FN_WRITE_REGISTERS, start, 7 + 2 * words.size());
    out.WriteU16Be(static_cast<std::uint16_t>(words.size()));
    out.WriteU8(static_cast<std::uint8_t>(2 * words.size()));
    for (auto w : words)
        out.WriteU16Be(w);
    return out.Take();
}

std::vector<std::uint8_t> ModbusWriteCoilBody(std::uint8_t unit, int reg,
                                              std::span<const std::uint16_t> words)
{
    ByteWriter out = BodyStart(unit, FN_WRITE_COIL, reg, 4 + 2 * words.size());
    // The analyser reads the value in the order the words lie in its memory: low byte first.
    for (auto w : words)
        out.WriteU16Le(w);
    return out.Take();
}

bool ModbusCheckException(std::span<const std::uint8_t> reply, ModbusReplyFault& fault)
{
    if (reply.size() < 3) {
        fault = Fault(TEXT_TOO_FEW_CHARACTERS);
        return false;
    }
    if (!(reply[1] & EXCEPTION_BIT))
        return true;
    fault = Fault(ExceptionText(reply[2]), reply[2]);
    return false;
}

bool ModbusParseReadReply(std::span<const std::uint8_t> reply, std::uint8_t unit, int start,
                          int count, std::span<std::uint16_t> words, ModbusReplyFault& fault)
{
    fault = {};
    if (count < 0 || static_cast<std::size_t>(count) > words.size())
        return false;
    if (!ModbusCheckException(reply, fault))
        return false;
    ByteReader in(reply);
    std::uint8_t replyUnit = in.ReadU8();
    std::uint8_t function = in.ReadU8();
    std::uint8_t byteCount = in.ReadU8();
    if (replyUnit != unit || (function != 3 && function != 4) || byteCount != 2 * count)
        return false;
    const std::size_t expected = 2 * static_cast<std::size_t>(count) + 3;
    if (reply.size() != expected) {
        fault = Fault(TEXT_READ_LENGTH, start, static_cast<int>(reply.size()),
                      static_cast<int>(expected));
        return false;
    }
    for (int i = 0; i < count; ++i)
        words[i] = in.ReadU16Be();
    return in.Ok() && in.AtEnd();
}

bool ModbusParseWriteRegistersReply(std::span<const std::uint8_t> reply, std::uint8_t unit,
                                    int start, int count, ModbusReplyFault& fault)
{
    fault = {};
    if (!ModbusCheckException(reply, fault))
        return false;
    if (reply.size() < WRITE_ECHO_SIZE) {
        fault = Fault(TEXT_TOO_FEW_CHARACTERS);
        return false;
    }
    ByteReader in(reply);
    bool unitOk = in.ReadU8() == unit;
    bool functionOk = in.ReadU8() == FN_WRITE_REGISTERS;
    bool startOk = in.ReadU16Be() == static_cast<std::uint16_t>(start);
    bool countOk = in.ReadU16Be() == static_cast<std::uint16_t>(count);
    return in.Ok() && unitOk && functionOk && startOk && countOk;
}

bool ModbusParseWriteCoilReply(std::span<const std::uint8_t> reply, std::uint8_t unit, int reg,
                               std::uint16_t& echoed, ModbusReplyFault& fault)
{
    fault = {};
    if (reply.size() < WRITE_ECHO_SIZE) {
        // Too short for an echo: say why, an exception code when there is one.
        if (ModbusCheckException(reply, fault))
            fault = Fault(TEXT_TOO_FEW_CHARACTERS);
        return false;
    }
    ByteReader in(reply);
    bool unitOk = in.ReadU8() == unit;
    bool functionOk = in.ReadU8() == FN_WRITE_COIL;
    bool regOk = in.ReadU16Be() == static_cast<std::uint16_t>(reg);
    std::uint16_t value = in.ReadU16Be();
    if (!in.Ok() || !unitOk || !functionOk || !regOk)
        return false;
    echoed = value;
    return true;
}
