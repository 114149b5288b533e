/*
 * Checks the peak table's file format from both sides: the order of its records, the lengths that
 * load, the name found for a channel and time, and the writer. Test images come from BuildPeakFile
 * and are put on a temporary device. Load and WritePeakFile take the device path, while dev.Map
 * gives the host path of the same file for the direct reads and writes. The writer's output is
 * compared with such an image byte for byte before it is read back.
 */
#include "results/PeakTable.h"

#include "tests/results/ChromFixtures.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The tests share this one path, so within a test each file put here replaces the one before it.
constexpr const char* PATH = "\\SDCard\\Data\\Chrom\\20240131\\00_240131120000.pks";

std::u16string Name(const PeakTable& t, int peak, int channel)
{
    return std::u16string(t.At(peak, channel).Name());
}

} // namespace

TEST(PeakTable, RecordsAreChannelMajorInTheFile)
{
    TempDevice dev;
    // File record 31 (1-based) is the first record of channel 2.
    auto bytes = BuildPeakFile({});
    // With 30 peaks per channel, index 30 is peak 0 of channel 1, both counted from zero.
    std::size_t record31 = PeakTable::HEAD_SIZE + 30 * PeakRecord::SIZE;
    // The float is little-endian: 00 00 80 3F is 0x3F800000, which is 1.0f.
    bytes[record31 + 0] = 0x00; // start 1.0f
    bytes[record31 + 1] = 0x00;
    bytes[record31 + 2] = 0x80;
    bytes[record31 + 3] = 0x3F;
    // The name starts at byte 12 of the record with two bytes per unit, low byte first, so bytes
    // 13 and 15 stay zero.
    bytes[record31 + 12] = 'N';
    bytes[record31 + 14] = '2';
    ASSERT_TRUE(PutRunFile(dev.Map(PATH), bytes));
    PeakTable table;
    ASSERT_TRUE(table.Load(PATH)) << table.LastError();
    EXPECT_EQ(table.At(0, 1).start, 1.0f);
    EXPECT_EQ(Name(table, 0, 1), u"N2");
    EXPECT_EQ(Name(table, 1, 0), u"");
    // Were the file ordered by peak with three channels each, index 30 would land here, at peak 10
    // of channel 0.
    EXPECT_EQ(Name(table, 10, 0), u"");
}

