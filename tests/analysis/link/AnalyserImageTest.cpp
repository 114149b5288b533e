#include "analysis/link/AnalyserImage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace {

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4); // the test host is little-endian like the file
    return v;
}

// Every field lands at its fixed offset of the simulation file: a distinct value per field
// group, read back at the offset a reader of stored files expects.
TEST(AnalyserImage, FieldsSitAtTheirFileOffsets)
{
    AnalyserImage image;
    image.marker = AnalyserImage::SIMULATION_MARKER;
    image.instrumentState = 4;
    image.currentRunningTime = 17;
    image.ambientPressure = 1013.0;
    image.setColumnPressure[2] = 2.5;
    image.tempState[0] = 11;
    image.numberUnnamedPeak[2] = 7;
    image.namedPeak[1][0] = 1;
    image.peakArea[0][0] = 1.5f;
    image.peakRt[2][29] = 2.5f;
    image.peakName[0][0][0] = u'M';
    image.peakName[2][29][19] = u'z';
    image.peakStart[0][0] = 3.5f;
    image.peakEnd[2][29] = 4.5f;
    image.clock[0] = 2026;
    image.injection[5] = 59;
    image.noOfRuns = 1234;
    image.dataAvailable = 1;

    const auto bytes = image.ToBytes();
    ASSERT_EQ(bytes.size(), AnalyserImage::SIZE);
    struct Case {
        std::size_t offset;
        std::uint32_t value;
    };
    const auto f32 = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    const Case cases[] = {
        {0, 3},
        {4, 4},
        {20, 17},
        {184, 11},
        {244 + 8, 7},
        {256 + 4 * 30, 1},
        {616, f32(1.5f)},
        {976 + 4 * 89, f32(2.5f)},
        {1336, u'M'},
        {4936, f32(3.5f)},
        {5296 + 4 * 89, f32(4.5f)},
        {5656, 2026},
        {5680 + 20, 59},
        {5704, 1234},
        {5708, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U32At(bytes, c.offset), c.value) << "offset " << c.offset;
    // The last unit of the last name has no terminator after it: the next table follows.
    EXPECT_EQ(bytes[1336 + 40 * 89 + 38], u'z');
    EXPECT_EQ(bytes[1336 + 40 * 89 + 39], 0);
    double pressure = 0.0;
    std::memcpy(&pressure, bytes.data() + 32, 8);
    EXPECT_EQ(pressure, 1013.0);
    std::memcpy(&pressure, bytes.data() + 160 + 16, 8);
    EXPECT_EQ(pressure, 2.5);

    AnalyserImage back;
    ASSERT_TRUE(back.FromBytes(bytes));
    EXPECT_EQ(back.ToBytes(), bytes);
}

TEST(AnalyserImage, FromBytesRefusesAnyOtherLength)
{
    AnalyserImage image;
    image.noOfRuns = 5;
    const std::vector<std::uint8_t> shortFile(AnalyserImage::SIZE - 1, 0xFF);
    const std::vector<std::uint8_t> longFile(AnalyserImage::SIZE + 1, 0xFF);
    EXPECT_FALSE(image.FromBytes(shortFile));
    EXPECT_FALSE(image.FromBytes(longFile));
    EXPECT_EQ(image.noOfRuns, 5);
}

} // namespace
