/*
 * Tests the manager that takes messages from the queue rows and turns them into calls on archives,
 * buses, mean values, cycles, DFÜ framing and link. A test queues an encoded message, lets the
 * manager handle that one message in the test's own thread, and compares the journal written by
 * the fake parts, so both the calls and their order are checked. Archives and buses exist only
 * after the count messages have been handled, which is why most set-ups send these first and then
 * empty the journal. The last tests start the manager's thread to check the order of the rows,
 * stopping, and changing the CAN send function while frames are handled.
 */
#include "dsfg/stack/C_DSfGManager.h"

#include "dsfg/DsfgTrace.h"
#include "dsfg/stack/C_QueueSet.h"
#include "tests/core/time/ClockFixture.h"
#include "tests/dsfg/stack/FakeDsfgParts.h"
#include "tests/support/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

constexpr QueueRetry FAST_RETRY{10, 1};

// A trace line's writer and message as the trace pads them.
std::string Traced(const char* writer, const char* message)
{
    // The writer is padded to 30 characters and cut at 30, then a space follows: the 29 characters
    // of "C_DSfGManager::Do_EverySecond" are thus followed by two spaces before the message.
    char text[256];
    std::snprintf(text, sizeof text, "%-30.30s %s", writer, message);
    return text;
}

// Lets a test state just the settings that differ from the defaults, in the same expression that
// builds the manager.
template <class Edit> FakePartsSetup With(Edit edit)
{
    FakePartsSetup setup;
    edit(setup);
    return setup;
}

// A manager on its own queue set with fake parts, driven one message at a time by the test
// (no thread) unless the test starts it.
class ManagerFixture : public ClockFixture {
protected:
    void Make(const FakePartsSetup& setup = {})
    {
        // The new manager is built before the assignment destroys an old one, and both would use
        // the same queues and journal. A test that builds a second manager has to reset the first
        // beforehand.
        manager = std::make_unique<C_DSfGManager>(queues, FakeParts(journal, setup));
    }
    void Put(int row, const std::vector<std::uint8_t>& msg)
    {
        // Checked because a message that did not fit would otherwise look like one the manager
        // ignored.
        ASSERT_EQ(queues.WriteReadQueue(row, msg.data(), std::uint32_t(msg.size())), 1);
    }
    // Queues one message and has the manager handle it; the journal entries it caused.
    std::vector<std::string> Handle(int row, const std::vector<std::uint8_t>& msg)
    {
        // Entries from set-up or from an earlier message are thrown away first, so the result
        // holds just what this message caused.
        journal.Take();
        Put(row, msg);
        // Handles a single message in the calling thread. Use this only while the manager's own
        // thread is not running, or both would read from the same row.
        manager->Do_AllEvent(row);
        return journal.Take();
    }
    std::vector<std::string> Param(const std::vector<std::uint8_t>& msg)
    {
        return Handle(DSFG_ROW_PARAM, msg);
    }
    std::vector<std::string> Archiv(const std::vector<std::uint8_t>& msg)
    {
        return Handle(DSFG_ROW_ARCHIVE, msg);
    }
    static std::vector<std::uint8_t> Trigger(std::int32_t stream, std::uint32_t kind,
                                             std::uint8_t flag, std::int32_t event,
                                             std::int64_t time = 1000)
    {
        // The default time of 1000 is the second number in the "V setEvent" entries of the tests
        // below.
        return EncodeDsfgTrigger(DsfgTriggerMsg{time, stream, kind, flag, event});
    }
    // Two streams, one CAN bus: the smallest set-up that shows per-stream and per-bus calls.
    void TwoStreamsOneBus(const FakePartsSetup& setup = {})
    {
        Make(setup);
        (void)Param(EncodeDsfgCount(DSFG_MSG_ARCHIVE_STREAMS, 2));
        (void)Param(EncodeDsfgCount(DSFG_MSG_CAN_BUSES, 1));
        // Leaves the journal without the entries of building archives and bus, so that tests can
        // compare complete lists.
        journal.Take();
    }

    // Journal and queues are declared before the manager because it is built on both; destruction
    // runs in reverse order, so the manager goes first.
    DsfgJournal journal;
    C_QueueSet queues{FAST_RETRY};
    std::unique_ptr<C_DSfGManager> manager;
};

