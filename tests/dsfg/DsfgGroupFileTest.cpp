/*
 * Exercises a ring of fixed-size records kept in one file behind a header, by comparing raw bytes,
 * headers and decoded records. The fixture holds a temporary folder and the current group object,
 * and each set-up starts with a fresh object, so what is read back comes from the file. The tests
 * append records, plant hand-made headers or cut a write short, then run set-up again to see
 * whether the file was kept, replaced or completed. The header fills one 136-byte slot, so n
 * records take (n + 1) * 136 bytes.
 */
#include "dsfg/archive/DsfgGroupFile.h"

#include "platform/files/File.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// Fills the first and the last channel, both derived from the time, so a record read from the
// wrong slot or shifted by some bytes compares unequal.
DsfgArchiveRecord Rec(std::uint32_t time)
{
    DsfgArchiveRecord r;
    r.time = time;
    r.channels[0] = {'F', 0, std::bit_cast<std::uint32_t>(static_cast<float>(time))};
    r.channels[21] = {'U', 4, time * 3};
    return r;
}

// A failed read is reported by EXPECT and the test goes on, because ASSERT cannot be used in a
// function that returns a value.
std::vector<std::uint8_t> FileBytes(const std::filesystem::path& p)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(p, bytes));
    return bytes;
}

// Pads the encoded header with zeros to the given length, which is the exact image of an empty
// group; a shorter length cuts the image, as the "short" case needs.
std::vector<std::uint8_t> HeaderImage(const DsfgArchiveHeader& h, std::uint64_t length)
{
    ByteWriter w;
    h.Encode(w);
    std::vector<std::uint8_t> bytes = w.Take();
    bytes.resize(length, 0);
    return bytes;
}

class DsfgGroupFileTest : public ::testing::Test {
protected:
    std::filesystem::path Path() const { return dev.Root() / "AG01_S1.DAT"; }
    std::filesystem::path Bak() const { return Path().string() + ".bak"; }
    FixedFileOpen SetUpFile(std::uint32_t capacity)
    {
        // The assignment destroys the former object before Setup runs, so no header held in memory
        // can hide a wrong one in the file.
        file = std::make_unique<DsfgGroupFile>();
        return file->Setup(Path(), capacity, 0);
    }
    DsfgArchiveRecord ReadOrdinal(std::int64_t ordinal)
    {
        std::array<std::uint8_t, DSFG_RECORD_SIZE> bytes{};
        std::int64_t slot = file->Header().SlotOf(ordinal);
        EXPECT_GE(slot, 0) << ordinal;
        // SlotOf gives -1 for an ordinal the ring does not hold; cast to unsigned, that would
        // become a huge slot number.
        if (slot >= 0) {
            EXPECT_TRUE(file->ReadSlot(static_cast<std::uint32_t>(slot), bytes));
        }
        ByteReader in(bytes);
        DsfgArchiveRecord r;
        r.Decode(in);
        return r;
    }

    TempDevice dev;
    std::unique_ptr<DsfgGroupFile> file;
};

// Channel c starts at byte 4 + 6 * c with its type, its status byte and a four-byte value. Channel
// 21 thus starts at 130, and the 0x02 of its value 0x200 is byte 133. The header has five
// four-byte fields and zeros up to the record size: 20 + 116 = 136.
TEST(DsfgArchiveRecord, FieldsSitAtTheirOffsetsLittleEndian)
{
    DsfgArchiveRecord r;
    r.time = 0x01020304;
    r.channels[1] = {'L', 0x81, 0xA1B2C3D4};
    r.channels[21] = {'x', 7, 0x200};
    ByteWriter w;
    r.Encode(w);
    const std::vector<std::uint8_t>& b = w.Bytes();
    ASSERT_EQ(b.size(), DSFG_RECORD_SIZE);
    EXPECT_EQ(b[0], 0x04);
    EXPECT_EQ(b[3], 0x01);
    EXPECT_EQ(b[4 + 6], 'L');
    EXPECT_EQ(b[5 + 6], 0x81);
    EXPECT_EQ(b[6 + 6], 0xD4);
    EXPECT_EQ(b[9 + 6], 0xA1);
    EXPECT_EQ(b[4 + 6 * 21], 'x');
    EXPECT_EQ(b[6 + 6 * 21 + 1], 0x02);
    ByteReader in(b);
    DsfgArchiveRecord back;
    back.Decode(in);
    EXPECT_TRUE(in.Ok() && in.AtEnd());
    EXPECT_EQ(back, r);

    DsfgArchiveHeader h{1, 24, 25, 24, DSFG_RECORD_SIZE};
    ByteWriter hw;
    h.Encode(hw);
    const std::vector<std::uint8_t>& hb = hw.Bytes();
    ASSERT_EQ(hb.size(), DSFG_RECORD_SIZE);
    EXPECT_EQ(hb[0], 1);
    EXPECT_EQ(hb[4], 24);
    EXPECT_EQ(hb[8], 25);
    EXPECT_EQ(hb[12], 24);
    EXPECT_EQ(hb[16], 136);
    EXPECT_EQ(std::vector<std::uint8_t>(hb.begin() + 20, hb.end()),
              std::vector<std::uint8_t>(116, 0));
}

