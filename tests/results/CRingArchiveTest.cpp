#include "results/CRingArchive.h"

#include "core/log/DiagnosticLog.h"
#include "platform/files/File.h"
#include "results/RecordFile.h"
#include "results/ScopedOpen.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t CAP = 5;

ArchiveRecord Rec(std::int64_t time, float ho = 1.0f)
{
    ArchiveRecord r;
    r.time = time;
    r.countges = 1;
    r.stream = 2;
    r.Ho = ho;
    return r;
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& p)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(p, bytes));
    return bytes;
}

std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void WriteBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes)
{
    ASSERT_TRUE(WriteFileAtomic(p, bytes));
}

std::vector<std::uint8_t> HeaderBytes(std::uint32_t empty, std::uint32_t maxentries,
                                      std::uint32_t oldest, std::uint32_t newest,
                                      std::uint32_t entrysize, std::uint64_t length)
{
    ByteWriter w;
    ArchiveHeader h{empty, maxentries, oldest, newest, entrysize};
    h.Encode(w);
    auto bytes = w.Take();
    bytes.resize(length, 0);
    return bytes;
}

class RingArchiveTest : public ::testing::Test {
protected:
    std::filesystem::path Path() const { return dev.Root() / "a.dat"; }
    TempDevice dev;
    CRingArchive<ArchiveRecord> archive;
};

TEST(ArchiveRecords, LayoutsHaveTheirFileSizesAndFieldOffsets)
{
    ArchiveRecord r;
    r.time = 0x0102030405060708;
    r.stream = 7;
    r.Conc[0] = 1.5f;
    r.User[19] = 2.5f;
    r.UserReg[0] = 0xABCD;
    r.UserCount[19] = 0x11223344;
    ByteWriter w;
    r.Encode(w);
    ASSERT_EQ(w.Size(), 336u);
    const auto& b = w.Bytes();
    EXPECT_EQ(b[0], 0x08);
    EXPECT_EQ(U32At(b, 16), 7u);
    EXPECT_EQ(U32At(b, 56), std::bit_cast<std::uint32_t>(1.5f));
    EXPECT_EQ(U32At(b, 136 + 19 * 4), std::bit_cast<std::uint32_t>(2.5f));
    EXPECT_EQ(b[216], 0xCD);
    EXPECT_EQ(U32At(b, 256 + 19 * 4), 0x11223344u);
    ByteReader in(b);
    ArchiveRecord back;
    back.Decode(in);
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(back, r);

    CalExtRecord c;
    c.Area[0] = 3.0f;
    c.EndTime[19] = 4.0f;
    c.CalSumArea = -2;
    c.CalSumDeviation = 0.25f;
    ByteWriter wc;
    c.Encode(wc);
    ASSERT_EQ(wc.Size(), 692u);
    EXPECT_EQ(U32At(wc.Bytes(), 124), std::bit_cast<std::uint32_t>(3.0f));
    EXPECT_EQ(U32At(wc.Bytes(), 604 + 19 * 4), std::bit_cast<std::uint32_t>(4.0f));
    EXPECT_EQ(U32At(wc.Bytes(), 684), 0xFFFFFFFEu);
    EXPECT_EQ(U32At(wc.Bytes(), 688), std::bit_cast<std::uint32_t>(0.25f));
    ByteReader inc(wc.Bytes());
    CalExtRecord backc;
    backc.Decode(inc);
    EXPECT_EQ(backc, c);
}

TEST_F(RingArchiveTest, MissingFileIsCreatedEmptyAtFullLengthWithoutBak)
{
    ASSERT_TRUE(archive.Open(1, Path(), CAP));
    auto b = FileBytes(Path());
    ASSERT_EQ(b.size(), 20u + CAP * 336);
    EXPECT_EQ(b.back(), 0xFF);
    EXPECT_EQ(U32At(b, 0), 1u);
    EXPECT_EQ(U32At(b, 4), CAP);
    EXPECT_EQ(U32At(b, 16), 336u);
    EXPECT_FALSE(std::filesystem::exists(Path().string() + ".bak"));
    EXPECT_EQ(archive.Count(), 0u);
    EXPECT_EQ(archive.Type(), 1u);
}

