/*
 * Runs the DSfG archive against a temporary device folder, a fake clock and fake measured values,
 * and checks both its answers and the files it leaves. A trigger mask selects the groups to write;
 * each record takes its time from the clock and its channels from the fake values, goes into a
 * ring file and is announced to the user interface. Records are then addressed by ordinals that
 * keep counting when the ring wraps, with -1 for the newest. Clearing a group starts its ordinals
 * again at 1.
 */
#include "dsfg/archive/C_DSfGKlt.h"

#include "core/links/ServiceLinks.h"
#include "core/links/UiBridge.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeZone.h"
#include "dsfg/DsfgTrace.h"
#include "platform/Clock.h"
#include "platform/files/File.h"
#include "tests/dsfg/FakeDsfgValues.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Group numbers in calls count from 0, while the file names count from 1: group 14 is AG15.
constexpr int QUARTER = 14; // AG15: Ho, Rhon and CO2 quarter-hour means and their status word
constexpr int ANALYSIS = 2; // AG03: every analysis
constexpr int MONTH = 8;    // AG09: 24 records
constexpr char US = 0x1F;

// 2024-06-10 10:15:07 (UTC, the zone of these tests, so DSfG seconds equal it).
constexpr std::int64_t NOW = 1718014507;

// Stands in for the user interface and keeps the archive notices as pairs of stream index and
// group index, in the order they were posted. Other messages are dropped.
class NoticeBridge : public UiBridge {
public:
    void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override
    {
        std::scoped_lock lock(mutex);
        if (message == WM_GC_DSFG)
            notices.emplace_back(static_cast<int>(wParam), static_cast<int>(lParam));
    }
    void SetLanguage() override {}
    void RefreshDetailPage() override {}
    std::vector<std::pair<int, int>> Take()
    {
        std::scoped_lock lock(mutex);
        // The exchange empties the list, so each call returns just the notices posted since the
        // one before.
        return std::exchange(notices, {});
    }

    std::mutex mutex;
    std::vector<std::pair<int, int>> notices;
};

DsfgArchiveRecord Decode(const std::array<std::uint8_t, DSFG_RECORD_SIZE>& bytes)
{
    ByteReader in(bytes);
    DsfgArchiveRecord r;
    r.Decode(in);
    return r;
}

class DSfGKltTest : public ::testing::Test {
protected:
    DSfGKltTest()
    {
        // The default zone has to be active here, because the expected times treat UTC seconds and
        // DSfG seconds as equal.
        SetActiveTimeZone(TimeZoneInfo{});
        clock.Set(NOW * 1000);
        values.floats[{211, 0}] = 11.25f; // Ho quarter-hour mean
        values.statuses[{211, 0}] = 0;
        values.floats[{341, 0}] = 0.8f;
        values.statuses[{341, 0}] = 2;
        values.types[{99, 0}] = 'f'; // an invalid value
        values.types[{24, 0}] = 'U'; // the status word, shown in hexadecimal
        values.ints[{24, 0}] = 0x1809;
        values.floats[{206, 0}] = 11.5f; // Ho of the analysis
        values.types[{21, 0}] = 'U';
        values.ints[{21, 0}] = 0x20;
    }
    // A stream-1 archive (of two) with at most 24 records per group.
    C_DSfGKlt& Archive()
    {
        // The archive is made on first use, so a test that builds its own archives finds the
        // folder still empty. Later calls return the same object with its open files and
        // remembered state.
        if (!klt) {
            klt = std::make_unique<C_DSfGKlt>(C_DSfGGroupConfig::WithCapacityLimit(24), &values);
            EXPECT_EQ(klt->setup(0, 2), 1);
        }
        return *klt;
    }
    // Reads one record through the public copy call and decodes it; an ordinal of -1 reads the
    // newest one.
    DsfgArchiveRecord Record(int group, std::int64_t ordinal)
    {
        std::array<std::uint8_t, DSFG_RECORD_SIZE> bytes{};
        EXPECT_EQ(Archive().copyRecord(group, ordinal, bytes), 1) << group << " " << ordinal;
        return Decode(bytes);
    }
    std::filesystem::path FilePath(const char* name) const
    {
        return dev.Map(std::string("\\SDCARD\\archives\\") + name);
    }
    static std::string Stamp(std::int64_t t) { return FormatDateTime(t, 0, true); }