// The length is (70848 + 1) * 136 = 9635464 bytes, while st_blocks counts units of 512 bytes
// really allocated. Setting up the same path with capacity 3 must replace the file, as its header
// names another capacity.
TEST_F(DsfgGroupFileTest, NewFileIsSparseZerosOfItsFullLength)
{
    ASSERT_EQ(SetUpFile(70848), FixedFileOpen::Created);
    EXPECT_EQ(std::filesystem::file_size(Path()), 9635464u);
    struct stat st {};
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 64 * 1024) << "not sparse";
    ASSERT_EQ(SetUpFile(3), FixedFileOpen::Replaced);
    std::vector<std::uint8_t> expected = HeaderImage({0, 0, 0, 3, DSFG_RECORD_SIZE}, 4 * 136);
    EXPECT_EQ(FileBytes(Path()), expected);
    EXPECT_EQ(SetUpFile(3), FixedFileOpen::Verified);
}

// The ring after n writes into a small group, and what set-up reads back from the file.
TEST_F(DsfgGroupFileTest, RingKeepsTheNewestRecordsAndTheirOrdinals)
{
    // With 7 writes into 3 slots, the next write goes to slot 7 % 3 = 1 and ordinals 5 to 7
    // remain; ordinal 5 is in slot (5 - 1) % 3 = 1. Ordinal -1 asks for the newest record, and
    // slot -1 means the record is not held.
    struct Case {
        const char* name;
        std::uint32_t capacity;
        std::uint32_t writes;
        DsfgArchiveHeader expected;
        std::int64_t ordinal; // and its slot
        std::int64_t slot;
    } cases[] = {
        {"empty", 24, 0, {0, 0, 0, 24}, 1, -1},
        {"one", 24, 1, {1, 1, 1, 24}, 1, 0},
        {"just full", 24, 24, {0, 24, 24, 24}, 1, 0},
        {"one over", 24, 25, {1, 24, 25, 24}, 2, 1},
        {"oldest overwritten", 24, 25, {1, 24, 25, 24}, 1, -1},
        {"newest by -1", 24, 25, {1, 24, 25, 24}, -1, 0},
        {"twice round", 3, 7, {1, 3, 7, 3}, 5, 1},
        {"capacity one", 1, 5, {0, 1, 5, 1}, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path());
        ASSERT_EQ(SetUpFile(c.capacity), FixedFileOpen::Created);
        for (std::uint32_t i = 1; i <= c.writes; ++i)
            ASSERT_TRUE(file->Append(Rec(1000 + i)));
        // Set up again before checking, so the header and records compared are the stored ones.
        ASSERT_EQ(SetUpFile(c.capacity), FixedFileOpen::Verified);
        EXPECT_EQ(file->Header(), c.expected);
        // For an empty ring this gives 0 - 0 + 1 = 1, above the newest ordinal 0, so the loop
        // below reads nothing.
        EXPECT_EQ(file->Header().FirstOrdinal(), std::int64_t{c.writes} - c.expected.count + 1);
        EXPECT_EQ(file->Header().SlotOf(c.ordinal), c.slot);
        for (std::int64_t o = file->Header().FirstOrdinal(); o <= file->Header().newest; ++o)
            EXPECT_EQ(ReadOrdinal(o), Rec(static_cast<std::uint32_t>(1000 + o)));
        EXPECT_EQ(std::filesystem::file_size(Path()), DsfgArchiveFileLength(c.capacity));
    }
}