using C_DSfGManagerTest = ManagerFixture;

} // namespace

TEST_F(C_DSfGManagerTest, AFullHourClosesTheQuarterHourThenTheHourAndSavesOnce)
{
    // A multiple of 3600, so it ends a quarter hour and an hour at the same time.
    constexpr std::int64_t HOUR = 1735725600; // a full hour
    TwoStreamsOneBus(With([&](FakePartsSetup& s) {
        // Names for each cycle the times at which its fake fires. Cycles 512 and 1024 are not
        // listed, so they are asked but do not fire.
        s.cycleFires = {{128, {HOUR}}, {256, {HOUR}}};
    }));
    // Triggers are printed in hex, so cycle 128 appears as 80 and cycle 256 as 100. For each cycle
    // the means are published before the archives are triggered and reset only afterwards; an
    // earlier reset would take away the values to be recorded. The hour is also added to the day
    // and month values before its reset. The save comes once, after all four cycles.
    EXPECT_THAT(Handle(DSFG_ROW_EVERY_SECOND, EncodeDsfgTime(HOUR)),
                ElementsAre("C128 asked 1735725600", "M publishAll 128", "A0 trigger 80 1",
                            "B0 attention 80 Q0", "A1 trigger 80 1", "B0 attention 80 Q1",
                            "M resetCycle 128", "C256 asked 1735725600", "M publishAll 256",
                            "A0 trigger 100 1", "B0 attention 100 Q0", "A1 trigger 100 1",
                            "B0 attention 100 Q1", "M addHourToDayMonth", "M resetCycle 256",
                            "C512 asked 1735725600", "C1024 asked 1735725600", "M save",
                            "A0 idleTick", "A1 idleTick", "B0 secondTick"));
    // A second in which nothing fires saves nothing.
    EXPECT_THAT(Handle(DSFG_ROW_EVERY_SECOND, EncodeDsfgTime(HOUR + 1)),
                ElementsAre("C128 asked 1735725601", "C256 asked 1735725601",
                            "C512 asked 1735725601", "C1024 asked 1735725601", "A0 idleTick",
                            "A1 idleTick", "B0 secondTick"));
}

TEST_F(C_DSfGManagerTest, WithoutMeanValuesTheCyclesAdvanceButNothingElseHappens)
{
    TwoStreamsOneBus(With([&](FakePartsSetup& s) {
        // Cycle 128 does fire at 900, yet without mean values no archive is triggered and nothing
        // is saved. The cycles are still asked, as the test name says, so that they advance.
        s.means = false;
        s.cycleFires = {{128, {900}}};
    }));
    EXPECT_THAT(Handle(DSFG_ROW_EVERY_SECOND, EncodeDsfgTime(900)),
                ElementsAre("C128 asked 900", "C256 asked 900", "C512 asked 900", "C1024 asked 900",
                            "A0 idleTick", "A1 idleTick", "B0 secondTick"));
}

TEST_F(C_DSfGManagerTest, AnUnreadableTimeFallsBackToTheProgramsLocalTime)
{
    UseZone("W. Europe Standard Time");
    // In January the zone is one hour ahead of UTC.
    SetNow(Utc(2025, 1, 15, 9, 30, 0)); // 10:30 local
    Make(With([&](FakePartsSetup& s) { s.buses = false; }));
    ScopedDsfgTraceCapture capture;
    // Three bytes cannot hold the 8-byte time.
    const std::vector<std::uint8_t> broken = {1, 2, 3};
    const auto entries = Handle(DSFG_ROW_EVERY_SECOND, broken);
    ASSERT_FALSE(entries.empty());
    // The fallback is the local calendar time counted as seconds, 10:30 here, and not the UTC
    // instant of 9:30.
    EXPECT_EQ(entries[0], "C128 asked " + std::to_string(Utc(2025, 1, 15, 10, 30, 0)));
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_THAT(capture.Lines()[0], HasSubstr(Traced("C_DSfGManager::Do_EverySecond",
                                                     "Konnte Zeit nicht von Queue lesen \n")));
    // The three bytes must be gone as well, or the next time would be read from the wrong offset.
    EXPECT_TRUE(queues.GetReadQueue(DSFG_ROW_EVERY_SECOND)->IsEmpty());
}

