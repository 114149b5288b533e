// The header before each reply comes from the analyser over the network, and the master reads as
// many body bytes into its reply buffer as the header announces. Input: the bytes of one reply as
// they arrive, header first. A length accepted fits the buffer and is the one the header carries:
// the frame of a body that long announces the same length, and its header is accepted again.
#include "fieldio/modbus/ModbusMasterFrames.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < MODBUS_HEADER_SIZE)
        return 0;
    const std::span<const std::uint8_t, MODBUS_HEADER_SIZE> header(data, MODBUS_HEADER_SIZE);
    const auto length = ModbusHeaderBodyLength(header);
    if (!length)
        return 0;
    if (*length > MODBUS_MAX_BODY)
        __builtin_trap();
    // The body as far as it arrived, padded to the announced length.
    std::vector<std::uint8_t> body(data + MODBUS_HEADER_SIZE,
                                   data + MODBUS_HEADER_SIZE +
                                       std::min(size - MODBUS_HEADER_SIZE, *length));
    body.resize(*length);
    const std::vector<std::uint8_t> frame = ModbusFrame(body);
    if (frame.size() != MODBUS_HEADER_SIZE + *length || frame[4] != header[4] ||
        frame[5] != header[5])
        __builtin_trap();
    const auto again = ModbusHeaderBodyLength(
        std::span<const std::uint8_t, MODBUS_HEADER_SIZE>(frame.data(), MODBUS_HEADER_SIZE));
    if (again != length)
        __builtin_trap();
    return 0;
}
