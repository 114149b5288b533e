/*
 * Checks the master's frame builders and reply parsers byte for byte, with no connection: requests
 * are compared with literal bytes, and hand-written replies go straight into the parsers. Each
 * test runs a table of named cases, and SCOPED_TRACE or a streamed value tells which row failed.
 * The parsers report through a return value, an output and a fault, so the reply tests look at
 * them together. Outputs are preset to 0x5555 to show that a refused reply leaves them alone.
 */
#include "fieldio/modbus/ModbusMasterFrames.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

TEST(ModbusMasterFrames, RequestsOnTheWire)
{
    const std::uint16_t one[] = {1};
    // Three words give a byte count of 6 in the function 16 body, and 0x1234 goes out as 12 34,
    // high byte first, unlike the function 5 value.
    const std::uint16_t three[] = {0x1234, 0xFFFF, 0x0000};
    struct Case {
        const char* name;
        Bytes body;
        Bytes expected;
    } cases[] = {
        {"holding registers below 20000",
         ModbusReadBody(1, 19999, 100),
         {0x01, 0x03, 0x4E, 0x1F, 0x00, 0x64}},
        {"input registers from 20000",
         ModbusReadBody(1, 20000, 2),
         {0x01, 0x04, 0x4E, 0x20, 0x00, 0x02}},
        {"function 5 takes the value low byte first",
         ModbusWriteCoilBody(1, 0x1234, one),
         {0x01, 0x05, 0x12, 0x34, 0x01, 0x00}},
        {"function 16",
         ModbusWriteRegistersBody(7, 1050, three),
         {0x07, 0x10, 0x04, 0x1A, 0x00, 0x03, 0x06, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.body, c.expected);
    }
    // The header: transaction 0, protocol 0, the body's length most significant byte first.
    Bytes big(300, 0xAB);
    Bytes frame = ModbusFrame(big);
    // An assertion that ends the test, since the next lines read six bytes from the frame and must
    // not run on a shorter one.
    ASSERT_EQ(frame.size(), 306u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), (Bytes{0, 0, 0, 0, 0x01, 0x2C}));
    // Reads the header back: 0x01 0x2C is 1 * 256 + 44 = 300. A refusal would be an empty
    // optional, which never equals 300.
    EXPECT_EQ(ModbusHeaderBodyLength(std::span<const std::uint8_t, 6>(frame.data(), 6)), 300u);
}

TEST(ModbusMasterFrames, HeaderAnnouncingMoreThanTheReplyRoomIsRefused)
{
    // The identifiers are not looked at; the length, most significant byte first, is refused
    // past MODBUS_MAX_BODY.
    const struct {
        std::array<std::uint8_t, 6> header;
        // Empty means refused, which differs from an accepted length of 0. The limit lies between
        // 0x03E8 (1000) and 0x03E9 (1001); 0xE803 is 1000 with its bytes swapped and would pass if
        // they were read in the wrong order.
        std::optional<std::size_t> length;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, 0},
        {{0, 0, 0, 0, 0, 1}, 1},
        {{0x12, 0x34, 0, 0, 0, 0xFF}, 255},
        {{0, 0, 0xAB, 0xCD, 0x01, 0x00}, 256},
        {{0, 0, 0, 0, 0x03, 0xE7}, 999},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0xE8}, 1000},
        {{0, 0, 0, 0, 0x03, 0xE9}, std::nullopt},
        {{0, 0, 0, 0, 0x04, 0x00}, std::nullopt},
        {{0, 0, 0, 0, 0xE8, 0x03}, std::nullopt},
        {{0, 0, 0, 0, 0xFF, 0xFF}, std::nullopt},
    };
    // The streamed number is the announced length, so a failure names its row without a case name.
    for (const auto& c : cases)
        EXPECT_EQ(ModbusHeaderBodyLength(c.header), c.length) << c.header[4] * 256 + c.header[5];
}