TEST_F(C_DSfGManagerTest, EventsAndTriggersRunTheirStepsInOrder)
{
    struct Case {
        const char* name;
        // The status the fake reports for a stream. 0x2 counts as undisturbed and gives flag 1 in
        // the status triggers, whereas 0x0008 is a disturbance and gives flag 0.
        std::uint32_t status;
        std::vector<std::uint8_t> msg;
        std::vector<std::string> expected;
    };
    // An event that goes is stored with a negative number, 301 as -301, and numbers 0 and -1 store
    // nothing. Stream 4 stores its event once but triggers each archive and its attention in turn.
    // An analysis or a marker is followed by four status triggers, the kind's base plus 80, 100,
    // 200 and 400: 880 to C00 for the analysis, 1080 to 1400 for the marker. A sample is added to
    // the means only if analysis is the sole kind, even for a stream without an archive.
    const Case cases[] = {
        {"alarm coming",
         0,
         Trigger(1, DSFG_KIND_ALARM, 1, 300),
         {"V setEvent 1 1000 300", "A1 trigger 1 1", "B0 attention 1 Q1"}},
        {"warning going",
         0,
         Trigger(0, DSFG_KIND_WARNING, 0, 301),
         {"V setEvent 0 1000 -301", "A0 trigger 2 1", "B0 attention 2 Q0"}},
        {"note without event number still triggers",
         0,
         Trigger(1, DSFG_KIND_NOTE, 1, 0),
         {"A1 trigger 4 1", "B0 attention 4 Q1"}},
        {"note of all streams",
         0,
         Trigger(4, DSFG_KIND_NOTE, 1, 231),
         {"V setEvent 4 1000 231", "A0 trigger 4 1", "B0 attention 4 Q0", "A1 trigger 4 1",
          "B0 attention 4 Q1"}},
        {"analysis without disturbance",
         0x2,
         Trigger(1, DSFG_KIND_ANALYSIS, 0, -1),
         {"A1 trigger 10 1", "B0 attention 10 Q1", "M addAnalysis 1", "V streamStatus 1",
          "A1 trigger 880 1", "A1 trigger 900 1", "A1 trigger A00 1", "A1 trigger C00 1"}},
        {"analysis with a disturbance bit",
         0x0008,
         Trigger(0, DSFG_KIND_ANALYSIS, 0, -1),
         {"A0 trigger 10 1", "B0 attention 10 Q0", "M addAnalysis 0", "V streamStatus 0",
          "A0 trigger 880 0", "A0 trigger 900 0", "A0 trigger A00 0", "A0 trigger C00 0"}},
        {"analysis bit with another kind is no sample",
         0,
         Trigger(0, DSFG_KIND_ANALYSIS | DSFG_KIND_CALIBRATION, 0, -1),
         {"A0 trigger 30 1", "B0 attention 30 Q0", "V streamStatus 0", "A0 trigger 880 1",
          "A0 trigger 900 1", "A0 trigger A00 1", "A0 trigger C00 1"}},
        {"calibration of all streams",
         0,
         Trigger(4, DSFG_KIND_CALIBRATION, 0, -1),
         {"A0 trigger 20 1", "B0 attention 20 Q0", "A1 trigger 20 1", "B0 attention 20 Q1"}},
        {"marker going writes the status groups with flag 0",
         0,
         Trigger(4, DSFG_KIND_CALIBRATION_MARKER, 0, -1),
         {"A0 trigger 1000 1", "B0 attention 1000 Q0", "A1 trigger 1000 1", "B0 attention 1000 Q1",
          "A0 trigger 1080 0", "A0 trigger 1100 0", "A0 trigger 1200 0", "A0 trigger 1400 0",
          "A1 trigger 1080 0", "A1 trigger 1100 0", "A1 trigger 1200 0", "A1 trigger 1400 0"}},
        {"stream without archive", 0, Trigger(3, DSFG_KIND_ANALYSIS, 0, -1), {"M addAnalysis 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Destroys the previous case's manager before the journal is emptied, so that entries
        // written while it is taken down do not reach this case.
        manager.reset();
        journal.Take();
        TwoStreamsOneBus(With([&](FakePartsSetup& s) { s.streamStatus = c.status; }));
        EXPECT_THAT(Archiv(c.msg), ElementsAreArray(c.expected));
    }
}

TEST_F(C_DSfGManagerTest, ClearingReachesTheArchivesAndTheMeansOfTheirCycles)
{
    TwoStreamsOneBus(With([&](FakePartsSetup& s) {
        // The triggers of group 14 contain 0x100 and 0x200, which are the cycles 256 and 512;
        // 0x1000 belongs to no cycle. Group 0 has only 0x10 and so no cycle at all.
        s.groupMasks = {{14, 0x1100 | 0x200}, {0, 0x10}};
    }));
    EXPECT_THAT(Archiv(EncodeDsfgBare(DSFG_MSG_CLEAR_ALL)),
                ElementsAre("A0 clearAll", "A1 clearAll", "M resetAll"));
    EXPECT_THAT(Archiv(EncodeDsfgClear(DSFG_MSG_CLEAR_STREAM, 1)),
                ElementsAre("A1 clearAll", "M resetStream 1"));
    // The mask 0x180 is 0x80 plus 0x100, so the means of cycles 128 and 256 are reset and those of
    // the other two cycles stay.
    EXPECT_THAT(Archiv(EncodeDsfgClear(DSFG_MSG_CLEAR_BY_MASK, 0, 0x180)),
                ElementsAre("A0 clearByTrigger 180", "M resetStreamCycle 0 128",
                            "M resetStreamCycle 0 256"));
    EXPECT_THAT(
        Archiv(EncodeDsfgClear(DSFG_MSG_CLEAR_GROUP, 1, 14)),
        ElementsAre("A1 clearGroup 14", "M resetStreamCycle 1 256", "M resetStreamCycle 1 512"));
    // No cycle feeds this group, so clearing it leaves the means alone.
    EXPECT_THAT(Archiv(EncodeDsfgClear(DSFG_MSG_CLEAR_GROUP, 0, 0)),
                ElementsAre("A0 clearGroup 0"));
    // With two archives, stream 2 is the first without one. Its means are not reset either.
    EXPECT_THAT(Archiv(EncodeDsfgClear(DSFG_MSG_CLEAR_STREAM, 2)), IsEmpty());
    EXPECT_THAT(Archiv(EncodeDsfgBare(DSFG_MSG_CLOSE_FILES)),
                ElementsAre("A0 closeWrittenFiles", "A1 closeWrittenFiles"));
    EXPECT_THAT(Archiv(EncodeDsfgBare(DSFG_MSG_FREEZE)), ElementsAre("B0 sendFreeze"));
    EXPECT_THAT(Archiv(EncodeDsfgBare(DSFG_MSG_TIME_SYNC)), ElementsAre("B0 sendTimeSync"));
}

TEST_F(C_DSfGManagerTest, ConfigurationBuildsArchivesAndBusesAndKeepsWhatStays)
{
    Make();
    // Cycles and link are there from the start, with the day beginning at 0; archives and buses
    // wait for their counts.
    EXPECT_THAT(journal.Take(), ElementsAre("make C128 at 0", "make C256 at 0", "make C512 at 0",
                                            "make C1024 at 0", "L start"));
    // The mean values learn the number of streams before the first archive is made.
    EXPECT_THAT(Param(EncodeDsfgCount(DSFG_MSG_ARCHIVE_STREAMS, 3)),
                ElementsAre("M setStreams 3", "make A0 of 3", "make A1 of 3", "make A2 of 3"));
    // The identifiers of the second bus lie 50 above those of the first. After a change the
    // framing is told the number of buses, and each bus the number of archives.
    EXPECT_THAT(Param(EncodeDsfgCount(DSFG_MSG_CAN_BUSES, 2)),
                ElementsAre("B0 setSendFunction", "B0 setCanIds 607 605", "B1 setSendFunction",
                            "B1 setCanIds 657 655", "F setBuses 2", "B0 setArchives 3",
                            "B1 setArchives 3"));
    EXPECT_THAT(
        Param(EncodeDsfgCount(DSFG_MSG_ARCHIVE_STREAMS, 2)),
        ElementsAre("M setStreams 2", "A2 destroyed", "B0 setArchives 2", "B1 setArchives 2"));
    EXPECT_THAT(
        Param(EncodeDsfgCount(DSFG_MSG_COUPLER_BUSES, 1)),
        ElementsAre("F setBuses 3", "B0 setArchives 2", "B1 setArchives 2", "K0 setArchives 2"));

    DsfgAddressMsg addresses;
    addresses.bus = 1;
    const std::string letters = "ABCDEFGHIJKLMNOPQ";
    std::copy(letters.begin(), letters.end(), addresses.letters.begin());
    EXPECT_THAT(Param(EncodeDsfgAddresses(DSFG_MSG_BUS_ADDRESSES, addresses)),
                ElementsAre("B1 setBusIndex 1", "B1 setOwnEntities ABCDEFGHIJKLMNOPQ"));
    addresses.bus = 0;
    // The coupler's bus 0 gets index 2 because coupler buses are numbered after the two CAN buses.
    EXPECT_THAT(Param(EncodeDsfgAddresses(DSFG_MSG_COUPLER_ADDRESSES, addresses)),
                ElementsAre("K0 setBusIndex 2", "K0 setOwnEntities ABCDEFGHIJKLMNOPQ"));
    // No bus has this number, so the addresses are dropped without a call.
    addresses.bus = 3;
    EXPECT_THAT(Param(EncodeDsfgAddresses(DSFG_MSG_BUS_ADDRESSES, addresses)), IsEmpty());

    EXPECT_THAT(
        Param(EncodeDsfgCount(DSFG_MSG_CAN_BUSES, 1)),
        ElementsAre("B1 destroyed", "F setBuses 2", "B0 setArchives 2", "K0 setArchives 2"));
    // The message has a preset for each of four streams; those without an archive are passed over.
    EXPECT_THAT(Param(EncodeDsfgCrcPresets({0x111, 0x222, 0x333, 0x444})),
                ElementsAre("A0 crc 111", "A1 crc 222"));
    // A new start of day rebuilds all four cycles and touches neither archives nor buses.
    EXPECT_THAT(Param(EncodeDsfgDayStart(21600)),
                ElementsAre("make C128 at 21600", "make C256 at 21600", "make C512 at 21600",
                            "make C1024 at 21600"));
    // Counts beyond the stack's bounds change nothing.
    EXPECT_THAT(Param(EncodeDsfgCount(DSFG_MSG_ARCHIVE_STREAMS, 5)), IsEmpty());
    EXPECT_THAT(Param(EncodeDsfgCount(DSFG_MSG_CAN_BUSES, 3)), IsEmpty());
}

TEST_F(C_DSfGManagerTest, IdThreeForABusThatDoesNotExistIsIgnored)
{
    Make();
    (void)Param(EncodeDsfgCount(DSFG_MSG_CAN_BUSES, 2));
    DsfgAddressMsg addresses;
    // Buses 0 and 1 exist, so 2 is the first number without a bus; there is no coupler bus here
    // that could take it.
    addresses.bus = 2;
    EXPECT_THAT(Param(EncodeDsfgAddresses(DSFG_MSG_BUS_ADDRESSES, addresses)), IsEmpty());
}

TEST_F(C_DSfGManagerTest, CanFramesGoToTheirBusByIdentifier)
{
    struct Case {
        std::uint32_t id;
        std::vector<std::uint8_t> data;
        const char* expected; // nullptr: ignored
    };
    // Numbers in a frame are little-endian: 05 00 00 80 gives 80000005, and 30 02 gives 230 in
    // hex. 605 and 607 are the identifiers handed to the bus by setCanIds, and receiving them has
    // no effect. 650 would be the second bus's 600.
    const Case cases[] = {
        {600, {0, 'C'}, "B0 Acknowledge 0 C"},
        {601, {1}, "B0 setOnline 1"},
        {602, {0x05, 0, 0, 0x80}, "B0 participants 80000005"},
        {603, {0x30, 0x02}, "B0 lowLevelError 0 230"},
        {604, {1, 0, 0, 0, 2, 0, 0, 0}, "B0 statusWords 1 2"},
        {606, {0xAE, 'B', 'A'}, "B0 receiveBytes 3"},
        {605, {1}, nullptr},
        {607, {1}, nullptr},
        {650, {2, 'D'}, nullptr}, // only one CAN bus
        {100, {1}, nullptr},
    };
    Make(With([&](FakePartsSetup& s) { s.dfue = false; }));
    (void)Param(EncodeDsfgCount(DSFG_MSG_CAN_BUSES, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CanMessage msg;
        msg.id = c.id;
        msg.length = std::uint8_t(c.data.size());
        std::copy(c.data.begin(), c.data.end(), msg.data.begin());
        const auto entries = Handle(DSFG_ROW_CAN, EncodeDsfgCanFrame(msg));
        if (c.expected) {
            EXPECT_THAT(entries, ElementsAre(c.expected));
        } else {
            EXPECT_THAT(entries, IsEmpty());
        }
    }
    (void)Param(EncodeDsfgCount(DSFG_MSG_CAN_BUSES, 2));
    // With the second bus in place its identifiers count as well: 651 is the 601 of bus 1. The
    // data was left at its default, hence online 0.
    CanMessage second;
    second.id = 651;
    second.length = 1;
    EXPECT_THAT(Handle(DSFG_ROW_CAN, EncodeDsfgCanFrame(second)), ElementsAre("B1 setOnline 0"));
}

TEST_F(C_DSfGManagerTest, DfueNoticesReachTheFramingAndAFailedReceiveDisconnects)
{
    Make(With([&](FakePartsSetup& s) { s.receiveResult = 0; }));
    // The link takes the next caller only once the session of the closed one has ended here.
    EXPECT_THAT(Handle(DSFG_ROW_DFUE, EncodeDsfgBare(DSFG_MSG_DFUE_CLOSED)),
                ElementsAre("F onLinkClosed", "L sessionEnded"));
    EXPECT_THAT(Handle(DSFG_ROW_DFUE, EncodeDsfgBare(DSFG_MSG_DFUE_SENT)),
                ElementsAre("F onSendComplete"));
    // The fake framing is set to answer 0 to a receive, and the manager ends the connection in
    // response.
    const std::uint8_t ki[] = {'K', 'I'};
    EXPECT_THAT(Handle(DSFG_ROW_DFUE, EncodeDsfgDfueBytes(ki)),
                ElementsAre("F onReceive KI", "L Disconnect"));
    // A session the framing gives up in its second tick (an answer that did not fit).
    EXPECT_THAT(Handle(DSFG_ROW_EVERY_SECOND, EncodeDsfgTime(900)), Contains("L Disconnect"));
}

TEST_F(C_DSfGManagerTest, EachDfueReceiveIsTakenAsOneRecordInOrderWithTheNotices)
{
    // Two receives with a link notice between them, all queued before the manager looks: each
    // message is handled on its own, in the order the link thread wrote them.
    Make();
    // Both receives begin with 0x02 and end with 0x03, so if they were joined or split the journal
    // text would show it.
    const std::uint8_t first[] = {0x02, 'K', 0x03};
    const std::uint8_t second[] = {0x02, 'I', 0x03};
    Put(DSFG_ROW_DFUE, EncodeDsfgDfueBytes(first));
    Put(DSFG_ROW_DFUE, EncodeDsfgBare(DSFG_MSG_DFUE_SENT));
    Put(DSFG_ROW_DFUE, EncodeDsfgDfueBytes(second));
    // Nothing has been handled yet, as no thread runs; this removes just the entries from building
    // the manager.
    journal.Take();
    for (int i = 0; i < 3; ++i)
        manager->Do_AllEvent(DSFG_ROW_DFUE);
    EXPECT_THAT(journal.Take(),
                ElementsAre("F onReceive \x02K\x03", "F onSendComplete", "F onReceive \x02I\x03"));
}

TEST_F(C_DSfGManagerTest, UnknownIdsAndBrokenMessagesAreTracedAndDropped)
{
    TwoStreamsOneBus();
    struct Case {
        const char* name;
        int row;
        std::vector<std::uint8_t> msg;
        std::string trace; // empty: no trace
    };
    // An unknown id is traced with its number, and on the param and archive rows a message too
    // short for an id is traced as -1. A known id with a short payload is dropped silently: {1, 0,
    // 0, 0, 4} is id 1 with one byte of its count. The DFÜ row is silent about a missing id as
    // well, and so is the CAN row about a record cut short.
    const Case cases[] = {
        {"param id 9", DSFG_ROW_PARAM, EncodeDsfgBare(9),
         Traced("C_DSfGManager::Do_Param", "In Do_Param unbekannte FctID = 9\n")},
        {"param shorter than an id",
         DSFG_ROW_PARAM,
         {1, 0},
         Traced("C_DSfGManager::Do_Param", "In Do_Param unbekannte FctID = -1\n")},
        {"param with a short payload", DSFG_ROW_PARAM, {1, 0, 0, 0, 4}, ""},
        {"archive id 3", DSFG_ROW_ARCHIVE, EncodeDsfgCount(3, 1),
         Traced("C_DSfGManager::Do_Archiv", "unbekannte FctID = 3\n")},
        {"archive shorter than an id",
         DSFG_ROW_ARCHIVE,
         {10},
         Traced("C_DSfGManager::Do_Archiv", "unbekannte FctID = -1\n")},
        {"archive trigger cut short", DSFG_ROW_ARCHIVE, {10, 0, 0, 0, 0, 0, 0, 0}, ""},
        {"dfue id 20", DSFG_ROW_DFUE, EncodeDsfgBare(20),
         Traced("C_DSfGManager::Do_DFUE", "unbekannte FctID = 20 \n")},
        {"dfue shorter than an id", DSFG_ROW_DFUE, {15, 0}, ""},
        {"can frame cut short", DSFG_ROW_CAN, {0x58, 2, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so that the line count belongs to this message alone.
        ScopedDsfgTraceCapture capture;
        EXPECT_THAT(Handle(c.row, c.msg), IsEmpty());
        // Bytes left behind would be taken for the beginning of the next message.
        EXPECT_TRUE(queues.GetReadQueue(c.row)->IsEmpty());
        if (!c.trace.empty()) {
            ASSERT_EQ(capture.Lines().size(), 1u);
            EXPECT_THAT(capture.Lines()[0], HasSubstr(c.trace));
        } else {
            EXPECT_THAT(capture.Lines(), IsEmpty());
        }
    }
    ScopedDsfgTraceCapture capture;
    // Rows 0 and 7 have no queue to read. Each call traces one line, and the second is compared in
    // full.
    manager->Do_AllEvent(0);
    manager->Do_AllEvent(7);
    ASSERT_EQ(capture.Lines().size(), 2u);
    EXPECT_THAT(capture.Lines()[1],
                HasSubstr(Traced("C_DSfGManager::Do_AllEvent", "queue=NULL\n")));
}

TEST_F(C_DSfGManagerTest, TheThreadTakesOneMessagePerWakeLowestRowFirst)
{
    TwoStreamsOneBus();
    // The messages are queued in reverse order of their rows and before the thread starts, so the
    // order seen below comes from the rows and not from the time of arrival.
    Put(DSFG_ROW_ARCHIVE, EncodeDsfgBare(DSFG_MSG_FREEZE));
    Put(DSFG_ROW_ARCHIVE, EncodeDsfgBare(DSFG_MSG_TIME_SYNC));
    Put(DSFG_ROW_PARAM, EncodeDsfgCrcPresets({1, 2, 3, 4}));
    Put(DSFG_ROW_EVERY_SECOND, EncodeDsfgTime(5));
    ASSERT_EQ(manager->start(), 1);
    EXPECT_EQ(manager->start(), 0);
    // This is the second message of the highest row used and therefore the last to be handled;
    // once it is seen, the others are done.
    ASSERT_TRUE(WaitUntil([&] { return journal.Contains("B0 sendTimeSync"); }));
    std::vector<std::string> order;
    for (const std::string& e : journal.Take()) {
        // A tick and the presets cause further entries, so one typical entry is picked for each
        // message.
        if (e == "B0 secondTick" || e == "A0 crc 1" || e == "B0 sendFreeze" ||
            e == "B0 sendTimeSync")
            order.push_back(e);
    }
    EXPECT_THAT(order,
                ElementsAre("B0 secondTick", "A0 crc 1", "B0 sendFreeze", "B0 sendTimeSync"));
    for (int row = 1; row < C_QueueSet::COUNT; ++row) {
        // The signal has to stay set while a row still holds a message and be cleared once it is
        // empty. The manager clears it some time after the last call, hence the wait.
        EXPECT_TRUE(WaitUntil([&] { return !queues.GetReadEvent(row)->IsSet(); })) << row;
    }
}

TEST_F(C_DSfGManagerTest, AStopEndsTheThreadAndLeavesQueuedFrames)
{
    TwoStreamsOneBus();
    CanMessage frame;
    // Handled, such a frame would leave a "setOnline" entry, so the empty journal below shows that
    // none was taken.
    frame.id = 601;
    frame.length = 1;
    Put(DSFG_ROW_CAN, EncodeDsfgCanFrame(frame));
    Put(DSFG_ROW_CAN, EncodeDsfgCanFrame(frame));
    // Set before the start, so the thread finds the stop and the frames waiting together and has
    // to prefer the stop.
    queues.SetReadEvent(DSFG_ROW_STOP);
    ASSERT_EQ(manager->start(), 1);
    EXPECT_TRUE(WaitUntil([&] { return !manager->isRunning(); }));
    EXPECT_EQ(queues.GetReadQueue(DSFG_ROW_CAN)->GetUsed(), 2 * DSFG_CAN_RECORD_SIZE);
    EXPECT_THAT(journal.Take(), IsEmpty());
}

TEST_F(C_DSfGManagerTest, BytesOnTheCouplerRowAreDroppedAndTheRowsBelowItStillServed)
{
    TwoStreamsOneBus();
    ASSERT_EQ(manager->start(), 1);
    const std::vector<std::uint8_t> stray = {1, 2, 3, 4, 5};
    // The coupler row comes before the archive row. If its bytes stayed and its signal remained
    // set, the thread would pick this row at each wake and the clear message would never have its
    // turn.
    Put(DSFG_ROW_COUPLER, stray);
    Put(DSFG_ROW_ARCHIVE, EncodeDsfgBare(DSFG_MSG_CLEAR_ALL));
    EXPECT_TRUE(WaitUntil([&] { return journal.Contains("M resetAll"); }));
    EXPECT_TRUE(queues.GetReadQueue(DSFG_ROW_COUPLER)->IsEmpty());
    EXPECT_TRUE(WaitUntil([&] { return !queues.GetReadEvent(DSFG_ROW_COUPLER)->IsSet(); }));
}

TEST_F(C_DSfGManagerTest, TheCanSendFunctionChangesWhileTheBusesSendWithoutARace)
{
    // Static because the callbacks capture nothing, and atomic because the manager thread counts
    // while the test reads.
    static std::atomic<int> sentFirst{0};
    static std::atomic<int> sentSecond{0};
    // Statics keep their values when the test is repeated in one process, so they are set back
    // here.
    sentFirst = 0;
    sentSecond = 0;
    DsfgCanSendCallback first = [](const CanMessage&) { return ++sentFirst > 0; };
    DsfgCanSendCallback second = [](const CanMessage&) { return ++sentSecond > 0; };
    Make(With([&](FakePartsSetup& s) { s.dfue = false; }));
    (void)Param(EncodeDsfgCount(DSFG_MSG_CAN_BUSES, 1));
    ASSERT_EQ(manager->start(), 1);
    CanMessage frame;
    frame.id = 606;
    frame.length = 2;
    // Encoded once and queued again and again. In the loop the result of the write is ignored: the
    // row may be full for a moment, and a lost frame does not matter there.
    const auto record = EncodeDsfgCanFrame(frame);
    // Frames keep the bus sending from the manager thread while the function is replaced.
    for (int i = 0; i < 400; ++i) {
        // Even turns set the first function and odd turns the second, while the thread may be in
        // the middle of a send.
        manager->setCanSendCallback(i % 2 ? second : first);
        (void)queues.WriteReadQueue(DSFG_ROW_CAN, record.data(), DSFG_CAN_RECORD_SIZE);
    }
    EXPECT_TRUE(WaitUntil([&] { return queues.GetReadQueue(DSFG_ROW_CAN)->IsEmpty(); }));
    manager->setCanSendCallback(second);
    // Read after the second function has been set for good, so a higher count shows that sending
    // goes through it.
    const int before = sentSecond;
    Put(DSFG_ROW_CAN, record);
    EXPECT_TRUE(WaitUntil([&] { return sentSecond > before; }));
    EXPECT_GT(sentFirst + sentSecond, 0);
}