    // The order of these members matters. The archive is declared last and so destroyed first,
    // while the values, links, clock and folder it works with still exist. The clock likewise has
    // to precede its guard, and the bridge the links that point to it.
    TempDevice dev;
    FakeClock clock;
    ScopedClock clockGuard{clock};
    NoticeBridge bridge;
    ScopedLinks links{[this](ServiceLinks& l) { l.ui = &bridge; }};
    ScopedDsfgTraceCapture trace;
    FakeDsfgValues values;
    std::unique_ptr<C_DSfGKlt> klt;
};

TEST_F(DSfGKltTest, SetupMakesOneFilePerExistingGroup)
{
    // The groups without a file touch nothing, not even in the working folder.
    const std::filesystem::path work = dev.Root() / "work";
    std::filesystem::create_directories(work);
    ASSERT_TRUE(WriteFileAtomic(work / ".new", std::vector<std::uint8_t>{'k'}));
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working folder belongs to the whole process. It is put back before the result is
    // asserted, because a failing ASSERT leaves the test at once and later tests would run in the
    // wrong folder.
    std::filesystem::current_path(work);
    C_DSfGKlt second(C_DSfGGroupConfig::WithCapacityLimit(24), &values);
    // The stream index counts from 0, so with two streams index 2 is refused, and index 1 makes
    // the files ending in _S2.
    EXPECT_EQ(second.setup(2, 2), 0);
    const int result = second.setup(1, 2);
    std::filesystem::current_path(previous);
    ASSERT_EQ(result, 1);
    EXPECT_TRUE(std::filesystem::exists(work / ".new"));
    // Of the numbers 1 to 23, the groups 2, 4, 16 and 22 have no file.
    const std::set<int> existing = {1,  3,  5,  6,  7,  8,  9,  10, 11, 12,
                                    13, 14, 15, 17, 18, 19, 20, 21, 23};
    std::set<std::string> expected;
    for (int n : existing) {
        char name[32];
        std::snprintf(name, sizeof name, "AG%02d_S2.DAT", n);
        expected.insert(name);
        const std::uint64_t capacity = std::min(C_DSfGGroupConfig().capacity(n - 1), 24);
        // The header takes up one block of record size ahead of the records: 24 records need 25
        // blocks of 136 bytes, 3400 bytes in all.
        EXPECT_EQ(std::filesystem::file_size(FilePath(name)), 136 * (capacity + 1)) << name;
    }
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(FilePath("")))
        found.insert(entry.path().filename().string());
    EXPECT_EQ(found, expected);
    const auto lines = trace.Lines();
    // One line is traced for each file created, 19 in total.
    EXPECT_EQ(lines.size(), 19u);
    EXPECT_NE(lines.front().find("Archiv \\SDCARD\\archives\\AG01_S2.DAT existiert noch nicht"),
              std::string::npos)
        << lines.front();

    // The next start keeps the files; one whose header cannot be right is made anew.
    DsfgArchiveHeader broken{24, 0, 0, 24, DSFG_RECORD_SIZE};
    ByteWriter w;
    broken.Encode(w);
    File file;
    ASSERT_TRUE(file.Open(FilePath("AG09_S2.DAT"), File::Mode::ReadWrite));
    ASSERT_TRUE(file.WriteAt(0, w.Bytes()));
    file.Close();
    C_DSfGKlt third(C_DSfGGroupConfig::WithCapacityLimit(24), &values);
    ASSERT_EQ(third.setup(1, 2), 1);
    const auto again = trace.Lines();
    // The trace keeps the 19 earlier lines. The single new one shows that the other 18 files were
    // accepted without a message.
    ASSERT_EQ(again.size(), 20u);
    EXPECT_NE(
        again.back().find("Archiv \\SDCARD\\archives\\AG09_S2.DAT unplausibel -> neu anlegen"),
        std::string::npos)
        << again.back();
    // The rejected file is kept under a second name instead of being lost.
    EXPECT_TRUE(std::filesystem::exists(FilePath("AG09_S2.DAT.bak")));
}

