/*
 * Tests the event log, a file of 1000 fixed-size slots used as a ring, through the process-wide
 * object that OpenLogs opens and CloseLogs closes. Entries are added under a fake clock and read
 * back by index, where 0 is the oldest, and the raw file is checked beside them. Further tests
 * cover events that arrive before the log is open, damaged files, concurrent writers and an add
 * cut off between its writes. Reopening the log stands for a restart of the program.
 */
#include "results/CEventLog.h"

#include "core/ByteWriter.h"
#include "core/links/ServiceLinks.h"
#include "core/links/UiBridge.h"
#include "core/status/IoBoardState.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/Clock.h"
#include "platform/files/File.h"
#include "results/CParamLog.h"
#include "results/Logs.h"
#include "results/RecordFile.h"
#include "tests/results/ConcurrentWriters.h"
#include "tests/results/LayoutImages.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

// Counts the messages posted to the user interface. The counters are atomic because the concurrent
// test adds entries from several threads.
class CountingBridge : public UiBridge {
public:
    void PostMessage(unsigned message, std::uintptr_t, std::intptr_t) override
    {
        if (message == WM_GC_EVTLOG)
            ++evtlog;
        if (message == WM_GC_PARLOG)
            ++parlog;
    }
    void SetLanguage() override {}
    void RefreshDetailPage() override {}
    std::atomic<int> evtlog{0};
    std::atomic<int> parlog{0};
};

// Reads the file itself, past the log object, so a test sees what really reached the disk. A
// failed read marks the test as failed but lets it go on.
std::vector<std::uint8_t> FileBytes(const std::filesystem::path& p)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(p, bytes));
    return bytes;
}

class EventLogTest : public ::testing::Test {
protected:
    // Language 1 gives the English texts and 0 the German ones, which matters for the entry that
    // Clear writes.
    EventLogTest() { SetU16(Var::Language, 1); }
    ~EventLogTest() override
    {
        CloseLogs();
        // The board time is a global and would otherwise carry over into the next test.
        g_ioParameter10 = 0;
    }
    std::filesystem::path Path() const { return dev.Map("\\SDCARD\\gclogs\\evtlog.dat"); }
    std::string Text(std::int64_t index)
    {
        EventLogEntry e;
        // Read returns the index it was asked for on success, so any other value shows a failure.
        EXPECT_EQ(TheEventLog().Read(e, index), index);
        return e.TextUtf8();
    }

    TempDevice dev;
    // The clock counts milliseconds while entries store seconds, so a first entry carries
    // 1'700'000'000.
    FakeClock clock{1'700'000'000'000};
    CountingBridge bridge;
    // Both guards are declared after the clock and the bridge. Members are destroyed in reverse
    // order, so the guards end while the objects they refer to still exist.
    ScopedClock clockGuard{clock};
    ScopedLinks links{[this](ServiceLinks& l) { l.ui = &bridge; }};
};

TEST_F(EventLogTest, OpenLogsCreatesBothFilesEmptyAtTheirLengths)
{
    OpenLogs();
    auto evt = FileBytes(Path());
    // 10 bytes of header and 1000 slots of 92 bytes.
    ASSERT_EQ(evt.size(), 92010u);
    // The fields are empty = 1, maxentries = 1000 (0x03e8), oldest = 0, newest = 0 and entrysize =
    // 92 (0x5c), low byte first.
    EXPECT_EQ(std::vector<std::uint8_t>(evt.begin(), evt.begin() + 10),
              (std::vector<std::uint8_t>{1, 0, 0xe8, 3, 0, 0, 0, 0, 0x5c, 0}));
    EXPECT_EQ(evt.back(), 0xFF);
    auto par = FileBytes(dev.Map("\\SDCARD\\gclogs\\parlog.dat"));
    ASSERT_EQ(par.size(), 94006u);
    EXPECT_EQ(std::vector<std::uint8_t>(par.begin(), par.begin() + 6),
              (std::vector<std::uint8_t>{0xe8, 3, 0, 0, 0x5e, 0}));
    EXPECT_EQ(par.back(), 0xFF);
}

