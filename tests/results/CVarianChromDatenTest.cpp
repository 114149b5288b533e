/*
 * Checks how a chromatogram file is loaded: which bytes are accepted, how samples are decoded, and
 * what remains after a failure. Each test builds file bytes in memory, stores them at the host
 * path that the temporary device maps PATH to, then loads them through the device path. The
 * expected length is a 432-byte head plus four bytes per counted sample. A failed load must leave
 * the object empty, even when an earlier load on it succeeded. The last test loads while a second
 * thread keeps replacing the file.
 */
#include "results/CVarianChromDaten.h"

#include "platform/files/File.h"
#include "tests/results/ChromFixtures.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* PATH = "\\SDCard\\Data\\Chrom\\20240131\\00_240131120000.dat";

// Consecutive values make a shifted or swapped sample visible: Ramp(3, 10) gives 10, 11, 12. With
// n = 0 the channel is empty.
std::vector<std::int32_t> Ramp(int n, std::int32_t start)
{
    std::vector<std::int32_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(start + i);
    return v;
}

} // namespace

TEST(CVarianChromDaten, ChecksIdentifierCountsAndExactLength)
{
    TempDevice dev;
    auto valid = BuildChromFile({Ramp(3, 10), Ramp(2, -5), Ramp(1, 1 << 30)});
    auto otherId = valid;
    // Changes only the lowest identifier byte, which is stored first; counts and length still
    // agree, so the identifier alone must cause the rejection.
    otherId[0] = 0x09;
    auto idOnlyFirstFour = BuildChromFile({Ramp(3, 10), Ramp(2, -5), Ramp(1, 1 << 30)}, 0xFF);
    auto longer = valid;
    longer.push_back(0);
    auto shorter = valid;
    shorter.pop_back();
    // The fourth count belongs to slot 3, which the file has no channel for, so it stays 0. An
    // empty initializer sets all four to 0, as a failed load must report. For 40001 the length
    // does match the count, so only the limit can reject it.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool ok;
        std::array<std::int32_t, 4> counts;
    } cases[] = {
        {"three channels", valid, true, {3, 2, 1, 0}},
        {"08 00 FF 7F with any bytes 4..7", idOnlyFirstFour, true, {3, 2, 1, 0}},
        {"other identifier", otherId, false, {}},
        {"one byte more", longer, false, {}},
        {"one byte less", shorter, false, {}},
        {"count 40000", BuildChromHead({0, 40000, 0}, 4 * 40000), true, {0, 40000, 0, 0}},
        {"count 40001", BuildChromHead({40001, 0, 0}, 4 * 40001), false, {}},
        {"count -1", BuildChromHead({0, 0, -1}, 0), false, {}},
        // -1 + 1 would make the sum agree with the length if the count were not checked alone.
        {"negative count balanced", BuildChromHead({-1, 1, 0}, 0), false, {}},
        {"all counts 0", BuildChromHead({0, 0, 0}, 0), true, {0, 0, 0, 0}},
        {"largest file",
         BuildChromHead({40000, 40000, 40000}, 480000),
         true,
         {40000, 40000, 40000, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CVarianChromDaten data;
        // A successful load first, so that a failure must also drop what was there.
        ASSERT_TRUE(PutRunFile(dev.Map(PATH), valid));
        ASSERT_TRUE(data.Load(PATH));
        ASSERT_TRUE(PutRunFile(dev.Map(PATH), c.bytes));
        EXPECT_EQ(data.Load(PATH), c.ok) << data.LastError();
        EXPECT_EQ(data.Loaded(), c.ok);
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(data.PointCount(s), c.counts[s]) << "slot " << s;
            EXPECT_EQ(data.Samples(s).size(), static_cast<std::size_t>(c.counts[s]));
        }
        // The error text must name the file that failed.
        if (!c.ok) {
            EXPECT_NE(data.LastError().find("00_240131120000.dat"), std::string::npos);
        }
    }
}

TEST(CVarianChromDaten, SamplesAreSignedLittleEndianChannelAfterChannel)
{
    TempDevice dev;
    // The smallest int32 is written as a subtraction because 2147483648 does not fit an int
    // literal. 0x01020304 has four different bytes, so a wrong byte order shows. The empty middle
    // channel checks that the third one's samples follow the first one's directly.
    ASSERT_TRUE(PutRunFile(
        dev.Map(PATH), BuildChromFile({{{-2147483647 - 1, 0x01020304}, {}, {2147483647, -1, 5}}})));
    CVarianChromDaten data;
    ASSERT_TRUE(data.Load(PATH)) << data.LastError();
    EXPECT_EQ(std::vector<std::int32_t>(data.Samples(0).begin(), data.Samples(0).end()),
              (std::vector<std::int32_t>{-2147483647 - 1, 0x01020304}));
    EXPECT_TRUE(data.Samples(1).empty());
    EXPECT_EQ(std::vector<std::int32_t>(data.Samples(2).begin(), data.Samples(2).end()),
              (std::vector<std::int32_t>{2147483647, -1, 5}));
    EXPECT_TRUE(data.Samples(3).empty());
    // Slots outside 0 to 3, here 4 and -1, must read as empty.
    EXPECT_TRUE(data.Samples(4).empty());
    EXPECT_EQ(data.PointCount(-1), 0);
}