TEST_F(DSfGKltTest, MonthGroupOfTwentyFourAfterTwentyFiveRecords)
{
    // One record more than the ring holds: the 25th goes to slot 0 and overwrites ordinal 1.
    for (int i = 0; i < 25; ++i) {
        Archive().trigger(1024, 1);
        clock.Advance(60000);
    }
    const auto info = Archive().getGroup(MONTH);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->header, (DsfgArchiveHeader{1, 24, 25, 24, DSFG_RECORD_SIZE}));
    EXPECT_EQ(Archive().firstOrdinal(MONTH), 2);
    EXPECT_EQ(Archive().lastOrdinal(MONTH), 25);
    // Slots count from 0 and ordinals from 1, so ordinal 2 lies in slot 1. That is also the slot
    // the next write will take, as the header's first field says.
    EXPECT_EQ(info->header.SlotOf(2), 1);
    // Ordinal 2 is the second record, cut to its minute.
    EXPECT_EQ(Archive().timeOfOrdinal(MONTH, 2, 1), NOW - 7 + 60);
    // Ordinal 1 has been overwritten, so it has no time any more. The newest record is the 25th,
    // written 24 minutes after the first.
    EXPECT_EQ(Archive().timeOfOrdinal(MONTH, 1, 1), -1);
    EXPECT_EQ(Archive().timeOfOrdinal(MONTH, -1, 0), NOW - 7 + 24 * 60);
    // What the file holds says the same.
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(FilePath("AG09_S1.DAT"), bytes));
    ByteReader in(bytes);
    DsfgArchiveHeader header;
    header.Decode(in);
    EXPECT_EQ(header, info->header);
    // Group 1 is AG02, which has no file. Its first ordinal is 0, unlike that of an empty group
    // with a file, which is 1.
    EXPECT_FALSE(Archive().getGroup(1).has_value());
    EXPECT_EQ(Archive().firstOrdinal(1), 0);
}

TEST_F(DSfGKltTest, RecordsHoldTheValuesOfTheirChannels)
{
    Archive().trigger(128, 1); // quarter hour
    Archive().trigger(16, 1);  // analysis
    std::vector<std::string> cut;
    for (const std::string& line : trace.Lines()) {
        if (line.find("Zeitstempel") != std::string::npos)
            cut.push_back(line.substr(line.find("Zeit")));
    }
    // Only the quarter-hour trigger cuts its time, from 10:15:07 back to 10:15:00. It does so with
    // one message, although it writes two groups. The analysis keeps its seconds.
    EXPECT_EQ(cut, std::vector<std::string>{"Zeitstempel geschönt um 7 Sekunden\n"});

    DsfgArchiveRecord q = Record(QUARTER, -1);
    EXPECT_EQ(Stamp(q.time), "2024-06-10 10:15:00");
    // A channel holds its type, its status and the raw 32 bits of the value, so floats are
    // compared by their bit pattern. A lower-case type marks an invalid value, and the U of a
    // channel shown in hexadecimal is stored as X.
    EXPECT_EQ(q.channels[0], (DsfgRecordChannel{'F', 0, std::bit_cast<std::uint32_t>(11.25f)}));
    EXPECT_EQ(q.channels[1], (DsfgRecordChannel{'F', 2, std::bit_cast<std::uint32_t>(0.8f)}));
    EXPECT_EQ(q.channels[2].type, 'f');
    EXPECT_EQ(q.channels[3], (DsfgRecordChannel{'X', 0, 0x1809}));
    // Channels behind the last one of the group stay in their default state.
    EXPECT_EQ(q.channels[4], DsfgRecordChannel{});

    DsfgArchiveRecord a = Record(ANALYSIS, -1);
    EXPECT_EQ(Stamp(a.time), "2024-06-10 10:15:07");
    EXPECT_EQ(a.channels[0], (DsfgRecordChannel{'F', 0, std::bit_cast<std::uint32_t>(11.5f)}));
    EXPECT_EQ(a.channels[20], (DsfgRecordChannel{'X', 0, 0x20}));
    EXPECT_EQ(a.channels[21], DsfgRecordChannel{});

    // An invalid value of a hexadecimal channel stays marked invalid: the bus and the pages
    // must not show it as a valid one.
    values.types[{24, 0}] = 'u';
    Archive().trigger(128, 1);
    EXPECT_EQ(Record(QUARTER, -1).channels[3].type, 'x');
}

