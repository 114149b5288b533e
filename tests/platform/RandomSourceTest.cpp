#include "platform/RandomSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

TEST(RandomSource, TwoDrawsDifferAndALongDrawIsFilledWhole)
{
    std::array<std::uint8_t, 16> first{}, second{};
    std::string error;
    ASSERT_TRUE(FillRandom(first, &error)) << error;
    ASSERT_TRUE(FillRandom(second, &error)) << error;
    EXPECT_NE(first, second);

    // Beyond the 256 bytes one kernel call promises: the end is filled as well.
    std::vector<std::uint8_t> longDraw(4096, 0);
    ASSERT_TRUE(FillRandom(longDraw, &error)) << error;
    EXPECT_TRUE(std::any_of(longDraw.end() - 64, longDraw.end(), [](auto b) { return b != 0; }));
    EXPECT_TRUE(FillRandom({}, &error));
}

// Every byte of a draw of any length is drawn: over sixteen draws into zeroed buffers each byte
// is non-zero at least once (all zero by chance: 2^-128).
TEST(RandomSource, EveryByteOfADrawIsDrawn)
{
    for (std::size_t size : {1u, 2u, 16u, 257u, 4096u}) {
        SCOPED_TRACE(size);
        std::vector<bool> drawn(size, false);
        for (int draw = 0; draw < 16; ++draw) {
            std::vector<std::uint8_t> bytes(size, 0);
            std::string error;
            ASSERT_TRUE(FillRandom(bytes, &error)) << error;
            for (std::size_t i = 0; i < size; ++i)
                drawn[i] = drawn[i] || bytes[i] != 0;
        }
        const auto first = std::find(drawn.begin(), drawn.end(), false);
        EXPECT_TRUE(first == drawn.end()) << "byte " << (first - drawn.begin()) << " never drawn";
    }
}