TEST_F(RingArchiveTest, FailingFilesAreKeptAsBakAndReplaced)
{
    const std::uint64_t len = 20 + CAP * 336;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"entrysize 692", HeaderBytes(0, CAP, 0, 1, 692, len)},
        {"one byte short", HeaderBytes(0, CAP, 0, 1, 336, len - 1)},
        {"one byte long", HeaderBytes(0, CAP, 0, 1, 336, len + 1)},
        {"maxentries", HeaderBytes(1, CAP + 1, 0, 0, 336, len)},
        {"oldest = maxentries", HeaderBytes(0, CAP, CAP, 0, 336, len)},
        {"newest = maxentries", HeaderBytes(0, CAP, 0, CAP, 336, len)},
        {"oldest != newest + 1", HeaderBytes(0, CAP, 2, 3, 336, len)},
        {"empty 2", HeaderBytes(2, CAP, 0, 0, 336, len)},
        {"short header", std::vector<std::uint8_t>(10, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path bak = Path().string() + ".bak";
        // An older ".bak" is replaced by the newer failing file.
        WriteBytes(bak, {1, 2, 3});
        WriteBytes(Path(), c.bytes);
        ASSERT_TRUE(archive.Open(0, Path(), CAP));
        EXPECT_EQ(FileBytes(bak), c.bytes);
        auto b = FileBytes(Path());
        EXPECT_EQ(b.size(), len);
        EXPECT_EQ(U32At(b, 0), 1u);
        EXPECT_EQ(archive.Count(), 0u);
    }
}

// A file that cannot be read shows no damage: its archive fails (in use, reading as empty, taking
// no write) and is never set aside; once the file can be read it is opened again with its records.
TEST_F(RingArchiveTest, AFileThatCannotBeReadFailsUntilItCanAndIsNeverSetAside)
{
    ASSERT_TRUE(archive.Open(0, Path(), CAP));
    for (std::int64_t t : {10, 20, 30})
        ASSERT_TRUE(archive.Append(Rec(t)));
    const auto bytes = FileBytes(Path());
    SetRecordFileReadFault([&](const std::filesystem::path& path) { return path != Path(); });
    EXPECT_FALSE(archive.Open(0, Path(), CAP));
    EXPECT_TRUE(archive.HasPath());
    EXPECT_FALSE(archive.Known());
    EXPECT_EQ(archive.Count(), 0u);
    std::optional<ArchiveRecord> newest;
    EXPECT_FALSE(archive.ReadNewest(newest)) << "an archive not read taken for an empty one";
    EXPECT_FALSE(archive.Append(Rec(40)));
    EXPECT_FALSE(archive.Clear());
    EXPECT_FALSE(archive.OpenAgain());
    SetRecordFileReadFault(nullptr);
    EXPECT_FALSE(std::filesystem::exists(Path().string() + ".bak"));
    EXPECT_EQ(FileBytes(Path()), bytes);
    ASSERT_TRUE(archive.OpenAgain());
    EXPECT_TRUE(archive.Known());
    EXPECT_EQ(archive.Count(), 3u);
    ASSERT_TRUE(archive.ReadNewest(newest));
    EXPECT_EQ(newest->time, 30);
}