// Disturbance records, start (flag 0) and end (flag 1), and calibration markers in the
// quarter-hour group: with no cycle record yet they carry no values (status 1); after one they
// repeat it with status 4, stamped now.
TEST_F(DSfGKltTest, DisturbanceAndMarkerRecords)
{
    struct Step {
        std::uint32_t kind;
        int flag;
        bool writes;
    };
    // The masks join an event bit with the quarter-hour bit 0x80: 0x880 is 0x800 for a disturbance
    // and 0x1080 is 0x1000 for a marker. The archive remembers whether a disturbance is running,
    // so repeating a start or an end writes nothing. The six steps that write give ordinals 1 to
    // 6, with the cycle record at 4.
    const Step steps[] = {
        {0x1080, 1, true}, // marker before any cycle record
        {0x880, 0, true},  // disturbance starts
        {0x880, 0, false}, // still disturbed
        {0x880, 1, true},  // ends
        {0x880, 1, false}, // and stays ended
        {0x80, 1, true},   // a cycle record
        {0x880, 0, true},  {0x1080, 0, true},
    };
    for (const Step& step : steps) {
        const std::int64_t before = Archive().lastOrdinal(QUARTER);
        Archive().trigger(step.kind, step.flag);
        EXPECT_EQ(Archive().lastOrdinal(QUARTER), before + (step.writes ? 1 : 0))
            << std::hex << step.kind << " " << step.flag;
        // Each step is one second later, whether it wrote or not. The seventh step, which gives
        // ordinal 5, is therefore stamped NOW + 6.
        clock.Advance(1000);
    }
    const DsfgRecordChannel none1{'F', 1, 0};
    DsfgArchiveRecord marker = Record(QUARTER, 1);
    EXPECT_EQ(marker.channels[0], none1);
    EXPECT_EQ(marker.channels[1], none1);
    // A marker sets bit 0x200 in the status word. Without a cycle record to repeat, that bit is
    // all the word holds.
    EXPECT_EQ(marker.channels[3], (DsfgRecordChannel{'X', 1, 0x200}));
    // Without a cycle record the values are filled as for one, stamped at the full minute.
    DsfgArchiveRecord start = Record(QUARTER, 2);
    // The clock stood at NOW + 1, 10:15:08, and was cut by eight seconds.
    EXPECT_EQ(start.time, NOW - 7);
    EXPECT_EQ(start.channels[0], none1);
    EXPECT_EQ(start.channels[3], (DsfgRecordChannel{'X', 1, 0}));

    DsfgArchiveRecord cycle = Record(QUARTER, 4);
    DsfgArchiveRecord repeated = Record(QUARTER, 5);
    EXPECT_EQ(repeated.time, NOW + 6);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(repeated.channels[c].type, cycle.channels[c].type) << c;
        EXPECT_EQ(repeated.channels[c].value, cycle.channels[c].value) << c;
        EXPECT_EQ(repeated.channels[c].status, 4) << c;
    }
    DsfgArchiveRecord marked = Record(QUARTER, 6);
    // The marker adds its bit to the repeated word, 0x1809 becoming 0x1A09. The disturbance record
    // before it keeps the word unchanged.
    EXPECT_EQ(marked.channels[3], (DsfgRecordChannel{'X', 4, 0x1809 | 0x200}));
    EXPECT_EQ(marked.channels[0].value, cycle.channels[0].value);
}

