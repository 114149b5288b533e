#include "sim/ioboard/LineFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

} // namespace

TEST(LineFraming, Crc16MatchesTheModbusCheckValueAndTakesAStartValue)
{
    EXPECT_EQ(BoardCrc16(Bytes("123456789"), 0xFFFF), 0x4B37);
    // Another start value changes the result; an empty range gives the start value back.
    EXPECT_NE(BoardCrc16(Bytes("123456789"), 1), 0x4B37);
    EXPECT_EQ(BoardCrc16({}, 1), 1);
}

TEST(LineFraming, RtuFramesCarryTheCrcLowByteFirstAndAreChecked)
{
    const std::vector<std::uint8_t> bare = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02};
    const std::vector<std::uint8_t> frame = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
    EXPECT_EQ(RtuEncode(bare), frame);
    std::string error;
    auto decoded = RtuDecode(frame, error);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bare);

    auto damaged = frame;
    damaged[3] ^= 0x10;
    EXPECT_FALSE(RtuDecode(damaged, error));
    EXPECT_NE(error.find("CRC mismatch: received 0x0BC4"), std::string::npos) << error;
    EXPECT_FALSE(RtuDecode(std::vector<std::uint8_t>{0x01, 0x03}, error));
}

TEST(LineFraming, AsciiFramesRoundTripAndBadOnesAreDropped)
{
    const std::vector<std::uint8_t> bare = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02};
    EXPECT_EQ(AsciiEncode(bare), Bytes(":010300000002FA\r\n"));

    struct Case {
        const char* stream;
        bool frame;
    };
    const Case cases[] = {
        {":010300000002FA\r\n", true},
        {":010300000002fa\r\n", true},        // lower-case digits are taken
        {"xx:0103:010300000002FA\r\n", true}, // a ':' restarts a frame under way
        {":010300000002FB\r\n", false},       // LRC wrong
        {":01030000000G02FA\r\n", false},     // not a digit
        {":010300000002F\r\n", false},        // odd number of digits
        {"010300000002FA\r\n", false},        // no start
    };
    for (const auto& c : cases) {
        AsciiDecoder decoder;
        std::vector<std::vector<std::uint8_t>> frames;
        for (char ch : std::string(c.stream)) {
            std::string error;
            if (auto f = decoder.Push(static_cast<std::uint8_t>(ch), error))
                frames.push_back(*f);
        }
        if (c.frame) {
            ASSERT_EQ(frames.size(), 1u) << c.stream;
            EXPECT_EQ(frames[0], bare) << c.stream;
        } else {
            EXPECT_TRUE(frames.empty()) << c.stream;
        }
    }
}

TEST(LineFraming, SilenceGapIsThreeAndAHalfCharactersAtLeastTwoMilliseconds)
{
    struct Case {
        int baud, format, gapMs;
    };
    const Case cases[] = {
        {0, 0, 117}, // 300 baud 8N1: 10 bits a character
        {0, 7, 140}, // 300 baud 8E2: 12 bits
        {0, 3, 105}, // 300 baud 7N1: 9 bits
        {5, 0, 4},   // 9600 baud: 3.65 ms, rounded up
        {9, 0, 2},   // 115200 baud: the floor
    };
    for (const auto& c : cases)
        EXPECT_EQ(SilenceGapMs(c.baud, c.format), c.gapMs) << c.baud << " " << c.format;
}