// Records are written in place, so a link in the file's place is never followed: it is kept as
// ".bak" as the link it is, a folder with its content, and what a link points to stays as it was,
// also a file with an append's journal past its end, which an open cuts off in a file of its own.
TEST_F(RingArchiveTest, ALinkOrAFolderInPlaceIsKeptAsBakAndNothingBehindALinkIsWritten)
{
    const std::uint64_t len = 20 + CAP * 336;
    const std::filesystem::path bak = Path().string() + ".bak";
    const std::filesystem::path target = dev.Root() / "elsewhere.dat";
    auto journalled = HeaderBytes(0, CAP, 1, 0, 336, len);
    journalled.resize(len + 4 + 336 + 4, 0x5A);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> target; // empty: a folder in place of the file
        bool link;
    } cases[] = {
        {"link to a good archive", HeaderBytes(0, CAP, 0, 1, 336, len), true},
        {"link to an archive with a journal", journalled, true},
        {"dangling link", {}, true},
        {"folder", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(bak);
        std::filesystem::remove_all(target);
        if (!c.target.empty())
            WriteBytes(target, c.target);
        if (c.link) {
            std::filesystem::create_symlink(target, Path());
        } else {
            std::filesystem::create_directory(Path());
            WriteBytes(Path() / "inside", {7});
        }
        ASSERT_TRUE(archive.Open(0, Path(), CAP));
        ASSERT_TRUE(archive.Append(Rec(100)));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(Path())));
        EXPECT_EQ(FileBytes(Path()).size(), len);
        EXPECT_EQ(archive.Count(), 1u);
        if (c.link) {
            EXPECT_EQ(std::filesystem::read_symlink(bak), target);
        } else {
            EXPECT_EQ(FileBytes(bak / "inside"), std::vector<std::uint8_t>{7});
        }
        if (!c.target.empty()) {
            EXPECT_EQ(FileBytes(target), c.target);
        }
        archive.Close();
        std::filesystem::remove(Path());
    }
}

TEST_F(RingArchiveTest, ValidHeadersPassUntouched)
{
    const std::uint64_t len = 20 + CAP * 336;
    struct Case {
        const char* name;
        std::uint32_t empty, oldest, newest, count;
    } cases[] = {
        {"empty", 1, 0, 0, 0},
        {"not wrapped", 0, 0, 2, 3},
        {"full and aligned", 0, 0, CAP - 1, CAP},
        {"wrapped", 0, 3, 2, CAP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path().string() + ".bak");
        auto bytes = HeaderBytes(c.empty, CAP, c.oldest, c.newest, 336, len);
        WriteBytes(Path(), bytes);
        ASSERT_TRUE(archive.Open(0, Path(), CAP));
        EXPECT_FALSE(std::filesystem::exists(Path().string() + ".bak"));
        EXPECT_EQ(archive.Count(), c.count);
        EXPECT_EQ(FileBytes(Path()), bytes);
    }
}

TEST_F(RingArchiveTest, AppendFillsThenWrapsOverTheOldest)
{
    ASSERT_TRUE(archive.Open(0, Path(), CAP));
    ASSERT_TRUE(archive.Append(Rec(100)));
    EXPECT_EQ(archive.Header().empty, 0u);
    EXPECT_EQ(archive.Count(), 1u);
    for (int i = 1; i < static_cast<int>(CAP); ++i)
        ASSERT_TRUE(archive.Append(Rec(100 + i)));
    // Full and aligned.
    EXPECT_EQ(archive.Header().oldest, 0u);
    EXPECT_EQ(archive.Header().newest, CAP - 1);
    EXPECT_EQ(archive.Count(), CAP);
    // The next one goes to slot 0 and the oldest moves on.
    ASSERT_TRUE(archive.Append(Rec(200)));
    EXPECT_EQ(archive.Header().oldest, 1u);
    EXPECT_EQ(archive.Header().newest, 0u);
    EXPECT_EQ(archive.Count(), CAP);
    auto b = FileBytes(Path());
    EXPECT_EQ(U32At(b, 20), 200u); // slot 0 holds the newest
    ArchiveRecord r;
    ASSERT_EQ(archive.Read(r, 0), 0);
    EXPECT_EQ(r.time, 101);
    ASSERT_EQ(archive.Read(r, CAP - 1), static_cast<std::int64_t>(CAP - 1));
    EXPECT_EQ(r.time, 200);
    EXPECT_EQ(archive.Read(r, CAP), -1);
    EXPECT_EQ(archive.PhysicalIndex(0), 1);
    EXPECT_EQ(archive.PhysicalIndex(CAP - 1), 0);

    // The header in the file matches the copy in memory, and reopening keeps everything.
    CRingArchive<ArchiveRecord> again;
    ASSERT_TRUE(again.Open(0, Path(), CAP));
    EXPECT_EQ(again.Header(), archive.Header());
    std::int64_t first = 0, last = 0;
    ASSERT_TRUE(again.TimeRange(first, last));
    EXPECT_EQ(first, 101);
    EXPECT_EQ(last, 200);
}