TEST_F(DSfGKltTest, FindOrdinalByTime)
{
    // Analysis records at NOW + 0, 10, 20, 20, 30, ... (ordinals 1.., two at 20), one group of
    // 24 that went round once.
    const std::vector<std::int64_t> offsets = {0,   10,  20,  20,  30,  40,  50,  60,  70,
                                               80,  90,  100, 110, 120, 130, 140, 150, 160,
                                               170, 180, 190, 200, 210, 220, 230, 240};
    // 26 records go into 24 slots, so ordinals 1 and 2 are overwritten. From ordinal 4 on, the
    // offset is (ordinal - 2) x 10.
    for (std::int64_t o : offsets) {
        clock.Set((NOW + o) * 1000);
        Archive().trigger(16, 1);
    }
    // Held: ordinals 3..26 with the offsets 20, 20, 30, ..., 240.
    struct Case {
        std::int64_t offset;
        int direction;
        std::int64_t ordinal;
    } cases[] = {
        {-5, 0, 3},   {-5, 1, -1},  {15, 0, 3},   {19, 1, -1},  {20, 0, 3},   {20, 1, 4},
        {25, 0, 5},   {25, 1, 4},   {30, 0, 5},   {30, 1, 5},   {125, 0, 15}, {125, 1, 14},
        {240, 0, 26}, {240, 1, 26}, {241, 0, -1}, {241, 1, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.direction));
        // The last argument must not change the result, so each search runs with both of its
        // values.
        for (int cache : {0, 1})
            EXPECT_EQ(Archive().findOrdinalByTime(static_cast<std::uint32_t>(NOW + c.offset),
                                                  ANALYSIS, c.direction, cache),
                      c.ordinal);
    }
    // A group that has a file but no records finds nothing.
    EXPECT_EQ(Archive().findOrdinalByTime(static_cast<std::uint32_t>(NOW), QUARTER, 0, 1), -1);
}

TEST(DSfGKlt, Crc12)
{
    struct Case {
        std::uint16_t start;
        const char* text;
        const char* crc;
    } cases[] = {{0, "123456789", "367"}, {1, "123456789", "EA7"}, {0, "", "000"}, {5, "", "005"}};
    for (const Case& c : cases) {
        std::string out = "x";
        EXPECT_EQ(C_DSfGKlt::crc12(c.start, c.text, out), 3);
        EXPECT_EQ(out, std::string("x") + c.crc) << c.text;
    }
}

TEST_F(DSfGKltTest, AnswerElementTexts)
{
    Archive().trigger(128, 1);
    // The seconds 1718014500 written in hexadecimal.
    const std::string time = "6666D224"; // 2024-06-10 10:15:00
    struct Case {
        const char* name;
        int mode;
        std::uint16_t crcStart;
        const char* element;
        const char* row;
        int result;
        std::string text;
    } cases[] = {
        {"float", 0, 0, "qaaai", "", 1, std::string("qaaai") + US + ".1125E2" + '\x1D'},
        {"hexadecimal", 0, 0, "qei", "qid", 1, std::string("qei") + US + "1809" + '\x1D'},
        {"invalid in a row", 0, 0, "qadai", "qid", 1, std::string("qadai") + '\x1D'},
        {"invalid alone", 0, 0, "qadai", "", 0, ""},
        {"not archived here", 0, 0, "qzzzz", "", 0, ""},
        {"mode 1", 1, 0, "qabai", "", 1,
         std::string("qabai") + US + ".8E0" + US + time + US + "1" + US + "2" + '\x1D'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start value stays set in the archive until it is changed. With 0, mode 1 leaves the
        // checksum out.
        Archive().setCrcStart(c.crcStart);
        std::string out = "<";
        EXPECT_EQ(Archive().answerElement(c.mode, out, c.element, -1, '\x1D', c.row), c.result);
        EXPECT_EQ(out, "<" + c.text);
    }
    // Callers that join the elements themselves pass no separator, and get no NUL.
    std::string joined;
    ASSERT_EQ(Archive().answerElement(0, joined, "qei", -1, 0, "qid"), 1);
    EXPECT_EQ(joined, std::string("qei") + US + "1809");
    joined.clear();
    ASSERT_EQ(Archive().answerElement(0, joined, "qadai", -1, 0, "qid"), 1);
    EXPECT_EQ(joined, "qadai");
    // With a start value the CRC-12 covers the text up to the separator before it.
    Archive().setCrcStart(1);
    std::string out;
    ASSERT_EQ(Archive().answerElement(1, out, "qaaai", 1, '\x1D', ""), 1);
    // The separator in front of the checksum is part of the covered text, while the closing one is
    // not. Leaving it out here would give different digits.
    const std::string covered =
        std::string("qaaai") + US + ".1125E2" + US + time + US + "1" + US + "0" + US;
    std::string crc;
    C_DSfGKlt::crc12(1, covered, crc);
    EXPECT_EQ(out, covered + crc + '\x1D');
}

// How many descriptors of this process have the file open.
int OpenCount(const std::filesystem::path& path)
{
    // Linux lists the open descriptors as links to their files. A descriptor can vanish while the
    // list is read, so errors go into error codes and do not throw. The path has to be spelled as
    // the system reports it.
    int n = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(fd.path(), linkError) == path)
            ++n;
    }
    return n;
}

