/*
 * Checks the byte layout of the archive header, the analysis record and the calibration record in
 * both directions. A value filled in code is encoded and compared with a prebuilt image, then that
 * image is decoded and compared with the same value. An offset error that writer and reader share
 * would survive a plain round trip, but not the comparison with the image.
 */
#include "results/ArchiveRecords.h"

#include "tests/results/LayoutImages.h"

#include <gtest/gtest.h>

namespace {

// The values make_layouts.py gives every field.

// The nine main values of both record types: first, first + 1, ...
template <typename T> void NumberMainValues(T& r, float first)
{
    for (float* v : {&r.Ho, &r.Wo, &r.Rhon, &r.DV, &r.Hu, &r.Wu, &r.Zn, &r.Mz, &r.UnNormSum})
        *v = first++;
}

ArchiveHeader PinnedHeader()
{
    return {0, 8760, 5, 4, 336};
}

ArchiveRecord PinnedRecord()
{
    ArchiveRecord r;
    // The eight bytes all differ, so a wrong byte order or a shifted field changes the result.
    r.time = 0x1122334455667788;
    r.countges = 0x0A0B0C0D;
    r.countok = 0x1A1B1C1D;
    r.stream = 7;
    NumberMainValues(r, 1.5f);
    for (int i = 0; i < 20; ++i) {
        r.Conc[i] = 100.25f + i;
        r.User[i] = 200.75f + i;
        r.UserReg[i] = static_cast<std::uint16_t>(0x0300 + i);
        r.UserCount[i] = 0x40000u + i;
    }
    return r;
}

CalExtRecord PinnedCalRecord()
{
    CalExtRecord c;
    c.time = 0x2122232425262728;
    NumberMainValues(c, 11.5f);
    for (int i = 0; i < 20; ++i) {
        c.Conc[i] = 100.25f + i;
        c.Area[i] = 1000.5f + i;
        c.RT[i] = 20.125f + i;
        c.RTZ[i] = 30.375f + i;
        // Steps of 1/16 are exact in a float: RF runs from 0.5 to 1.6875 and RFZ from 2.0 to
        // 3.1875.
        c.RF[i] = 0.5f + i / 16.0f;
        c.RFZ[i] = 2.0f + i / 16.0f;
        c.StartTime[i] = 40.25f + i;
        c.EndTime[i] = 60.75f + i;
    }
    c.CalSumArea = -123456789;
    c.CalSumDeviation = -2.25f;
    return c;
}

// The writer gives exactly the image, and the reader takes every field back from it.
template <typename T> void ExpectPinned(const T& value, const char* image)
{
    SCOPED_TRACE(image);
    const std::vector<std::uint8_t> bytes = LayoutImage(image);
    ByteWriter out;
    value.Encode(out);
    EXPECT_EQ(out.Bytes(), bytes);
    ByteReader in(bytes);
    T back;
    back.Decode(in);
    // AtEnd also catches a reader that stops short of the image's last byte.
    EXPECT_TRUE(in.Ok() && in.AtEnd());
    EXPECT_EQ(back, value);
}

TEST(ArchiveRecordLayouts, WritersAndReadersMatchImagesBuiltAtTheFormatsOffsets)
{
    ExpectPinned(PinnedHeader(), "archive-header");
    ExpectPinned(PinnedRecord(), "archive-record");
    ExpectPinned(PinnedCalRecord(), "cal-record");
}

} // namespace