TEST(PeakTable, LengthDecidesAndTheTableIsEmptiedBeforeEveryRead)
{
    TempDevice dev;
    auto full = BuildPeakFile({{0, 0, 1.0f, 2.0f, u"Methan"}, {29, 2, 5.0f, 6.0f, u"CO2"}});
    auto otherHead = full;
    // Overwrites the whole header and leaves the records alone, so the load must succeed with the
    // same names.
    for (std::size_t i = 0; i < PeakTable::HEAD_SIZE; ++i)
        otherHead[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    auto longer = full;
    longer.resize(full.size() + 100, 0xEE);
    auto shorter = full;
    shorter.pop_back();
    // The bytes go to PATH in each row, while path is what Load is given. The last two rows
    // therefore fail because of the path alone, with a complete file lying at PATH.
    struct Case {
        const char* name;
        const char* path;
        std::vector<std::uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"4800 bytes", PATH, full, true},
        {"any identification, version and counts", PATH, otherHead, true},
        {"trailing bytes ignored", PATH, longer, true},
        {"4799 bytes", PATH, shorter, false},
        {"empty file", PATH, {}, false},
        {"missing file", "\\SDCard\\Data\\Chrom\\20240131\\nothing.pks", full, false},
        {"empty path", "", full, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeakTable table;
        // The names of an earlier run are in the table before each read.
        ASSERT_TRUE(PutRunFile(dev.Map(PATH), BuildPeakFile({{3, 1, 0.0f, 100.0f, u"Alt"},
                                                             {0, 0, 0.0f, 1.0f, u"Alt0"}})));
        ASSERT_TRUE(table.Load(PATH));
        ASSERT_TRUE(PutRunFile(dev.Map(PATH), c.bytes));
        EXPECT_EQ(table.Load(c.path), c.ok) << table.LastError();
        // No row's file has a name at this place, so "Alt" must be gone whether the second load
        // succeeds or fails.
        EXPECT_EQ(Name(table, 3, 1), u"");
        // A file one byte short yields no partial table: even the first record reads back empty.
        EXPECT_EQ(Name(table, 0, 0), c.ok ? u"Methan" : u"");
        EXPECT_EQ(Name(table, 29, 2), c.ok ? u"CO2" : u"");
        EXPECT_EQ(table.At(29, 2).end, c.ok ? 6.0f : 0.0f);
    }
}

TEST(PeakTable, NameLookupTakesTheLastRecordContainingTheTime)
{
    PeakTable empty;
    TempDevice dev;
    ASSERT_TRUE(
        PutRunFile(dev.Map(PATH),
                   BuildPeakFile({
                       {0, 0, 10.0f, 20.0f, u"Erster"},
                       {1, 0, 15.0f, 25.0f, u"Zweiter"},
                       {2, 0, 30.0f, 30.0f, u"Punkt"},                    // start == end: never
                       {3, 0, 50.0f, 40.0f, u"Verkehrt"},                 // start > end: never
                       {4, 0, 60.0f, 70.0f, u"ABCDEFGHIJKLMNOPQRSTUVWX"}, // cut to 20 units
                       {5, 0, 80.0f, 90.0f, std::u16string_view(u"Ab\0Cd", 5)}, // ends at the zero
                       {0, 1, 10.0f, 20.0f, u"Kanal2"},
                   })));
    PeakTable table;
    ASSERT_TRUE(table.Load(PATH));
    // Both ends of a range count: 10.0 finds "Erster" and 25.0 still finds "Zweiter". From 15.0 to
    // 20.0 both contain the time and the later record wins. 45.0 lies between the swapped ends of
    // "Verkehrt" and finds nothing. Channels 3 and -1 do not exist and give an empty name.
    struct Case {
        int channel;
        double t;
        std::u16string name;
    } cases[] = {
        {0, 9.99, u""},        {0, 10.0, u"Erster"},
        {0, 14.99, u"Erster"}, {0, 15.0, u"Zweiter"},
        {0, 20.0, u"Zweiter"}, {0, 25.0, u"Zweiter"},
        {0, 25.01, u""},       {0, 30.0, u""},
        {0, 45.0, u""},        {0, 65.0, u"ABCDEFGHIJKLMNOPQRST"},
        {0, 85.0, u"Ab"},      {1, 15.0, u"Kanal2"},
        {2, 15.0, u""},        {3, 15.0, u""},
        {-1, 15.0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " t " << c.t);
        EXPECT_EQ(std::u16string(table.NameAt(c.channel, c.t)), c.name);
        EXPECT_EQ(std::u16string(empty.NameAt(c.channel, c.t)), u"");
    }
}

TEST(PeakTable, WrittenFileReadsBackAndHasTheReadersLayout)
{
    TempDevice dev;
    // WritePeakFile does not create a missing folder but fails, so the run's folder has to exist
    // first.
    std::filesystem::create_directories(dev.Map(PATH).parent_path());
    const std::vector<PeakSpec> specs = {
        {0, 0, 1.0f, 2.0f, u"Methan"},
        {0, 1, 3.5f, 4.25f, u"N2"},
        {29, 2, 5.0f, 6.0f, u"Twenty-units-name-xy"}, // all 20 units, no terminator
        {12, 1, -1.5f, 100.0f, u"x"},
    };
    PeakTable written;
    for (const auto& s : specs) {
        PeakRecord r;
        r.start = s.start;
        r.end = s.end;
        // Must equal the retention in BuildPeakFile's image of the same spec, or the byte
        // comparison below fails; 1.0 and 2.0 give 1.5.
        r.retention = (s.start + s.end) / 2;
        for (std::size_t i = 0; i < s.name.size() && i < r.name.size(); ++i)
            r.name[i] = s.name[i];
        written.Set(s.peak, s.channel, r);
    }
    std::string error;
    ASSERT_TRUE(WritePeakFile(PATH, written, error)) << error;

    std::vector<std::uint8_t> onDisk;
    ASSERT_TRUE(ReadWholeFile(dev.Map(PATH), onDisk));
    // Reading back alone would miss an error that writer and reader share, such as swapped fields;
    // the separately built image shows it.
    EXPECT_EQ(onDisk, BuildPeakFile(specs));

    PeakTable read;
    ASSERT_TRUE(read.Load(PATH)) << read.LastError();
    // Goes through all places, so those never set must also come back with their default values.
    for (int p = 0; p < PeakTable::PEAKS; ++p) {
        for (int c = 0; c < PeakTable::CHANNELS; ++c) {
            SCOPED_TRACE(testing::Message() << "peak " << p << " channel " << c);
            const PeakRecord& a = written.At(p, c);
            const PeakRecord& b = read.At(p, c);
            EXPECT_EQ(a.start, b.start);
            EXPECT_EQ(a.end, b.end);
            EXPECT_EQ(a.retention, b.retention);
            EXPECT_EQ(a.name, b.name);
        }
    }
    EXPECT_EQ(Name(read, 29, 2), u"Twenty-units-name-xy");
}

TEST(PeakTable, WriteRefusesBadPathsAndReplacesAWholeFile)
{
    TempDevice dev;
    std::filesystem::create_directories(dev.Map(PATH).parent_path());
    PeakTable first;
    PeakRecord r;
    r.start = 1.0f;
    r.end = 2.0f;
    r.name[0] = u'A';
    first.Set(0, 0, r);
    std::string error;
    ASSERT_TRUE(WritePeakFile(PATH, first, error)) << error;
    // A second run's file replaces the first one completely.
    ASSERT_TRUE(WritePeakFile(PATH, PeakTable{}, error)) << error;
    PeakTable read;
    ASSERT_TRUE(read.Load(PATH));
    // The second table was empty, so a name left here would come from the first file.
    EXPECT_EQ(Name(read, 0, 0), u"");

    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"empty path", ""},
        {"folder missing", "\\SDCard\\Data\\Chrom\\19990101\\00_990101000000.pks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that a message left by the previous case cannot satisfy the search below.
        error.clear();
        EXPECT_FALSE(WritePeakFile(c.path, first, error));
        EXPECT_NE(error.find("write peak file"), std::string::npos) << error;
    }
}