// A file stays open after a read for the reads that follow, and closes after two idle seconds;
// a write closes its file at once.
TEST_F(DSfGKltTest, FilesCloseWhenIdle)
{
    const std::filesystem::path path = FilePath("AG03_S1.DAT");
    Archive().trigger(16, 1);
    EXPECT_EQ(OpenCount(path), 0);
    EXPECT_EQ(Archive().timeOfOrdinal(ANALYSIS, 1, 1), NOW);
    EXPECT_EQ(OpenCount(path), 1);
    std::vector<int> open;
    for (int second = 0; second < 4; ++second) {
        // The clock stands still here: idle time is counted in calls of idleTick, one per second.
        // The file survives two calls and is closed by the third.
        Archive().idleTick();
        open.push_back(OpenCount(path));
    }
    EXPECT_EQ(open, (std::vector<int>{1, 1, 0, 0}));
    Archive().trigger(16, 1);
    EXPECT_EQ(Archive().timeOfOrdinal(ANALYSIS, 2, 1), NOW);
    // This closes the file without waiting for idle calls, even though a read was the last to open
    // it.
    Archive().closeWrittenFiles();
    EXPECT_EQ(OpenCount(path), 0);
}

TEST_F(DSfGKltTest, ClearingStartsAgainAtOrdinalOneAndTellsThePages)
{
    // A mask may join several triggers. 16 writes groups 2 and 7 and 128 writes groups 14 and 19,
    // so one call posts four notices in rising group order.
    for (int i = 0; i < 3; ++i)
        Archive().trigger(16 | 128, 1);
    EXPECT_EQ(bridge.Take(), (std::vector<std::pair<int, int>>{{0, ANALYSIS},
                                                               {0, 7},
                                                               {0, QUARTER},
                                                               {0, 19},
                                                               {0, ANALYSIS},
                                                               {0, 7},
                                                               {0, QUARTER},
                                                               {0, 19},
                                                               {0, ANALYSIS},
                                                               {0, 7},
                                                               {0, QUARTER},
                                                               {0, 19}}));
    EXPECT_EQ(Archive().clearGroup(ANALYSIS), 1);
    EXPECT_EQ(bridge.Take(), (std::vector<std::pair<int, int>>{{0, ANALYSIS}}));
    EXPECT_EQ(Archive().lastOrdinal(ANALYSIS), 0);
    // An empty group has its first ordinal one above its last, so a loop from first to last does
    // nothing.
    EXPECT_EQ(Archive().firstOrdinal(ANALYSIS), 1);
    EXPECT_EQ(Archive().lastOrdinal(QUARTER), 3);
    Archive().trigger(16, 1);
    const auto info = Archive().getGroup(ANALYSIS);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->header.newest, 1u);
    EXPECT_EQ(info->header.SlotOf(1), 0);
    // Clearing by trigger empties the groups that this trigger writes and leaves the analysis
    // record alone.
    EXPECT_EQ(Archive().clearByTrigger(128), 1);
    EXPECT_EQ(Archive().lastOrdinal(QUARTER), 0);
    EXPECT_EQ(Archive().lastOrdinal(ANALYSIS), 1);
    EXPECT_EQ(Archive().clearAll(), 1);
    EXPECT_EQ(Archive().lastOrdinal(ANALYSIS), 0);
    // Unlike the replacement of an implausible file, clearing leaves no second copy behind.
    EXPECT_FALSE(std::filesystem::exists(FilePath("AG03_S1.DAT.bak")));
}

} // namespace