// Set-up keeps a file only when its header can describe the group; any other file is kept as
// ".bak" and replaced by an empty one.
TEST_F(DsfgGroupFileTest, SetupReplacesAnImplausibleFile)
{
    constexpr std::uint32_t CAP = 5;
    constexpr std::uint64_t LEN = 6 * 136;
    // The header fields are write index, count, newest ordinal, capacity and record size. With
    // capacity 5 the write index may be 0 to 4, and the newest ordinal cannot be below the count,
    // since each record held has used up an ordinal. Most of the bad headers come with the right
    // length, so the length alone cannot reject them.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        FixedFileOpen result;
    } cases[] = {
        {"plausible", HeaderImage({4, 5, 9, CAP, 136}, LEN), FixedFileOpen::Verified},
        {"empty ring", HeaderImage({0, 0, 0, CAP, 136}, LEN), FixedFileOpen::Verified},
        {"write index at capacity", HeaderImage({5, 5, 9, CAP, 136}, LEN), FixedFileOpen::Replaced},
        {"newest below count", HeaderImage({3, 5, 4, CAP, 136}, LEN), FixedFileOpen::Replaced},
        {"count above capacity", HeaderImage({3, 6, 9, CAP, 136}, LEN), FixedFileOpen::Replaced},
        {"other capacity", HeaderImage({0, 0, 0, 4, 136}, 5 * 136), FixedFileOpen::Replaced},
        {"other capacity, same length", HeaderImage({0, 0, 0, 4, 136}, LEN),
         FixedFileOpen::Replaced},
        {"record size", HeaderImage({0, 0, 0, CAP, 128}, LEN), FixedFileOpen::Replaced},
        {"short", HeaderImage({0, 0, 0, CAP, 136}, LEN - 1), FixedFileOpen::Replaced},
        {"empty file", {}, FixedFileOpen::Replaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A backup left by the previous case would spoil the check that a verified file makes
        // none.
        std::filesystem::remove(Bak());
        ASSERT_TRUE(WriteFileAtomic(Path(), c.bytes));
        EXPECT_EQ(SetUpFile(CAP), c.result);
        if (c.result == FixedFileOpen::Verified) {
            EXPECT_FALSE(std::filesystem::exists(Bak()));
            EXPECT_EQ(FileBytes(Path()), c.bytes);
        } else {
            EXPECT_EQ(FileBytes(Bak()), c.bytes);
            EXPECT_EQ(file->Header(), (DsfgArchiveHeader{0, 0, 0, CAP, 136}));
            EXPECT_EQ(FileBytes(Path()), HeaderImage({0, 0, 0, CAP, 136}, LEN));
        }
    }
}

TEST_F(DsfgGroupFileTest, ClearStartsAgainAtOrdinalOneInSlotZero)
{
    ASSERT_EQ(SetUpFile(3), FixedFileOpen::Created);
    for (std::uint32_t t = 1; t <= 5; ++t)
        ASSERT_TRUE(file->Append(Rec(t)));
    ASSERT_TRUE(file->Clear());
    // The whole file is compared: clearing has to zero the old records as well as the header.
    EXPECT_EQ(FileBytes(Path()), HeaderImage({0, 0, 0, 3, 136}, 4 * 136));
    ASSERT_TRUE(file->Append(Rec(77)));
    EXPECT_EQ(file->Header(), (DsfgArchiveHeader{1, 1, 1, 3, 136}));
    EXPECT_EQ(file->Header().SlotOf(1), 0);
    EXPECT_EQ(ReadOrdinal(1), Rec(77));
    EXPECT_FALSE(std::filesystem::exists(Bak()));
}

// Every header the archive writes passes the next set-up: at the counter's last ordinal the group
// takes no further record rather than wrap the ordinal below the record count, which would make
// the next start replace the file and lose its records.
TEST_F(DsfgGroupFileTest, TheLastOrdinalTakesNoFurtherRecordAndTheFileIsKept)
{
    constexpr std::uint32_t CAP = 4;
    constexpr std::uint32_t LAST = 0xFFFFFFFF;
    // The limit lies in the ordinal, not in the space left: the second pass still has a free slot
    // when the append is refused.
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full ring" : "ring not full");
        std::filesystem::remove(Path());
        const std::uint32_t count = full ? CAP : 2;
        // Starting one below the limit leaves room for exactly one append. The full ring's write
        // index 1 does not follow from its ordinal, as 4294967294 % 4 is 2, and set-up accepts it.
        ASSERT_TRUE(WriteFileAtomic(
            Path(), HeaderImage({full ? 1u : 2u, count, LAST - 1, CAP, 136}, 5 * 136)));
        ASSERT_EQ(SetUpFile(CAP), FixedFileOpen::Verified);
        ASSERT_TRUE(file->Append(Rec(7)));
        EXPECT_EQ(file->Header().newest, LAST);
        // The refused append must leave the file as it was, byte for byte.
        const std::vector<std::uint8_t> before = FileBytes(Path());
        EXPECT_FALSE(file->Append(Rec(8)));
        EXPECT_NE(file->LastError().find("4294967295"), std::string::npos) << file->LastError();
        EXPECT_EQ(file->Header().newest, LAST);
        EXPECT_EQ(FileBytes(Path()), before);
        ASSERT_EQ(SetUpFile(CAP), FixedFileOpen::Verified);
        EXPECT_EQ(file->Header().newest, LAST);
        EXPECT_EQ(ReadOrdinal(LAST), Rec(7));
    }
}