TEST_F(EventLogTest, AddFillsTheRingAndWrapsAfterAThousand)
{
    OpenLogs();
    ASSERT_TRUE(TheEventLog().Add("first"));
    EXPECT_EQ(TheEventLog().Header().empty, 0);
    EXPECT_EQ(TheEventLog().Count(), 1);
    EXPECT_EQ(bridge.evtlog, 1);
    // With "first" this makes 1001 adds. "event 999" fills slot 999 and "event 1000" overwrites
    // "first" in slot 0, so the newest is slot 0 and the oldest slot 1.
    for (int i = 1; i <= 1000; ++i)
        ASSERT_TRUE(TheEventLog().Add("event " + std::to_string(i)));
    EXPECT_EQ(TheEventLog().Header().oldest, 1);
    EXPECT_EQ(TheEventLog().Header().newest, 0);
    EXPECT_EQ(TheEventLog().Count(), 1000);
    EXPECT_EQ(Text(0), "event 1");
    EXPECT_EQ(Text(999), "event 1000");
    auto bytes = FileBytes(Path());
    EXPECT_EQ(EventLogEntry::Decode({bytes.data() + 10, 92}).TextUtf8(), "event 1000");

    std::vector<std::uint8_t> buffer(10 * 92);
    // Only the indexes 995 to 999 exist, so 5 of the 10 wanted entries come back. Index 995 lies
    // in slot 996 and index 999 in slot 0, so the read also crosses the end of the ring.
    EXPECT_EQ(TheEventLog().ReadRange(buffer, 995, 10), 5);
    EXPECT_EQ(EventLogEntry::Decode({buffer.data() + 4 * 92, 92}).TextUtf8(), "event 1000");
    EXPECT_EQ(TheEventLog().ReadRange(buffer, 1000, 10), 0);
    // A buffer for one entry cannot take two: the call is refused with -1, unlike a start past the
    // end, which gives 0.
    EXPECT_EQ(TheEventLog().ReadRange(std::span(buffer).first(92), 0, 2), -1);
    // A reader asking for everything from an index on gets what exists, not an overflow.
    constexpr auto ALL = std::numeric_limits<std::int64_t>::max();
    // 995 + ALL would overflow. The count has to be limited to the 5 existing entries before it is
    // compared with the buffer, which holds only ten.
    EXPECT_EQ(TheEventLog().ReadRange(buffer, 995, ALL), 5);
    EXPECT_EQ(EventLogEntry::Decode({buffer.data() + 4 * 92, 92}).TextUtf8(), "event 1000");

    // Reopening keeps the wrapped state.
    CloseLogs();
    OpenLogs();
    EXPECT_EQ(TheEventLog().Count(), 1000);
    EXPECT_EQ(Text(999), "event 1000");
}

TEST_F(EventLogTest, TextsAreCutAtFortyOneCharacters)
{
    OpenLogs();
    std::string fifty(50, 'x');
    ASSERT_TRUE(TheEventLog().Add(fifty));
    EXPECT_EQ(Text(0), std::string(41, 'x'));
    // A character outside the BMP on the boundary is dropped whole, not split.
    ASSERT_TRUE(TheEventLog().Add(std::string(40, 'y') + "\xF0\x9F\x98\x80z"));
    // The limit counts UTF-16 units. After 40 letters one unit is left, but the emoji needs two,
    // so it is dropped along with the "z" behind it.
    EXPECT_EQ(Text(1), std::string(40, 'y'));
    ASSERT_TRUE(TheEventLog().Add("\xC3\xA4nderung"));
    EXPECT_EQ(Text(2), "\xC3\xA4nderung");
}

