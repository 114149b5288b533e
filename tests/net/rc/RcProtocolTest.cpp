#include "net/rc/RcProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::array<std::uint8_t, 16> Counting()
{
    std::array<std::uint8_t, 16> c{};
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<std::uint8_t>(i);
    return c;
}

std::vector<RcInput> ReadAll(const std::vector<std::uint8_t>& bytes, std::size_t piece)
{
    RcInputReader reader;
    std::vector<RcInput> out;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        reader.Feed(
            std::span<const std::uint8_t>(bytes).subspan(at, std::min(piece, bytes.size() - at)),
            [&](const RcInput& in) { out.push_back(in); });
    return out;
}

} // namespace

TEST(RcProtocol, ResponseToTheChallengeIsKeyedWithTheFirstEightPasswordBytes)
{
    struct Case {
        const char* password;
        std::array<std::uint8_t, 16> response;
    };
    const std::array<std::uint8_t, 16> pw = {0xb8, 0x66, 0x92, 0x41, 0x25, 0xc8, 0xee, 0xbb,
                                             0x9d, 0xeb, 0xc1, 0xdb, 0x61, 0xc5, 0x38, 0xe2};
    const Case cases[] = {
        {"password", pw},
        {"passwordXY", pw},
        // A short password is padded with zero bytes.
        {"abc",
         {0x9c, 0x22, 0xb4, 0xf2, 0x08, 0x8c, 0x34, 0x65, 0xa1, 0x56, 0x2c, 0x4b, 0x9d, 0x6e, 0xdb,
          0x04}},
    };
    const auto challenge = Counting();
    for (const Case& c : cases) {
        const auto response = RcEncryptChallenge(challenge, c.password);
        EXPECT_EQ(response, c.response) << c.password;
    }
    // The byte the server sends back after a right response.
    EXPECT_EQ(RcEncryptChallenge(challenge, "password")[2], 0x92);
}

TEST(RcProtocol, MessagesAreTakenWholeWhateverPiecesTheyArriveIn)
{
    const std::vector<std::uint8_t> bytes = {
        5, 0x01, 0x01, 0x40, 0x00, 0x78, // pointer: left, (320, 120)
        9,                               // unknown type: consumed alone
        4, 0x00, 0x0D, 0x00,             // key Enter pressed
        4, 0x01, 0x41, 0x12,             // key 'A' released (high byte ignored)
        5, 0x00, 0x00, 0x00,             // a pointer message still incomplete
    };
    for (std::size_t piece : {1u, 2u, 3u, 5u, 64u}) {
        const auto inputs = ReadAll(bytes, piece);
        ASSERT_EQ(inputs.size(), 3u) << "pieces of " << piece;
        EXPECT_EQ(inputs[0].kind, RcInput::Kind::Pointer);
        EXPECT_EQ(inputs[0].buttons, 1);
        EXPECT_EQ(inputs[0].x, 320);
        EXPECT_EQ(inputs[0].y, 120);
        EXPECT_EQ(inputs[1].kind, RcInput::Kind::Key);
        EXPECT_TRUE(inputs[1].keyDown);
        EXPECT_EQ(inputs[1].virtualKey, 0x0D);
        EXPECT_FALSE(inputs[2].keyDown);
        EXPECT_EQ(inputs[2].virtualKey, 0x41);
    }
    RcInputReader reader;
    reader.Feed(std::span<const std::uint8_t>(bytes), [](const RcInput&) {});
    EXPECT_TRUE(reader.InMessage());
}

TEST(RcProtocol, AbsolutePointerScaleGivesEveryPixelBack)
{
    for (int size : {240, 640, 800}) {
        for (int pixel = 0; pixel < size; ++pixel)
            ASSERT_EQ(RcAbsoluteToPixel(RcPixelToAbsolute(pixel, size), size), pixel)
                << pixel << " of " << size;
        // Off the screen: the last pixel.
        EXPECT_EQ(RcAbsoluteToPixel(RcPixelToAbsolute(size + 100, size), size), size - 1);
        EXPECT_EQ(RcAbsoluteToPixel(RcPixelToAbsolute(65535, size), size), size - 1);
    }
}