TEST(CVarianChromDaten, EveryWrongLengthFailsCleanly)
{
    TempDevice dev;
    auto valid = BuildChromFile({Ramp(3, 1), Ramp(2, 2), Ramp(1, 3)});
    CVarianChromDaten data;
    // The valid file has 432 + 6 * 4 = 456 bytes, so lengths 0 to 464 are tried except 456. This
    // covers cuts inside the head, inside a sample and between samples, and up to two whole extra
    // samples.
    for (std::size_t len = 0; len <= valid.size() + 8; ++len) {
        if (len == valid.size())
            continue;
        SCOPED_TRACE(len);
        auto bytes = valid;
        bytes.resize(len, 0);
        ASSERT_TRUE(PutRunFile(dev.Map(PATH), bytes));
        EXPECT_FALSE(data.Load(PATH));
        EXPECT_FALSE(data.Loaded());
        EXPECT_TRUE(data.Samples(0).empty());
    }
}

TEST(CVarianChromDaten, PathsThatReachNoFileFail)
{
    TempDevice dev;
    ASSERT_TRUE(PutRunFile(dev.Map(PATH), BuildChromFile({Ramp(3, 1), {}, {}})));
    // In turn: an empty path, a missing file, a path climbing above the card, and a folder instead
    // of a file.
    const char* paths[] = {"", "\\SDCard\\Data\\Chrom\\20240131\\missing.dat",
                           "\\SDCard\\..\\..\\etc\\passwd", "\\SDCard\\Data\\Chrom\\20240131"};
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        CVarianChromDaten data;
        ASSERT_TRUE(data.Load(PATH));
        EXPECT_FALSE(data.Load(p));
        EXPECT_FALSE(data.Loaded());
        EXPECT_EQ(data.PointCount(0), 0);
    }
    // The device path is matched without regard to letter case.
    CVarianChromDaten data;
    EXPECT_TRUE(data.Load("\\SDCARD\\DATA\\CHROM\\20240131\\00_240131120000.DAT"));
}

// The run processing replaces a file by writing a temporary one and renaming it: a reader at any
// moment sees the old or the new file whole, never a failure or a mix.
TEST(CVarianChromDaten, FileReplacedByRenameIsReadOldOrNew)
{
    TempDevice dev;
    auto a = BuildChromFile({std::vector<std::int32_t>(1000, 1), {}, {}});
    auto b =
        BuildChromFile({std::vector<std::int32_t>(3000, 2), std::vector<std::int32_t>(5, 2), {}});
    ASSERT_TRUE(PutRunFile(dev.Map(PATH), a));
    auto host = dev.Map(PATH);
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            // File a is already in place, so the even first round writes b and changes the content
            // at once.
            if (!WriteFileAtomic(host, i % 2 ? a : b))
                ADD_FAILURE() << "write";
            writes.fetch_add(1);
        }
    });
    CVarianChromDaten data;
    int seenA = 0;
    int seenB = 0;
    // Does at least 400 loads, then continues until 20 writes have finished so that reads and
    // replacements overlap; the 100000 limit ends the loop if the writer stalls.
    for (int i = 0; i < 400 || (writes.load() < 20 && i < 100000); ++i) {
        ASSERT_TRUE(data.Load(PATH)) << data.LastError();
        std::int32_t n0 = data.PointCount(0);
        // Checking both counts together catches a head mixed from two files; the sample values,
        // all 1 in a and all 2 in b, catch samples that come from the other file.
        ASSERT_TRUE((n0 == 1000 && data.PointCount(1) == 0) ||
                    (n0 == 3000 && data.PointCount(1) == 5));
        std::int32_t value = n0 == 1000 ? 1 : 2;
        for (int s = 0; s < 2; ++s)
            for (std::int32_t v : data.Samples(s))
                ASSERT_EQ(v, value);
        ++(n0 == 1000 ? seenA : seenB);
    }
    // The writer loops until it sees this flag, so it must be set before the join.
    stop = true;
    writer.join();
    EXPECT_GT(seenA + seenB, 0);
}
