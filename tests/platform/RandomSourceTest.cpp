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