TEST_F(EventLogTest, RebootTextsCarryTheBoardTime)
{
    OpenLogs();
    g_ioParameter10 = 1'600'000'000;
    // The match is exact: only the wordings with "set" or "kommt" take the board time. A "quit" or
    // a lower-case "alarm" is dated by the clock.
    struct Case {
        const char* text;
        std::int64_t time;
    } cases[] = {
        {"Alarm \"Reboot RU6100\" set", 1'600'000'000},
        {"Alarm \"Neustart RU6100\" kommt", 1'600'000'000},
        {"Alarm \"Reboot RU6100 (Bios)\" set", 1'600'000'000},
        {"Alarm \"Neustart RU6100 (Bios)\" kommt", 1'600'000'000},
        {"Alarm \"Reboot RU6100\" quit", 1'700'000'000},
        {"alarm \"Reboot RU6100\" set", 1'700'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(TheEventLog().Add(c.text));
        EXPECT_EQ(TheEventLog().EntryTime(TheEventLog().Count() - 1), c.time);
    }
    // A board without a stored time: the restart line is dated now, not 1970.
    g_ioParameter10 = 0;
    ASSERT_TRUE(TheEventLog().Add("Alarm \"Reboot RU6100\" set"));
    EXPECT_EQ(TheEventLog().EntryTime(TheEventLog().Count() - 1), 1'700'000'000);
}

TEST_F(EventLogTest, ClearLeavesOneEntryInTheCurrentLanguage)
{
    OpenLogs();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(TheEventLog().Add("e"));
    ASSERT_TRUE(TheEventLog().Clear());
    // Clear records itself, so a cleared log holds one entry, not none.
    EXPECT_EQ(TheEventLog().Count(), 1);
    EXPECT_EQ(Text(0), "Event log deleted");
    SetU16(Var::Language, 0);
    ASSERT_TRUE(TheEventLog().Clear());
    EXPECT_EQ(TheEventLog().Count(), 1);
    EXPECT_EQ(Text(0), "Ereignislog gel\xC3\xB6scht");
}

TEST_F(EventLogTest, FailingFilesAreKeptAsBakAndReplaced)
{
    // Writes the five header fields in file order and pads with zeros to the wanted length, so a
    // case can spoil one property at a time.
    auto header = [](std::uint16_t empty, std::uint16_t max, std::uint16_t oldest,
                     std::uint16_t newest, std::uint16_t size, std::size_t length) {
        ByteWriter w;
        for (std::uint16_t v : {empty, max, oldest, newest, size})
            w.WriteU16Le(v);
        auto bytes = w.Take();
        bytes.resize(length);
        return bytes;
    };
    // A ring that fills from slot 0 has oldest 0 until it is full, and from then on newest is the
    // slot just before oldest. The pair 5 and 7 fits neither state. Slots run from 0 to 999, so
    // 1000 is out of range for both fields.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"oldest newer newest", header(0, 1000, 5, 7, 92, 92010)},
        {"size", header(1, 1000, 0, 0, 92, 92009)},
        {"maxentries", header(1, 999, 0, 0, 92, 92010)},
        {"entrysize", header(1, 1000, 0, 0, 94, 92010)},
        {"oldest invalid", header(0, 1000, 1000, 999, 92, 92010)},
        {"newest invalid", header(0, 1000, 0, 1000, 92, 92010)},
    };
    std::filesystem::create_directories(Path().parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFileAtomic(Path(), c.bytes));
        OpenLogs();
        // The ".bak" of the previous case is still there and must give way to the file of this
        // one.
        EXPECT_EQ(FileBytes(Path().string() + ".bak"), c.bytes);
        EXPECT_EQ(FileBytes(Path()).size(), 92010u);
        EXPECT_EQ(TheEventLog().Count(), 0);
    }
}

TEST_F(EventLogTest, EventsBeforeOpenAreWrittenByOpen)
{
    // False means that nothing is in the file yet; the text and its time are kept until the log
    // opens.
    EXPECT_FALSE(TheEventLog().Add("early one"));
    clock.Advance(5000);
    EXPECT_FALSE(TheEventLog().Add("early two"));
    clock.Advance(5000);
    OpenLogs();
    ASSERT_EQ(TheEventLog().Count(), 2);
    EXPECT_EQ(Text(0), "early one");
    EXPECT_EQ(TheEventLog().EntryTime(0), 1'700'000'000);
    // The entry has the time of its Add, 5 s after the first, not the time of OpenLogs at 10 s.
    EXPECT_EQ(TheEventLog().EntryTime(1), 1'700'000'005);
}

TEST_F(EventLogTest, FindByTimeOverTheLog)
{
    OpenLogs();
    EXPECT_EQ(TheEventLog().FindByTime(0, true), -1);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(TheEventLog().Add("e"));
        clock.Advance(10'000);
    }
    // The entries lie at 0, 10, 20 and 30 s. For 15 s, true finds the first one not earlier (index
    // 2) and false the last one not later (index 1).
    EXPECT_EQ(TheEventLog().FindByTime(1'700'000'015, true), 2);
    EXPECT_EQ(TheEventLog().FindByTime(1'700'000'015, false), 1);
}

// Header and entry compared with images built at the format's offsets (make_layouts.py), with a
// value of its own in every field: in a file the program wrote, and read from a file of images.
TEST_F(EventLogTest, FileLayoutMatchesImagesBuiltAtTheFormatsOffsets)
{
    const std::string text = "Pinned: \u00E4\u00F6\u00FC \u20AC \U0001D11E end";
    const std::size_t slot5 = 10 + 5 * 92;
    // The 1006th entry goes to slot 5 of the wrapped ring.
    OpenLogs();
    for (int i = 0; i < 1005; ++i)
        ASSERT_TRUE(TheEventLog().Add("e"));
    clock.Set(1'700'000'123'000);
    ASSERT_TRUE(TheEventLog().Add(text));
    auto bytes = FileBytes(Path());
    EXPECT_EQ(Slice(bytes, 0, 10), LayoutImage("evtlog-header"));
    EXPECT_EQ(Slice(bytes, slot5, 92), LayoutImage("evtlog-entry"));

    CloseLogs();
    // The other 999 slots stay zero; opening the file must not depend on what they hold.
    std::vector<std::uint8_t> file(92010, 0);
    for (auto [image, at] : {std::pair{"evtlog-header", std::size_t{0}}, {"evtlog-entry", slot5}}) {
        auto b = LayoutImage(image);
        std::copy(b.begin(), b.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    }
    ASSERT_TRUE(WriteFileAtomic(Path(), file));
    OpenLogs();
    const EventLogHeader& h = TheEventLog().Header();
    EXPECT_EQ(std::vector<int>({h.empty, h.maxentries, h.oldest, h.newest, h.entrysize}),
              std::vector<int>({0, 1000, 6, 5, 92}));
    EventLogEntry newest;
    // With oldest at slot 6, index 999 is slot (6 + 999) % 1000 = 5, where the image was placed.
    ASSERT_EQ(TheEventLog().Read(newest, 999), 999);
    EXPECT_EQ(newest.time, 1'700'000'123);
    EXPECT_EQ(newest.TextUtf8(), text);
}

// The search by time relies on ascending times; writers meeting at a second boundary must not
// store a later time before an earlier one.
TEST_F(EventLogTest, ConcurrentWritersStoreTheirEntriesInTimeOrder)
{
    OpenLogs();
    TickingClock ticking;
    {
        // Replaces the fixture's standing clock for this block only, so that seconds pass while
        // the threads are writing.
        ScopedClock clockGuard(ticking);
        RunConcurrentWriters(4, 200, [](int, int) { (void)TheEventLog().Add("w"); });
    }
    // 4 * 200 entries stay below the capacity of 1000, so none is overwritten and a lost add would
    // show.
    ASSERT_EQ(TheEventLog().Count(), 800);
    for (int i = 1; i < 800; ++i)
        ASSERT_LE(TheEventLog().EntryTime(i - 1), TheEventLog().EntryTime(i)) << "entry " << i;
}

// An add to a full log is cut off at each of its writes, as by a kill (nothing after the cut
// reaches the file, then a restart) or by a write error the program survives. The log that opens
// afterwards holds its entries oldest to newest without a gap: never the new entry as the oldest.
TEST_F(EventLogTest, AnAddToAFullLogCutOffAnywhereKeepsTheOrder)
{
    // The points are listed in the order in which an add to a full log reaches them: journal,
    // entry, header, removal of the journal.
    enum class Cut { BeforeJournal, AtEntry, AtHeader, AtTruncate };
    // events first .. last, then the extra ones
    auto events = [](int first, int last, std::vector<int> extra = {}) {
        std::vector<std::string> texts;
        for (int i = first; i <= last; ++i)
            texts.push_back("event " + std::to_string(i));
        for (int i : extra)
            texts.push_back("event " + std::to_string(i));
        return texts;
    };
    struct Case {
        const char* name;
        Cut cut;
        // True leaves the log open after the failed write, so the next add works with the state in
        // memory instead of a reopened file.
        bool survives = false;
        bool addAfter = false; // event 1002, after the restart or the survived error
        std::vector<std::string> expected;
    } cases[] = {
        {"killed before the journal", Cut::BeforeJournal, false, false, events(1, 1000)},
        {"killed between journal and entry", Cut::AtEntry, false, false, events(2, 1001)},
        {"killed between entry and header", Cut::AtHeader, false, false, events(2, 1001)},
        {"killed before the journal's removal", Cut::AtTruncate, false, false, events(2, 1001)},
        {"killed between entry and header, then an add", Cut::AtHeader, false, true,
         events(3, 1002)},
        {"write error survived, then an add", Cut::AtHeader, true, true, events(2, 1000, {1002})},
    };
    constexpr std::uint64_t LENGTH = CEventLog::FILE_LENGTH;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloseLogs();
        std::filesystem::remove(Path());
        OpenLogs();
        for (int i = 1; i <= 1000; ++i)
            ASSERT_TRUE(TheEventLog().Add("event " + std::to_string(i)));
        bool cut = false;
        // Called for each write to the file. Writes before the chosen point go through; from that
        // point on cut stays true and they fail, as after a kill.
        SetRecordFileFault([&](std::uint64_t offset, std::size_t& size) {
            // The journal lies behind the ring, at LENGTH or beyond, and a size of 0 marks its
            // removal. The kind must be worked out before size is overwritten below.
            Cut kind = size == 0                                     ? Cut::AtTruncate
                       : offset >= LENGTH                            ? Cut::BeforeJournal
                       : offset == 0 && size == EventLogHeader::SIZE ? Cut::AtHeader
                                                                     : Cut::AtEntry;
            cut = cut || kind == c.cut;
            size = 0;
            return !cut;
        });
        (void)TheEventLog().Add("event 1001");
        SetRecordFileFault(nullptr);
        // If the chosen write had not happened, the case would pass without testing anything.
        EXPECT_TRUE(cut);
        if (!c.survives) {
            CloseLogs();
            OpenLogs();
        }
        if (c.addAfter) {
            ASSERT_TRUE(TheEventLog().Add("event 1002"));
        }
        // Every case ends with a reopen, so the texts compared come from the file and not from
        // memory.
        CloseLogs();
        OpenLogs();
        ASSERT_EQ(TheEventLog().Count(), 1000);
        std::vector<std::string> texts;
        for (std::int64_t i = 0; i < 1000; ++i)
            texts.push_back(Text(i));
        EXPECT_EQ(texts, c.expected);
        EXPECT_FALSE(std::filesystem::exists(Path().string() + ".bak"));
        // The length is back to that of the ring alone, so no journal is left behind it.
        EXPECT_EQ(std::filesystem::file_size(Path()), LENGTH);
    }
}

TEST_F(EventLogTest, AddReportsAFailedWrite)
{
    OpenLogs();
    std::filesystem::remove(Path());
    // With the file gone, Add must report failure and leave the count at 0, or memory would claim
    // an entry that the file lacks.
    EXPECT_FALSE(TheEventLog().Add("lost"));
    EXPECT_EQ(TheEventLog().Count(), 0);
}

} // namespace
