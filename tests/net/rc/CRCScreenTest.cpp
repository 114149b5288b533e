#include "net/rc/CRCScreen.h"

#include "tests/net/rc/FakeScreenAccess.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The screen sender's messages of one cycle.
struct Cycle {
    std::vector<Bytes> messages;
    bool operator()(std::span<const std::uint8_t> bytes)
    {
        messages.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
};

std::vector<Bytes> SendChanges(CRCScreen& screen, const ScreenImage& image)
{
    Cycle cycle;
    EXPECT_TRUE(screen.SendChanges(image, std::ref(cycle)));
    return cycle.messages;
}

void Fill(ScreenImage& image, int x, int y, int w, int h, std::uint16_t colour)
{
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col)
            image.pixels[static_cast<std::size_t>(row) * image.width + col] = colour;
}

std::uint16_t U16Be(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

} // namespace

TEST(CRCScreen, FirstCycleSendsEveryTileWholeThenOnlyChangedBands)
{
    FakeScreenAccess fake(640, 240);
    CRCScreen screen(fake);
    ASSERT_EQ(screen.TilesX(), 10);
    ASSERT_EQ(screen.TilesY(), 10);
    screen.ResetTiles();
    ScreenImage image = fake.Image();

    // One colour everywhere: 100 RRE rectangles without sub-rectangles, 22 bytes each, then 0x01.
    auto first = SendChanges(screen, image);
    ASSERT_EQ(first.size(), 101u);
    for (std::size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(first[i].size(), 22u);
        EXPECT_EQ(U16Be(first[i], 4), (i % 10) * 64);
        EXPECT_EQ(U16Be(first[i], 6), (i / 10) * 24);
        EXPECT_EQ(U16Be(first[i], 8), 64);
        EXPECT_EQ(U16Be(first[i], 10), 24);
    }
    EXPECT_EQ(first[100], Bytes{0x01});

    // Unchanged: nothing at all, not even 0x01.
    EXPECT_TRUE(SendChanges(screen, image).empty());

    // A 2 x 2 block at (10, 5) of tile (0, 0): its rows 5..6 as one RRE rectangle with one
    // sub-rectangle.
    Fill(image, 10, 5, 2, 2, 0xF800);
    auto block = SendChanges(screen, image);
    const std::vector<Bytes> expected = {{0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05,
                                          0x00, 0x40, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02,
                                          0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF8,
                                          0x00, 0x0A, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02},
                                         {0x01}};
    EXPECT_EQ(block, expected);

    // Rows 5..7 of tile (3, 4): height 3 at y = 4 x 24 + 5.
    Fill(image, 3 * 64 + 20, 4 * 24 + 5, 1, 3, 0x07E0);
    auto band = SendChanges(screen, image);
    ASSERT_EQ(band.size(), 2u);
    EXPECT_EQ(U16Be(band[0], 4), 3 * 64);
    EXPECT_EQ(U16Be(band[0], 6), 4 * 24 + 5);
    EXPECT_EQ(U16Be(band[0], 10), 3);

    // After ResetTiles (a new connection) everything goes out again.
    screen.ResetTiles();
    EXPECT_EQ(SendChanges(screen, image).size(), 101u);
}

TEST(CRCScreen, NoiseFallsBackToRawAndAFailedSendEndsTheCycle)
{
    FakeScreenAccess fake(640, 240);
    CRCScreen screen(fake);
    screen.ResetTiles();
    ScreenImage image = fake.Image();
    std::mt19937 random(3);
    for (int row = 0; row < 24; ++row)
        for (int col = 64; col < 128; ++col)
            image.pixels[static_cast<std::size_t>(row) * 640 + col] =
                static_cast<std::uint16_t>(random());
    auto messages = SendChanges(screen, image);
    ASSERT_EQ(messages.size(), 101u);
    ASSERT_EQ(messages[1].size(), 3088u);
    EXPECT_EQ(messages[1][15], 0); // encoding 0, raw
    // The pixels as they are, little-endian.
    EXPECT_EQ(messages[1][16], image.pixels[64] & 0xFF);
    EXPECT_EQ(messages[1][17], image.pixels[64] >> 8);

    screen.ResetTiles();
    int calls = 0;
    EXPECT_FALSE(screen.SendChanges(image, [&](std::span<const std::uint8_t>) {
        ++calls;
        return false;
    }));
    EXPECT_EQ(calls, 1);
}