TEST(ModbusMasterFrames, PollRepliesAreCheckedBeforeAnyWordIsTaken)
{
    // A reply to two words has 3 + 2 * 2 = 7 bytes. A wrong total gives text 1028 with start
    // register, received size and expected size, as in 500, 6, 7. A wrong unit, function or byte
    // count at the right size is refused with text 0, so the return value must be checked too.
    struct Case {
        const char* name;
        Bytes reply;
        bool accepted;
        std::uint32_t text;
        std::array<int, 3> args;
    } cases[] = {
        {"two words", {1, 3, 4, 0x12, 0x34, 0xAB, 0xCD}, true, 0, {}},
        {"function 4 answers too", {1, 4, 4, 0x12, 0x34, 0xAB, 0xCD}, true, 0, {}},
        {"empty", {}, false, 1104, {}},
        {"two bytes", {1, 3}, false, 1104, {}},
        {"illegal function", {1, 0x83, 1}, false, 933, {1}},
        {"invalid address", {1, 0x83, 2}, false, 931, {2}},
        {"invalid data", {1, 0x83, 3}, false, 932, {3}},
        {"device failure", {1, 0x84, 4}, false, 873, {4}},
        {"unknown exception", {1, 0x83, 11}, false, 938, {11}},
        {"other unit", {2, 3, 4, 0x12, 0x34, 0xAB, 0xCD}, false, 0, {}},
        {"other function", {1, 16, 4, 0x12, 0x34, 0xAB, 0xCD}, false, 0, {}},
        {"byte count of one word", {1, 3, 2, 0x12, 0x34, 0xAB, 0xCD}, false, 0, {}},
        {"one byte missing", {1, 3, 4, 0x12, 0x34, 0xAB}, false, 1028, {500, 6, 7}},
        {"one byte too many", {1, 3, 4, 0x12, 0x34, 0xAB, 0xCD, 0}, false, 1028, {500, 8, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::uint16_t, 2> words{0x5555, 0x5555};
        // Fresh for each case, so a text left by the previous row cannot satisfy this one.
        ModbusReplyFault fault;
        EXPECT_EQ(ModbusParseReadReply(c.reply, 1, 500, 2, words, fault), c.accepted);
        EXPECT_EQ(fault.text, c.text);
        // For an exception reply the first argument is the exception code; for 1028 it is the
        // start register. Text 1104 is left out, so its arguments are not pinned down here.
        if (c.text != 0 && c.text != 1104) {
            EXPECT_EQ(fault.args[0], c.args[0]);
        }
        if (c.text == 1028) {
            EXPECT_EQ((std::array<int, 3>{fault.args[0], fault.args[1], fault.args[2]}), c.args);
        }
        if (c.accepted) {
            EXPECT_EQ(words, (std::array<std::uint16_t, 2>{0x1234, 0xABCD}));
        } else {
            EXPECT_EQ(words, (std::array<std::uint16_t, 2>{0x5555, 0x5555}));
        }
    }
}

TEST(ModbusMasterFrames, WriteEchoesNeedAllSixBytes)
{
    // Exception replies have three bytes yet must give their own text, so the six-byte minimum
    // cannot be applied before the exception bit is looked at: 1, 0x85, 3 gives 932, while 1,
    // 0x05, 0x04 gives 1104.
    struct Case {
        const char* name;
        bool coil;
        Bytes reply;
        bool accepted;
        std::uint32_t text;
    } cases[] = {
        {"function 16 echo", false, {1, 0x10, 0x04, 0x1A, 0, 3}, true, 0},
        {"function 16 echo cut short", false, {1, 0x10, 0x04, 0x1A, 0}, false, 1104},
        {"function 16 other start", false, {1, 0x10, 0x04, 0x1B, 0, 3}, false, 0},
        {"function 16 other count", false, {1, 0x10, 0x04, 0x1A, 0, 2}, false, 0},
        {"function 16 exception", false, {1, 0x90, 2}, false, 931},
        {"function 5 echo", true, {1, 0x05, 0x04, 0x1A, 0x01, 0x00}, true, 0},
        {"function 5 echo cut short", true, {1, 0x05, 0x04, 0x1A, 0x01}, false, 1104},
        {"function 5 three bytes", true, {1, 0x05, 0x04}, false, 1104},
        {"function 5 exception", true, {1, 0x85, 3}, false, 932},
        {"function 5 other register", true, {1, 0x05, 0x04, 0x1B, 0x01, 0x00}, false, 0},
        {"function 5 other unit", true, {9, 0x05, 0x04, 0x1A, 0x01, 0x00}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModbusReplyFault fault;
        std::uint16_t echoed = 0x5555;
        // Start 1050 is 0x041A, the address bytes in the accepted rows. The count of 3 matters to
        // function 16 alone.
        bool ok = c.coil ? ModbusParseWriteCoilReply(c.reply, 1, 1050, echoed, fault)
                         : ModbusParseWriteRegistersReply(c.reply, 1, 1050, 3, fault);
        EXPECT_EQ(ok, c.accepted);
        EXPECT_EQ(fault.text, c.text);
        if (c.coil) {
            // The echo is read high byte first, so 01 00 comes back as 0x0100, although the
            // request builder sends those bytes for the value 1. A caller comparing the two has to
            // allow for the swap.
            EXPECT_EQ(echoed, c.accepted ? 0x0100 : 0x5555);
        }
    }
}
