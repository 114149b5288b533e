/*
 * Tests the parameter log, a file of up to 1000 entries that each hold a time, a number, an old
 * text and a new text. Unlike the event log it does not wrap: once full it refuses further entries
 * until it is cleared, and clearing is noted in the event log. The fixture therefore opens both
 * logs before a test begins. Tests add entries under a fake clock, read them back through the log
 * and compare the raw file, or write a file themselves and call Open on it.
 */
#include "results/CParamLog.h"

#include "core/ByteWriter.h"
#include "core/links/ServiceLinks.h"
#include "core/links/UiBridge.h"
#include "core/text/TextCodec.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "platform/files/File.h"
#include "results/CEventLog.h"
#include "results/Logs.h"
#include "tests/results/ConcurrentWriters.h"
#include "tests/results/LayoutImages.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <vector>

namespace {

class CountingBridge : public UiBridge {
public:
    void PostMessage(unsigned message, std::uintptr_t, std::intptr_t) override
    {
        if (message == WM_GC_PARLOG)
            ++parlog;
    }
    void SetLanguage() override {}
    void RefreshDetailPage() override {}
    // Atomic, because in the concurrent test adds from several threads post to this bridge.
    std::atomic<int> parlog{0};
};

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& p)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(p, bytes));
    return bytes;
}

class ParamLogTest : public ::testing::Test {
protected:
    ParamLogTest()
    {
        SetU16(Var::Language, 1);
        // The members below are built before this body runs, so the device folder, the clock and
        // the bridge are in place when the logs open.
        OpenLogs();
    }
    ~ParamLogTest() override { CloseLogs(); }
    std::filesystem::path Path() const { return dev.Map("\\SDCARD\\gclogs\\parlog.dat"); }
    // Adds n entries numbered from 0. A failed ASSERT leaves only Fill and not the calling test,
    // which goes on with fewer entries.
    void Fill(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(TheParamLog().Add(static_cast<std::uint16_t>(i), "old", "new"));
    }

    TempDevice dev;
    FakeClock clock{1'700'000'000'000};
    CountingBridge bridge;
    ScopedClock clockGuard{clock};
    ScopedLinks links{[this](ServiceLinks& l) { l.ui = &bridge; }};
};