// Runs read in one piece give what Read gives entry by entry: across the wrap of a full ring,
// longer than one run, and past the newest (those entries keep what they held).
TEST_F(RingArchiveTest, ReadRunGivesWhatReadGives)
{
    constexpr std::uint32_t capacity = 2 * CRingArchive<ArchiveRecord>::RUN_ENTRIES + 50;
    CRingArchive<ArchiveRecord> ring;
    ASSERT_TRUE(ring.Open(0, Path(), capacity));
    for (std::uint32_t i = 0; i < capacity + 123; ++i)
        ASSERT_TRUE(ring.Append(Rec(1000 + i, static_cast<float>(i) / 8)));
    ASSERT_NE(ring.Header().oldest, 0u);
    struct Case {
        std::int64_t first;
        std::size_t count;
    };
    for (const Case c : {Case{0, capacity}, Case{capacity - 130, 130}, Case{capacity - 5, 9},
                         Case{-2, 6}, Case{7, 1}}) {
        std::vector<ArchiveRecord> run(c.count, Rec(-1));
        const std::size_t read = ring.ReadRun(c.first, run);
        std::size_t expected = 0;
        for (std::size_t i = 0; i < c.count; ++i) {
            ArchiveRecord one = Rec(-1);
            if (ring.Read(one, c.first + static_cast<std::int64_t>(i)) >= 0)
                ++expected;
            ASSERT_EQ(run[i], one) << c.first << " + " << i;
        }
        EXPECT_EQ(read, expected) << c.first;
    }
}

TEST_F(RingArchiveTest, WriteNewestReplacesInPlace)
{
    ASSERT_TRUE(archive.Open(0, Path(), CAP));
    ASSERT_TRUE(archive.Append(Rec(10)));
    ASSERT_TRUE(archive.Append(Rec(20)));
    ASSERT_TRUE(archive.WriteNewest(Rec(20, 7.0f)));
    EXPECT_EQ(archive.Count(), 2u);
    ArchiveRecord r;
    ASSERT_EQ(archive.Read(r, 1), 1);
    EXPECT_EQ(r.Ho, 7.0f);
}

TEST_F(RingArchiveTest, FindByTimeFollowsTheSearchRules)
{
    ASSERT_TRUE(archive.Open(0, Path(), 10));
    EXPECT_EQ(archive.FindByTime(5, true), -1);
    ASSERT_TRUE(archive.Append(Rec(50)));
    struct Case {
        const char* name;
        std::int64_t t;
        bool first;
        std::int64_t expected;
    } single[] = {
        {"T first", 50, true, 0},       {"T last", 50, false, 0},
        {"earlier first", 40, true, 0}, {"earlier last", 40, false, -1},
        {"later first", 60, true, -1},  {"later last", 60, false, 0},
    };
    for (const auto& c : single) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(archive.FindByTime(c.t, c.first), c.expected);
    }

    ASSERT_TRUE(archive.Clear());
    for (std::int64_t t : {10, 20, 20, 20, 30})
        ASSERT_TRUE(archive.Append(Rec(t)));
    Case several[] = {
        {"20 first", 20, true, 1}, {"20 last", 20, false, 3}, {"25 first", 25, true, 4},
        {"25 last", 25, false, 3}, {"10 last", 10, false, 0}, {"30 first", 30, true, 4},
        {"5 first", 5, true, 0},   {"35 last", 35, false, 4}, {"15 first", 15, true, 1},
        {"15 last", 15, false, 0},
    };
    for (const auto& c : several) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(archive.FindByTime(c.t, c.first), c.expected);
    }

    // Equal times at both ends walk inwards from the ends too.
    ASSERT_TRUE(archive.Clear());
    for (std::int64_t t : {10, 10, 10, 20, 30, 30})
        ASSERT_TRUE(archive.Append(Rec(t)));
    EXPECT_EQ(archive.FindByTime(10, false), 2);
    EXPECT_EQ(archive.FindByTime(30, true), 4);
}

