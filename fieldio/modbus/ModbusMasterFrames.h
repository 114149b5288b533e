#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The Modbus TCP frames the analyser link sends and the checks of the replies it gets. Pure
// functions: the master thread logs the faults they report. Register numbers go on the wire as
// they are given (nothing subtracted); words are most significant byte first except the value of
// function 5, which the analyser takes low byte first.

// Most words one request carries (and one poll read covers).
constexpr int MODBUS_MAX_WORDS = 100;
// Bytes of the header before every body: transaction id, protocol id, body length.
constexpr std::size_t MODBUS_HEADER_SIZE = 6;
// Longest reply body the master accepts.
constexpr std::size_t MODBUS_MAX_BODY = 1000;
// Registers from here on are input registers (function 4); below, holding registers (3).
constexpr int MODBUS_INPUT_REGISTER_BASE = 20000;

// A refused reply: the language text to log (0: none) and its integer arguments.
struct ModbusReplyFault {
    std::uint32_t text = 0;
    int args[3] = {0, 0, 0};
};

// The header (transaction id 0, protocol id 0, body length) followed by the body.
std::vector<std::uint8_t> ModbusFrame(std::span<const std::uint8_t> body);
// The body length a received header announces (the identifiers are not looked at); empty when it
// is longer than MODBUS_MAX_BODY, the room the master has for a reply.
std::optional<std::size_t>
ModbusHeaderBodyLength(std::span<const std::uint8_t, MODBUS_HEADER_SIZE> header);

// Function 3 below MODBUS_INPUT_REGISTER_BASE, else 4.
std::uint8_t ModbusReadFunction(int start);
std::vector<std::uint8_t> ModbusReadBody(std::uint8_t unit, int start, int count);
// Function 16 with the words, most significant byte first.
std::vector<std::uint8_t> ModbusWriteRegistersBody(std::uint8_t unit, int start,
                                                   std::span<const std::uint16_t> words);
// Function 5 with each word low byte first (the value 1 goes out as 0x01 0x00).
std::vector<std::uint8_t> ModbusWriteCoilBody(std::uint8_t unit, int reg,
                                              std::span<const std::uint16_t> words);

// Fewer than 3 bytes, or the function's exception bit set, fails with the fault to log.
[[nodiscard]] bool ModbusCheckException(std::span<const std::uint8_t> reply,
                                        ModbusReplyFault& fault);
// A poll reply for count registers from start: count words into words (only when accepted).
[[nodiscard]] bool ModbusParseReadReply(std::span<const std::uint8_t> reply, std::uint8_t unit,
                                        int start, int count, std::span<std::uint16_t> words,
                                        ModbusReplyFault& fault);
// The echo of a function-16 write.
[[nodiscard]] bool ModbusParseWriteRegistersReply(std::span<const std::uint8_t> reply,
                                                  std::uint8_t unit, int start, int count,
                                                  ModbusReplyFault& fault);
// The echo of a function-5 write; echoed gets its two value bytes, the first as the high byte.
[[nodiscard]] bool ModbusParseWriteCoilReply(std::span<const std::uint8_t> reply, std::uint8_t unit,
                                             int reg, std::uint16_t& echoed,
                                             ModbusReplyFault& fault);