TEST_F(ParamLogTest, EntriesHoldTimeNumberAndBothTextsCutToTwenty)
{
    // The second text has 25 letters and is cut after the 20th, "t".
    ASSERT_TRUE(TheParamLog().Add(0x1234, "12.5", "abcdefghijklmnopqrstuvwxy"));
    EXPECT_EQ(bridge.parlog, 1);
    ParamLogEntry e;
    ASSERT_EQ(TheParamLog().Read(e, 0), 0);
    EXPECT_EQ(e.time, 1'700'000'000);
    EXPECT_EQ(e.number, 0x1234);
    EXPECT_EQ(e.oldText, u"12.5");
    EXPECT_EQ(e.newText, u"abcdefghijklmnopqrst");
    auto bytes = FileBytes(Path());
    EXPECT_EQ(bytes[2], 1); // anzentries
    // The header takes 6 bytes. Within the entry the time fills bytes 0 to 7, the number starts at
    // 8 with its low byte first, and the old text starts at 10.
    EXPECT_EQ(bytes[6 + 8], 0x34);
    EXPECT_EQ(bytes[6 + 10], '1');
}

TEST_F(ParamLogTest, VariableEntriesCarryNumberAndCurrentValue)
{
    const VarDescriptor& var = Desc(Var::Language);
    SetU16(Var::Language, 1);
    std::string oldText = var.FormatValue();
    SetU16(Var::Language, 0);
    std::string newText = var.FormatValue();
    SetU16(Var::Language, 1);
    // Only the old text is passed in. The number and the new text are taken from the variable
    // during the call, so its value must already be the new one.
    ASSERT_TRUE(TheParamLog().Add(var, oldText));
    ParamLogEntry e;
    ASSERT_EQ(TheParamLog().Read(e, 0), 0);
    EXPECT_EQ(e.number, var.GetNumber());
    EXPECT_EQ(Utf16ToUtf8(e.oldText), CutToUtf16Units(oldText, 20));
    EXPECT_EQ(Utf16ToUtf8(e.newText), CutToUtf16Units(var.FormatValue(), 20));
}

TEST_F(ParamLogTest, FullLogRefusesEntryThousandAndOne)
{
    Fill(999);
    EXPECT_FALSE(TheParamLog().IsFull());
    ASSERT_TRUE(TheParamLog().Add(4711, "a", "b"));
    EXPECT_TRUE(TheParamLog().IsFull());
    auto bytes = FileBytes(Path());
    // The last slot starts at 6 + 999 * 94 = 93912 and ends exactly at the file length of 94006.
    EXPECT_EQ(bytes[6 + 999 * 94 + 8], 4711 & 0xFF);
    int posts = bridge.parlog;
    EXPECT_FALSE(TheParamLog().Add(1, "a", "b"));
    // A refused entry must not be announced to the user interface either.
    EXPECT_EQ(bridge.parlog, posts);
    EXPECT_EQ(TheParamLog().Count(), 1000);

    std::vector<std::uint8_t> buffer(5 * 94);
    // Only the indexes 998 and 999 exist, so 2 of the 5 wanted entries come back, the last one at
    // byte 94 of the buffer.
    EXPECT_EQ(TheParamLog().ReadRange(buffer, 998, 5), 2);
    EXPECT_EQ(ParamLogEntry::Decode({buffer.data() + 94, 94}).number, 4711);
    EXPECT_EQ(TheParamLog().ReadRange(buffer, 1000, 5), 0);
    EXPECT_EQ(TheParamLog().ReadRange(buffer, 0, 0), 0);
    // A reader asking for everything from an index on gets what exists, not an overflow.
    EXPECT_EQ(TheParamLog().ReadRange(buffer, 998, std::numeric_limits<std::int64_t>::max()), 2);

    // Clearing empties it and says so in the event log.
    ASSERT_TRUE(TheParamLog().Clear());
    EXPECT_EQ(TheParamLog().Count(), 0);
    EXPECT_FALSE(TheParamLog().IsFull());
    EventLogEntry newest;
    // Read gives -1 or the index here, so an empty event log would fail at this point.
    ASSERT_GE(TheEventLog().Read(newest, TheEventLog().Count() - 1), 0);
    EXPECT_EQ(newest.TextUtf8(), "Parameter log deleted");
    EXPECT_EQ(FileBytes(Path()).size(), 94006u);
}

TEST_F(ParamLogTest, OpenKeepsValidFilesAndMovesFailingOnesToBak)
{
    // Writes the three header fields in file order and pads with zeros to the wanted length.
    auto header = [](std::uint16_t max, std::uint16_t count, std::uint16_t size,
                     std::size_t length) {
        ByteWriter w;
        for (std::uint16_t v : {max, count, size})
            w.WriteU16Le(v);
        auto bytes = w.Take();
        bytes.resize(length);
        return bytes;
    };
    constexpr int FAILS = -1;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int count; // after Open; FAILS: kept as ".bak" and replaced by an empty log
    } cases[] = {
        {"anzentries 1001", header(1000, 1001, 94, 94006), FAILS},
        {"entrysize 92", header(1000, 0, 92, 94006), FAILS},
        {"one byte short", header(1000, 0, 94, 94005), FAILS},
        {"maxentries", header(999, 0, 94, 94006), FAILS},
        {"exactly 1000 entries", header(1000, 1000, 94, 94006), 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A ".bak" left by an earlier case would spoil the check that a valid file is not moved.
        std::filesystem::remove(Path().string() + ".bak");
        ASSERT_TRUE(WriteFileAtomic(Path(), c.bytes));
        // Open works on a log that is already open and takes its state from the file again.
        ASSERT_TRUE(TheParamLog().Open());
        if (c.count == FAILS) {
            EXPECT_EQ(FileBytes(Path().string() + ".bak"), c.bytes);
            EXPECT_EQ(TheParamLog().Count(), 0);
        } else {
            EXPECT_FALSE(std::filesystem::exists(Path().string() + ".bak"));
            // Opening a valid file must not change a single byte of it.
            EXPECT_EQ(FileBytes(Path()), c.bytes);
            EXPECT_EQ(TheParamLog().Count(), c.count);
            EXPECT_EQ(TheParamLog().IsFull(), c.count == 1000);
        }
    }
    // A valid file with entries is kept.
    ASSERT_TRUE(TheParamLog().Clear());
    // The three entries are added after Clear, so the count after reopening can only come from
    // what Add wrote to the file.
    Fill(3);
    ASSERT_TRUE(TheParamLog().Open());
    EXPECT_EQ(TheParamLog().Count(), 3);
}

// Header and entry compared with images built at the format's offsets (make_layouts.py), with a
// value of its own in every field: in a file the program wrote, and read from a file of images.
TEST_F(ParamLogTest, FileLayoutMatchesImagesBuiltAtTheFormatsOffsets)
{
    const std::string oldText = "alt: 12,5 \u00B0C";
    const std::string newText = "neu: 13.75 \u03A9";
    const std::size_t entry2 = 6 + 2 * 94;
    Fill(2);
    // Set after Fill, so only the third entry, at byte 6 + 2 * 94 = 194, has the time held in the
    // image.
    clock.Set(1'700'000'456'000);
    ASSERT_TRUE(TheParamLog().Add(0x4321, oldText, newText));
    auto bytes = FileBytes(Path());
    EXPECT_EQ(Slice(bytes, 0, 6), LayoutImage("parlog-header"));
    EXPECT_EQ(Slice(bytes, entry2, 94), LayoutImage("parlog-entry"));

    // Entries 0 and 1 stay zero, yet they count: the header image says 3 entries, which makes the
    // pinned one index 2.
    std::vector<std::uint8_t> file(94006, 0);
    for (auto [image, at] :
         {std::pair{"parlog-header", std::size_t{0}}, {"parlog-entry", entry2}}) {
        auto b = LayoutImage(image);
        std::copy(b.begin(), b.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    }
    ASSERT_TRUE(WriteFileAtomic(Path(), file));
    ASSERT_TRUE(TheParamLog().Open());
    ParamLogHeader h = TheParamLog().Header();
    EXPECT_EQ(std::vector<int>({h.maxentries, h.anzentries, h.entrysize}),
              std::vector<int>({1000, 3, 94}));
    ParamLogEntry e;
    ASSERT_EQ(TheParamLog().Read(e, 2), 2);
    EXPECT_EQ(e.time, 1'700'000'456);
    EXPECT_EQ(e.number, 0x4321);
    EXPECT_EQ(Utf16ToUtf8(e.oldText), oldText);
    EXPECT_EQ(Utf16ToUtf8(e.newText), newText);
}

// The search by time relies on ascending times; writers meeting at a second boundary must not
// store a later time before an earlier one.
TEST_F(ParamLogTest, ConcurrentWritersStoreTheirEntriesInTimeOrder)
{
    TickingClock ticking;
    {
        // Covers the fixture's standing clock until the end of the block, so that seconds change
        // between the adds.
        ScopedClock clockGuard(ticking);
        RunConcurrentWriters(4, 200, [](int thread, int) {
            (void)TheParamLog().Add(static_cast<std::uint16_t>(thread), "old", "new");
        });
    }
    // 800 entries fit into the 1000 places, so no add is refused for want of room.
    ASSERT_EQ(TheParamLog().Count(), 800);
    for (int i = 1; i < 800; ++i)
        ASSERT_LE(TheParamLog().EntryTime(i - 1), TheParamLog().EntryTime(i)) << "entry " << i;
}

TEST_F(ParamLogTest, FindByTimeAndFailedWrites)
{
    EXPECT_EQ(TheParamLog().FindByTime(0, true), -1);
    Fill(2);
    clock.Advance(60'000);
    Fill(2);
    // The entries lie at 0, 0, 60 and 60 s. From 30 s on the first is index 2; up to 0 s the last
    // is index 1, the second of two equal times.
    EXPECT_EQ(TheParamLog().FindByTime(1'700'000'030, true), 2);
    EXPECT_EQ(TheParamLog().FindByTime(1'700'000'000, false), 1);
    std::filesystem::remove(Path());
    // With the file gone the add fails, and the count stays at the 4 entries that were stored.
    EXPECT_FALSE(TheParamLog().Add(1, "a", "b"));
    EXPECT_EQ(TheParamLog().Count(), 4);
}

} // namespace