TEST_F(RingArchiveTest, FindByTimeAcrossTheWrap)
{
    ASSERT_TRUE(archive.Open(0, Path(), 7));
    for (std::int64_t t = 1; t <= 20; ++t)
        ASSERT_TRUE(archive.Append(Rec(t * 10)));
    // Holds 140 .. 200.
    EXPECT_EQ(archive.FindByTime(140, true), 0);
    EXPECT_EQ(archive.FindByTime(175, true), 4);
    EXPECT_EQ(archive.FindByTime(175, false), 3);
    EXPECT_EQ(archive.FindByTime(200, false), 6);
}

TEST_F(RingArchiveTest, ClearKeepsLengthAndBytes)
{
    ASSERT_TRUE(archive.Open(0, Path(), CAP));
    ASSERT_TRUE(archive.Append(Rec(10)));
    ASSERT_TRUE(archive.Append(Rec(20)));
    auto before = FileBytes(Path());
    ASSERT_TRUE(archive.Clear());
    auto after = FileBytes(Path());
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin() + 20, before.end(), after.begin() + 20));
    EXPECT_EQ(U32At(after, 0), 1u);
    EXPECT_EQ(archive.Count(), 0u);
    ArchiveRecord r;
    EXPECT_EQ(archive.Read(r, 0), -1);
    EXPECT_EQ(archive.EntryTime(0), -1);
    std::int64_t a, b;
    EXPECT_FALSE(archive.TimeRange(a, b));
}

TEST_F(RingArchiveTest, FailedWriteIsReportedAndLeavesTheArchiveAsItWas)
{
    ASSERT_TRUE(archive.Open(0, Path(), CAP));
    ASSERT_TRUE(archive.Append(Rec(10)));
    ArchiveHeader before = archive.Header();
    std::filesystem::remove(Path());
    EXPECT_FALSE(archive.Append(Rec(20)));
    EXPECT_EQ(archive.Header(), before);
    EXPECT_EQ(archive.Count(), 1u);
    EXPECT_FALSE(archive.Clear());
    EXPECT_EQ(archive.Count(), 1u);
}