// A write that fails part-way (a full disk) leaves a file that set-up keeps, with every record
// whose write had returned; the failed one may be there as the newest.
TEST_F(DsfgGroupFileTest, FailedWriteLeavesAFileThatSetupKeeps)
{
    // The journal past the end of the file crosses a page boundary, where a full disk cuts it.
    constexpr std::uint32_t CAP = 29;
    constexpr std::uint64_t LEN = 30 * 136;
    // The steps of an append that can be cut. Over an old record the journal is written first,
    // then the record, the header and the cut-off of the journal; a ring that is not full needs no
    // journal.
    enum class Cut { Journal, JournalPart, Record, Header, Truncate };
    struct Case {
        const char* name;
        std::uint32_t before; // writes that returned
        Cut cut;
        // After 31 writes into 29 slots, the next one goes over ordinal 3. If the journal is
        // incomplete, set-up stays at 31 and ordinal 3 must still be readable; once it is
        // complete, set-up brings the file to 32 although the append failed.
        std::uint32_t newest; // after the next set-up
    } cases[] = {
        {"record, ring not full", 2, Cut::Record, 2},
        {"header, ring not full", 2, Cut::Header, 2},
        {"journal of a full ring", 31, Cut::Journal, 31},
        {"journal cut at a page", 31, Cut::JournalPart, 31},
        {"record over the oldest", 31, Cut::Record, 32},
        {"header over the oldest", 31, Cut::Header, 32},
        {"cut-off of the journal", 31, Cut::Truncate, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path());
        std::filesystem::remove(Bak());
        ASSERT_EQ(SetUpFile(CAP), FixedFileOpen::Created);
        for (std::uint32_t t = 1; t <= c.before; ++t)
            ASSERT_TRUE(file->Append(Rec(t)));
        bool cut = false;
        SetRecordFileFault([&](std::uint64_t offset, std::size_t& size) {
            // Size zero marks the cut-off and is tested first, because its offset could otherwise
            // pass for a journal write.
            Cut kind = size == 0 ? Cut::Truncate
                       : offset >= LEN
                           ? (c.cut == Cut::JournalPart ? Cut::JournalPart : Cut::Journal)
                       : offset == 0 ? Cut::Header
                                     : Cut::Record;
            // Stays set once the chosen step is reached, so later steps of the same append fail
            // too, as on a disk that remains full.
            cut = cut || kind == c.cut;
            // The journal starts at 30 * 136 = 4080, so a part cut lets 4096 - 4080 = 16 bytes
            // through.
            size = kind == Cut::JournalPart ? std::min<std::size_t>(size, 4096 - offset % 4096) : 0;
            return !cut;
        });
        bool ok = file->Append(Rec(c.before + 1));
        // The hook refers to locals of this pass and would also fail the writes that set-up needs
        // for its repair.
        SetRecordFileFault(nullptr);
        // Without this, a step that was never reached would pass as survived.
        ASSERT_TRUE(cut);
        // When only the cut-off fails, the record and header are already written, so the append
        // still reports success.
        EXPECT_EQ(ok, c.cut == Cut::Truncate);
        EXPECT_EQ(SetUpFile(CAP), FixedFileOpen::Verified);
        EXPECT_FALSE(std::filesystem::exists(Bak()));
        EXPECT_EQ(std::filesystem::file_size(Path()), LEN);
        EXPECT_EQ(file->Header().newest, c.newest);
        for (std::int64_t o = file->Header().FirstOrdinal(); o <= c.newest; ++o)
            EXPECT_EQ(ReadOrdinal(o), Rec(static_cast<std::uint32_t>(o)));
    }
}

} // namespace