// The RRE encoder decoded again gives the band it was given, whichever candidate it chose; it
// gives up exactly where RRE would not be smaller than raw.
TEST(CRCScreen, RreDecodesToTheBandAndGivesUpWhenNotSmaller)
{
    struct Case {
        const char* name;
        std::vector<std::uint16_t> band; // 8 x 4
        int subRects;                    // -1: raw
    };
    auto band = [](std::initializer_list<const char*> rows) {
        std::vector<std::uint16_t> px;
        for (const char* r : rows)
            for (const char* c = r; *c; ++c)
                px.push_back(static_cast<std::uint16_t>(*c == '.' ? 0 : *c));
        return px;
    };
    const Case cases[] = {
        {"one colour", band({"........", "........", "........", "........"}), 0},
        {"block", band({"........", "..aa....", "..aa....", "........"}), 1},
        // A wide first row over a narrow column: A (3 x 1) ties with B (1 x 3), and B wins.
        {"T", band({".aaa....", ".a......", ".a......", "........"}), 2},
        // A (4 x 2) ties with B (2 x 4): B, then the rest of the top rows.
        {"steps", band({"aaaa....", "aaaa....", "aa......", "aa......"}), 2},
        {"checker", band({"abababab", "babababa", "abababab", "babababa"}), -1},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> work = c.band;
        std::vector<std::uint8_t> out(12 + 8 * 4 * 2 + 64);
        const int length = CRCScreen::EncodeRRE(work, out.data(), {0, 0, 8, 4});
        if (c.subRects < 0) {
            EXPECT_EQ(length, -1) << c.name;
            continue;
        }
        ASSERT_EQ(length, 18 + 10 * c.subRects) << c.name;
        const std::uint32_t count =
            static_cast<std::uint32_t>(out[12] << 24 | out[13] << 16 | out[14] << 8 | out[15]);
        ASSERT_EQ(count, static_cast<std::uint32_t>(c.subRects)) << c.name;
        std::vector<std::uint16_t> decoded(32, static_cast<std::uint16_t>(out[16] | out[17] << 8));
        for (std::uint32_t s = 0; s < count; ++s) {
            const std::uint8_t* r = out.data() + 18 + 10 * s;
            const auto colour = static_cast<std::uint16_t>(r[0] | r[1] << 8);
            const int x = r[2] << 8 | r[3], y = r[4] << 8 | r[5];
            const int w = r[6] << 8 | r[7], h = r[8] << 8 | r[9];
            for (int row = y; row < y + h; ++row)
                for (int col = x; col < x + w; ++col)
                    decoded[static_cast<std::size_t>(row) * 8 + col] = colour;
        }
        EXPECT_EQ(decoded, c.band) << c.name;
    }
}

TEST(CRCScreen, CursorIsDrawnAtThePointerAndMovingItMarksBothPlaces)
{
    FakeScreenAccess fake(640, 240);
    CursorImage arrow;
    arrow.width = 2;
    arrow.height = 2;
    arrow.hotX = 1;
    arrow.hotY = 1;
    // Opaque white, transparent, transparent, opaque black.
    arrow.pixels = {0xFFFFFFFF, 0x00000000, 0x00000000, 0xFF000000};
    fake.SetCursor(arrow);
    CRCScreen screen(fake);
    screen.UpdateCursor();
    fake.Fill(0, 0, 640, 240, 0x1234);

    ScreenImage image = fake.Image();
    screen.Cursor().Draw(image);
    EXPECT_EQ(image.pixels, fake.Image().pixels) << "no pointer position yet: nothing drawn";

    screen.Cursor().SetPosition(100, 50);
    screen.Cursor().Draw(image);
    EXPECT_EQ(image.pixels[49 * 640 + 99], 0xFFFF);
    EXPECT_EQ(image.pixels[49 * 640 + 100], 0x1234);
    EXPECT_EQ(image.pixels[50 * 640 + 100], 0x0000);

    screen.ResetTiles();
    (void)SendChanges(screen, image);
    screen.Cursor().SetPosition(300, 200);
    image = fake.Image();
    screen.Cursor().Draw(image);
    auto moved = SendChanges(screen, image);
    ASSERT_EQ(moved.size(), 3u); // the old tile (1, 2), the new one (4, 8), then 0x01
    EXPECT_EQ(U16Be(moved[0], 4), 64);
    EXPECT_EQ(U16Be(moved[1], 4), 256);
    EXPECT_EQ(U16Be(moved[1], 6), 8 * 24 + 7);
}