// A card that fails writes or syncs for a while: one line when writing or syncing starts to fail,
// one when both work again, whatever works in between (a write that lands while each sync still
// fails is no recovery).
TEST_F(RingArchiveTest, OneLineWhenWritingOrSyncingStartsToFailAndOneWhenBothWorkAgain)
{
    // Each step an append then a sync; W: the append's write fails, S: the sync fails, -: neither.
    const struct {
        const char* name;
        const char* steps;
        std::vector<std::string> lines;
    } cases[] = {
        {"the sync fails while writes work", "-SSSS-", {"sync failed", "works again"}},
        {"writes fail, then syncs, then both work", "WWSS-", {"write failed", "works again"}},
        {"writes and syncs fail by turns", "WSWS--", {"write failed", "works again"}},
        {"writes fail, then work", "-WW--", {"write failed", "works again"}},
        {"the sync fails twice, a while apart",
         "S-S-",
         {"sync failed", "works again", "sync failed", "works again"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path());
        CRingArchive<ArchiveRecord> ring;
        ASSERT_TRUE(ring.Open(0, Path(), CAP));
        char fails = '-';
        SetRecordFileStepFault(
            [&](const std::filesystem::path&, bool sync) { return fails != (sync ? 'S' : 'W'); });
        ClearLogQueue();
        std::int64_t t = 10;
        for (const char* step = c.steps; *step != 0; ++step) {
            fails = *step;
            (void)ring.Append(Rec(t++));
            (void)ring.Sync();
        }
        SetRecordFileStepFault(nullptr);
        std::vector<std::string> lines;
        for (const auto& entry : LogSnapshot()) {
            for (const char* kind : {"sync failed", "write failed", "works again"})
                if (entry.text.find(kind) != std::string::npos)
                    lines.emplace_back(kind);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(RingArchiveTest, UnusedArchiveRefusesEverything)
{
    ArchiveRecord r;
    EXPECT_FALSE(archive.HasPath());
    EXPECT_FALSE(archive.Append(Rec(1)));
    EXPECT_EQ(archive.Read(r, 0), -1);
    EXPECT_EQ(archive.FindByTime(1, true), -1);
    EXPECT_FALSE(archive.Clear());
}

TEST_F(RingArchiveTest, BulkReaderOpensTheFileOnce)
{
    ASSERT_TRUE(archive.Open(0, Path(), CAP));
    for (std::int64_t t : {1, 2, 3})
        ASSERT_TRUE(archive.Append(Rec(t)));
    ArchiveRecord r;
    {
        ScopedOpen open(archive);
        ASSERT_TRUE(open.Ok());
        EXPECT_TRUE(open.OpenedHere());
        // The file stays usable through the open handle even after the name is gone.
        std::filesystem::rename(Path(), dev.Root() / "moved.dat");
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(archive.Read(r, i), i);
            EXPECT_EQ(r.time, i + 1);
        }
    }
    EXPECT_EQ(archive.Read(r, 0), -1);
}

// An operation opens the file only for itself, on the paths that fail as well: once its name is
// gone, the next read finds no file (one left open would still read through its handle).
TEST_F(RingArchiveTest, EveryOperationClosesTheFileItOpened)
{
    ASSERT_TRUE(archive.Open(0, Path(), CAP));
    for (std::int64_t t : {1, 2, 3})
        ASSERT_TRUE(archive.Append(Rec(t)));
    struct Case {
        const char* name;
        bool diskFails;
        std::function<void()> run;
    };
    std::int64_t first = 0, last = 0;
    const Case cases[] = {
        {"append", false, [&] { EXPECT_TRUE(archive.Append(Rec(4))); }},
        {"append refused", true, [&] { EXPECT_FALSE(archive.Append(Rec(5))); }},
        {"write newest", false, [&] { EXPECT_TRUE(archive.WriteNewest(Rec(4, 2.0f))); }},
        {"write newest refused", true, [&] { EXPECT_FALSE(archive.WriteNewest(Rec(4))); }},
        {"clear refused", true, [&] { EXPECT_FALSE(archive.Clear()); }},
        {"time range", false, [&] { EXPECT_TRUE(archive.TimeRange(first, last)); }},
        {"find by time", false, [&] { EXPECT_EQ(archive.FindByTime(2, true), 1); }},
    };
    ArchiveRecord r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.diskFails)
            SetRecordFileFault([](std::uint64_t, std::size_t& size) {
                size = 0;
                return false;
            });
        c.run();
        SetRecordFileFault(nullptr);
        std::filesystem::rename(Path(), dev.Root() / "moved.dat");
        EXPECT_EQ(archive.Read(r, 0), -1);
        std::filesystem::rename(dev.Root() / "moved.dat", Path());
        EXPECT_EQ(archive.Read(r, 0), 0);
    }
}

// The first write of an append that does not reach the file; the disk takes nothing after it.
enum class Cut {
    None,
    BeforeJournal,
    InJournal, // the journal lands up to a page boundary, where a kill cuts a write off
    AtRecord,
    AtHeader,
    AtTruncate, // everything but the removal of the journal lands
};

// One step of a case: an append, or a restart (time 0: the archive object is dropped and the file
// opened again). An append that is cut off kills the program, which then restarts, unless it
// survives (a write error).
struct Step {
    std::int64_t time;
    Cut cut = Cut::None;
    bool survives = false;
};

constexpr Step RESTART{0};

// first, first + 1000, ..., last
std::vector<std::int64_t> Times(std::int64_t first, std::int64_t last)
{
    std::vector<std::int64_t> times;
    for (std::int64_t t = first; t <= last; t += 1000)
        times.push_back(t);
    return times;
}

// A clock set back over the ring's span and an append cut off between its record and its header
// leave the same times in the ring; neither may make a restart reorder or drop records, and a
// killed append leaves every acknowledged record in a ring that opens and searches correctly.
TEST_F(RingArchiveTest, RestartsKeepTheOrderAfterAClockSetBackAndAfterAKill)
{
    struct Case {
        const char* name;
        std::vector<Step> steps; // after 1000, 2000, ... filled the ring
        std::vector<std::int64_t> expected;
        std::uint32_t ring = 3;
    } cases[] = {
        {"clock set back, two restarts", {{500}, RESTART, RESTART, {600}}, {3000, 500, 600}},
        {"killed between record and header", {{4000, Cut::AtHeader}}, {2000, 3000, 4000}},
        {"killed between record and header, clock set back",
         {{500, Cut::AtHeader}, RESTART},
         {2000, 3000, 500}},
        {"killed before the journal", {{4000, Cut::BeforeJournal}}, {1000, 2000, 3000}},
        // 12 slots: the journal crosses a page boundary.
        {"killed within the journal", {{13000, Cut::InJournal}}, Times(1000, 12000), 12},
        {"killed between journal and record", {{4000, Cut::AtRecord}}, {2000, 3000, 4000}},
        {"killed before the journal's removal", {{4000, Cut::AtTruncate}}, {2000, 3000, 4000}},
        {"killed, restarted, appended", {{4000, Cut::AtHeader}, {5000}}, {3000, 4000, 5000}},
        {"write error survived, appended",
         {{4000, Cut::AtHeader, true}, {5000}},
         {2000, 3000, 5000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t length = 20 + c.ring * 336;
        std::filesystem::remove(Path());
        auto current = std::make_unique<CRingArchive<ArchiveRecord>>();
        auto restart = [&] {
            current = std::make_unique<CRingArchive<ArchiveRecord>>();
            ASSERT_TRUE(current->Open(0, Path(), c.ring));
        };
        restart();
        for (std::int64_t t : Times(1000, c.ring * 1000))
            ASSERT_TRUE(current->Append(Rec(t)));
        for (const Step& step : c.steps) {
            if (step.time == 0) {
                restart();
                continue;
            }
            if (step.cut == Cut::None) {
                ASSERT_TRUE(current->Append(Rec(step.time)));
                continue;
            }
            bool cut = false;
            SetRecordFileFault([&](std::uint64_t offset, std::size_t& size) {
                Cut kind = size == 0 ? Cut::AtTruncate
                           : offset >= length
                               ? step.cut == Cut::InJournal ? Cut::InJournal : Cut::BeforeJournal
                           : offset == 0 && size == 20 ? Cut::AtHeader
                                                       : Cut::AtRecord;
                cut = cut || kind == step.cut;
                size =
                    kind == Cut::InJournal ? std::min<std::size_t>(size, 4096 - offset % 4096) : 0;
                return !cut;
            });
            (void)current->Append(Rec(step.time));
            SetRecordFileFault(nullptr);
            ASSERT_TRUE(cut);
            if (!step.survives)
                restart();
        }
        restart();
        std::vector<std::int64_t> times;
        for (std::uint32_t i = 0; i < current->Count(); ++i)
            times.push_back(current->EntryTime(i));
        EXPECT_EQ(times, c.expected);
        EXPECT_FALSE(std::filesystem::exists(Path().string() + ".bak"));
        EXPECT_EQ(std::filesystem::file_size(Path()), length);
        if (std::is_sorted(times.begin(), times.end())) {
            for (std::size_t i = 0; i < times.size(); ++i)
                EXPECT_EQ(current->FindByTime(times[i], true), static_cast<std::int64_t>(i));
        }
    }
}

TEST_F(RingArchiveTest, CalibrationArchiveUsesItsRecordSize)
{
    CRingArchive<CalExtRecord> cal;
    ASSERT_TRUE(cal.Open(0, Path(), 3));
    EXPECT_EQ(FileBytes(Path()).size(), 20u + 3 * 692);
    CalExtRecord c;
    c.time = 77;
    c.CalSumArea = 123;
    ASSERT_TRUE(cal.Append(c));
    CalExtRecord back;
    ASSERT_EQ(cal.Read(back, 0), 0);
    EXPECT_EQ(back, c);
    // An "all"-sized file is not a calibration archive.
    CRingArchive<ArchiveRecord> wrong;
    ASSERT_TRUE(wrong.Open(0, Path(), 3));
    EXPECT_TRUE(std::filesystem::exists(Path().string() + ".bak"));
}

} // namespace

// The newest entry, whatever the ring's state: nothing (and no stale record) when it is empty, the
// last one appended when it holds one, is full or has wrapped; a file whose header is damaged
// opens empty and gives nothing of what it held; a file cut short under the open archive gives
// false.
TEST_F(RingArchiveTest, ReadNewestGivesTheLastAppendedEntry)
{
    enum class Damage { None, Header, CutShort };
    const struct {
        const char* name;
        std::uint32_t appends; // entries 100, 101, ...
        Damage damage;
        bool ok;
        std::optional<std::int64_t> newest;
    } cases[] = {
        {"empty", 0, Damage::None, true, std::nullopt},
        {"one entry", 1, Damage::None, true, 100},
        {"full", CAP, Damage::None, true, 100 + CAP - 1},
        {"wrapped, newest in the first slot", CAP + 1, Damage::None, true, 100 + CAP},
        {"wrapped", CAP + 3, Damage::None, true, 100 + CAP + 2},
        {"damaged header", 3, Damage::Header, true, std::nullopt},
        {"cut short", 3, Damage::CutShort, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path());
        std::filesystem::remove(Path().string() + ".bak");
        auto ring = std::make_unique<CRingArchive<ArchiveRecord>>();
        ASSERT_TRUE(ring->Open(0, Path(), CAP));
        for (std::uint32_t i = 0; i < c.appends; ++i)
            ASSERT_TRUE(ring->Append(Rec(100 + i, static_cast<float>(i) / 4)));
        if (c.damage == Damage::Header) {
            std::vector<std::uint8_t> bytes = FileBytes(Path());
            bytes[12] = static_cast<std::uint8_t>(CAP); // newest past the ring's end
            WriteBytes(Path(), bytes);
            ring = std::make_unique<CRingArchive<ArchiveRecord>>();
            ASSERT_TRUE(ring->Open(0, Path(), CAP));
        }
        if (c.damage == Damage::CutShort)
            std::filesystem::resize_file(Path(), ArchiveHeader::SIZE);
        std::optional<ArchiveRecord> newest = Rec(-1);
        const bool ok = ring->ReadNewest(newest);
        EXPECT_EQ(ok, c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(newest.has_value(), c.newest.has_value());
        if (c.newest && newest) {
            EXPECT_EQ(newest->time, *c.newest);
            EXPECT_EQ(*newest, Rec(*c.newest, static_cast<float>(*c.newest - 100) / 4));
        }
    }
}
