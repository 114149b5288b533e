/*
 * Tests the DSfG API object from outside: posts turn their arguments into byte messages on
 * numbered queue rows, reads ask the archives, and both have to fail before Init and after Exit.
 * The fixture builds the API over fake parts that note their calls in a journal. Without the
 * manager thread a posted message stays in its row, where a test drains it and compares the bytes,
 * or fills the row until a post is refused. With the thread running the message is handled in the
 * background, so a test first waits for a journal entry or a changed answer and then checks the
 * rest.
 */
#include "dsfg/stack/C_DSfGApi.h"

#include "dsfg/DsfgTrace.h"
#include "dsfg/stack/C_QueueSet.h"
#include "dsfg/values/C_DSfG_Global.h"
#include "platform/Thread.h"
#include "tests/core/time/ClockFixture.h"
#include "tests/dsfg/stack/FakeDsfgParts.h"
#include "tests/support/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// Each API built here gets this retry through Options, so the test in which a poster gives up on a
// full queue goes through the whole wait with it.
constexpr QueueRetry FAST_RETRY{10, 1};
// Eight different bytes, so that a swapped or lost byte shows: written little-endian the value
// reads 0807060504030201.
constexpr std::int64_t T = 0x0102030405060708;

DsfgApiOptions Options(DsfgStackParts parts, bool thread)
{
    DsfgApiOptions options;
    options.parts = std::move(parts);
    options.retry = FAST_RETRY;
    options.startManagerThread = thread;
    return options;
}

// The bytes as hex pairs, to compare a message with its layout written out.
std::string HexBytes(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    // Room for two hex digits and the terminating null. The format pads with a zero, so 0x03
    // becomes "03" and the text stays two characters per byte.
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// Takes whatever the queue holds at this moment, so a message that came out too long shows as
// extra bytes. An empty queue gives an empty vector and is not read.
std::vector<std::uint8_t> Drain(C_Queue* queue)
{
    std::vector<std::uint8_t> bytes(queue->GetUsed());
    if (!bytes.empty())
        (void)queue->Read(bytes.data(), std::uint32_t(bytes.size()));
    return bytes;
}

// The text may stand anywhere in a line, so a test need not know what the trace puts in front of
// it.
bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// The journal is declared before the API and therefore outlives it: members are destroyed in
// reverse order, and the fake parts are handed the journal to write to.
class C_DSfGApiTest : public ClockFixture {
protected:
    // An API whose manager runs no thread: what a post queued stays there to be read.
    void InitQueued()
    {
        api = std::make_unique<C_DSfGApi>(Options(FakeParts(journal), false));
        // A failed ASSERT leaves only this helper, not the test that called it, so the test would
        // carry on with an API that is not initialised.
        ASSERT_EQ(api->Init(), 1);
    }
    void InitRunning(const FakePartsSetup& setup = {})
    {
        api = std::make_unique<C_DSfGApi>(Options(FakeParts(journal, setup), true));
        ASSERT_EQ(api->Init(), 1);
    }
    C_Queue* Row(int row) { return api->QueueSet()->GetReadQueue(row); }

    DsfgJournal journal;
    std::unique_ptr<C_DSfGApi> api;
};

} // namespace

// Each case posts once and compares the whole row with the layout written out. Messages on rows 3
// and 6 start with a 4-byte id, while the time on row 2 and the CAN frame on row 4 are bare
// records. An 8-byte value after the id is preceded by four zero bytes, which puts it at offset 8.
TEST_F(C_DSfGApiTest, MessagesAreWrittenFieldByFieldLittleEndian)
{
    struct Case {
        const char* name;
        std::function<int(C_DSfGApi&)> post;
        int row;
        const char* bytes;
    };
    // 21600 is 0x5460, hence the bytes 60 54 and six zeros in the expected text.
    const std::uint64_t dayStart = 21600;
    // Each preset has a different byte pattern, so that both the order of the four and the byte
    // order within each can be seen: 0x0ABC is written as BC0A.
    const std::uint16_t presets[4] = {0x0001, 0x0ABC, 0x0300, 0xFFFF};
    CanMessage frame;
    frame.id = 606;
    frame.length = 3;
    // The last byte is set although the length is 3: the record carries all eight data bytes,
    // followed by the length and three zero bytes, 16 bytes in total.
    frame.data = {0xAE, 'B', 'A', 0, 0, 0, 0, 0x77};
    // Kind and flag change places between call and message: sendTrigger(T, 4, 1, 0x1000) gives
    // flag 1 and then kind 0x1000, but the bytes hold the kind 00100000 before the flag 01000000.
    // Triggers without an event number carry -1, written FFFFFFFF; an alarm with event 300, which
    // is 0x12C, ends in 2C010000.
    const Case cases[] = {
        {"day start", [&](C_DSfGApi& a) { return a.setDayStart(&dayStart); }, 3,
         "00000000"
         "00000000"
         "6054000000000000"},
        {"archive streams", [](C_DSfGApi& a) { return a.setArchiveStreams(4); }, 3,
         "01000000"
         "04000000"},
        {"CAN buses", [](C_DSfGApi& a) { return a.setCanBuses(2); }, 3,
         "02000000"
         "02000000"},
        {"bus addresses",
         [](C_DSfGApi& a) { return a.setBusAddresses(1, "ABCD\0\0\0\0EFGHIJKLM"); }, 3,
         "03000000"
         "01000000"
         "41424344"
         "00000000"
         "45464748"
         "494A4B4C"
         "4D"
         "0000000000000000000000000000000000000000000000000000000000000000000000"},
        {"CRC-12 presets", [&](C_DSfGApi& a) { return a.setCrc12Presets(presets); }, 3,
         "04000000"
         "0100"
         "BC0A"
         "0003"
         "FFFF"},
        {"time", [](C_DSfGApi& a) { return a.sendTime(T); }, 2, "0807060504030201"},
        {"time synchronisation", [](C_DSfGApi& a) { return a.sendTimeSync(); }, 6, "08000000"},
        {"close files", [](C_DSfGApi& a) { return a.closeArchiveFiles(); }, 6, "09000000"},
        {"clear all", [](C_DSfGApi& a) { return a.clearAllArchives(); }, 6, "0B000000"},
        {"clear group", [](C_DSfGApi& a) { return a.clearArchiveGroup(3, 24); }, 6,
         "0E000000"
         "03000000"
         "18000000"},
        {"calibration of all streams", [](C_DSfGApi& a) { return a.sendCalibration(T, 4); }, 6,
         "0A000000"
         "00000000"
         "0807060504030201"
         "04000000"
         "20000000"
         "00000000"
         "FFFFFFFF"},
        {"reference gas", [](C_DSfGApi& a) { return a.sendReferenceAnalysis(T, 4); }, 6,
         "0A000000"
         "00000000"
         "0807060504030201"
         "04000000"
         "40000000"
         "00000000"
         "FFFFFFFF"},
        {"analysis", [](C_DSfGApi& a) { return a.sendStreamAnalysis(T, 2); }, 6,
         "0A000000"
         "00000000"
         "0807060504030201"
         "02000000"
         "10000000"
         "00000000"
         "FFFFFFFF"},
        {"marker", [](C_DSfGApi& a) { return a.sendTrigger(T, 4, 1, 0x1000); }, 6,
         "0A000000"
         "00000000"
         "0807060504030201"
         "04000000"
         "00100000"
         "01000000"
         "FFFFFFFF"},
        {"alarm coming", [](C_DSfGApi& a) { return a.sendAlarmEvent(T, 1, 1, 300); }, 6,
         "0A000000"
         "00000000"
         "0807060504030201"
         "01000000"
         "01000000"
         "01000000"
         "2C010000"},
        {"warning going", [](C_DSfGApi& a) { return a.sendWarningEvent(T, 0, 0, 7); }, 6,
         "0A000000"
         "00000000"
         "0807060504030201"
         "00000000"
         "02000000"
         "00000000"
         "07000000"},
        {"note", [](C_DSfGApi& a) { return a.sendNoteEvent(T, 3, 1, 231); }, 6,
         "0A000000"
         "00000000"
         "0807060504030201"
         "03000000"
         "04000000"
         "01000000"
         "E7000000"},
        {"CAN frame", [&](C_DSfGApi& a) { return a.sendCanFrame(frame); }, 4,
         "5E020000"
         "AE42410000000077"
         "03"
         "000000"},
    };
    InitQueued();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.post(*api), 1);
        EXPECT_TRUE(api->QueueSet()->GetReadEvent(c.row)->IsSet());
        EXPECT_EQ(HexBytes(Drain(Row(c.row))), c.bytes);
        // Several cases share a row. A signal left set by one case would let the next one pass the
        // check above even if its own post signalled nothing.
        api->QueueSet()->GetReadEvent(c.row)->ResetEvent();
    }
}

TEST_F(C_DSfGApiTest, ArgumentsOutOfRangeSendNothing)
{
    InitQueued();
    // The values lie just outside the accepted ranges. A note may name stream 4, which stands for
    // all streams, so 5 is the first one refused; clearing a group needs a single stream, so there
    // 4 is refused already. Groups end at 24, and sendMsg itself refuses rows 0 and 7.
    const std::function<int(C_DSfGApi&)> posts[] = {
        [](C_DSfGApi& a) { return a.setArchiveStreams(0); },
        [](C_DSfGApi& a) { return a.setArchiveStreams(5); },
        [](C_DSfGApi& a) { return a.setCanBuses(3); },
        [](C_DSfGApi& a) { return a.setCanBuses(-1); },
        [](C_DSfGApi& a) { return a.setDayStart(nullptr); },
        [](C_DSfGApi& a) { return a.setBusAddresses(0, nullptr); },
        [](C_DSfGApi& a) { return a.setBusAddresses(2, "ABCDEFGHIJKLMNOPQ"); },
        [](C_DSfGApi& a) { return a.setCrc12Presets(nullptr); },
        [](C_DSfGApi& a) { return a.sendNoteEvent(T, 5, 1, 1); },
        [](C_DSfGApi& a) { return a.sendStreamAnalysis(T, -1); },
        [](C_DSfGApi& a) { return a.clearArchiveGroup(4, 0); },
        [](C_DSfGApi& a) { return a.clearArchiveGroup(0, 25); },
        [](C_DSfGApi& a) { return a.sendMsg(0, reinterpret_cast<const std::uint8_t*>("x"), 1); },
        [](C_DSfGApi& a) { return a.sendMsg(7, reinterpret_cast<const std::uint8_t*>("x"), 1); },
    };
    for (std::size_t i = 0; i < std::size(posts); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(posts[i](*api), 0);
    }
    // A return of 0 alone would not show that nothing was written, so the rows are checked as
    // well.
    for (int row = 1; row < C_QueueSet::COUNT; ++row)
        EXPECT_TRUE(Row(row)->IsEmpty()) << row;
}

TEST_F(C_DSfGApiTest, BeforeInitAndAfterExitEveryOperationFails)
{
    // The first pass uses a stack that never had Init, the second one that was initialised and
    // then left. Both have to give the same answers.
    for (bool initialised : {false, true}) {
        SCOPED_TRACE(initialised);
        C_DSfGApi stack(Options(FakeParts(journal), true));
        if (initialised) {
            ASSERT_EQ(stack.Init(), 1);
            stack.Exit();
            stack.Exit(); // a second Exit finds nothing left
        }
        const std::uint64_t seconds = 0;
        const std::uint16_t presets[4] = {};
        std::uint8_t record[136];
        EXPECT_EQ(stack.setDayStart(&seconds), 0);
        EXPECT_EQ(stack.setArchiveStreams(4), 0);
        EXPECT_EQ(stack.setCanBuses(2), 0);
        EXPECT_EQ(stack.setBusAddresses(0, "ABCDEFGHIJKLMNOPQ"), 0);
        EXPECT_EQ(stack.setCrc12Presets(presets), 0);
        // This call and the two DFÜ controls below return nothing to compare; the test only needs
        // them to come back without a running stack.
        stack.setCanSendCallback([](const CanMessage&) { return true; });
        EXPECT_EQ(stack.sendTime(T), 0);
        EXPECT_EQ(stack.sendTimeSync(), 0);
        EXPECT_EQ(stack.sendCanFrame(CanMessage{}), 0);
        EXPECT_EQ(stack.sendAlarmEvent(T, 0, 1, 1), 0);
        EXPECT_EQ(stack.sendTrigger(T, 4, 1, 0x1000), 0);
        EXPECT_EQ(stack.sendCalibration(T, 4), 0);
        EXPECT_EQ(stack.closeArchiveFiles(), 0);
        EXPECT_EQ(stack.clearAllArchives(), 0);
        EXPECT_EQ(stack.clearArchiveGroup(0, 0), 0);
        stack.restartDfue();
        stack.stopDfue();
        EXPECT_EQ(stack.isDfueRunning(), 0);
        // Failure looks different by kind of answer: ordinals give -1, while counts, capacities
        // and record reads give 0.
        EXPECT_EQ(stack.getFirstOrdinal(0, 0), -1);
        EXPECT_EQ(stack.getLastOrdinal(0, 0), -1);
        EXPECT_EQ(stack.findOrdinalByTime(0, 0, T, 0), -1);
        EXPECT_EQ(stack.readRecord(0, 0, -1, record), 0);
        EXPECT_EQ(stack.getGroupCapacity(0, 0), 0u);
        EXPECT_EQ(stack.getGroupCount(0, 0), 0u);
        EXPECT_EQ(stack.isGroupListed(0, 1), 0);
    }
    // Only the initialised stack started and stopped its DFÜ link.
    EXPECT_THAT(journal.Entries(), testing::Contains("L start"));
    EXPECT_THAT(journal.Entries(), testing::Contains("L stop"));
}

TEST_F(C_DSfGApiTest, TheTickAndTheCanReceiverNeverWaitForAFullQueue)
{
    InitQueued();
    ScopedDsfgTraceCapture capture;
    // 63 bytes of the EverySecond queue hold seven times; the eighth is refused at once.
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(api->sendTime(T + i), 1) << i;
    // Seven times take 56 of the 63 bytes, and the 7 left cannot hold another 8.
    EXPECT_EQ(api->sendTime(T + 7), 0);
    // 4095 bytes of the ReadCan queue hold 255 frames.
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(api->sendCanFrame(CanMessage{}), 1) << i;
    // 255 records of 16 bytes take 4080 of the 4095 bytes, which leaves 15, one too few.
    EXPECT_EQ(api->sendCanFrame(CanMessage{}), 0);
    const auto lines = capture.Lines();
    EXPECT_TRUE(Contains(lines, "C_DSfGApi::sendMsg             Overflow Queue id=2 len=8\n"));
    EXPECT_TRUE(Contains(lines, "C_DSfGApi::sendMsg             Overflow Queue id=4 len=16\n"));
    // Neither waited for the reader.
    EXPECT_FALSE(Contains(lines, "Stau nicht aufgeloest"));
    // Still seven times eight bytes: the refused message left no part of itself behind, which a
    // reader would take for the start of the next time.
    EXPECT_EQ(Row(DSFG_ROW_EVERY_SECOND)->GetUsed(), 56u);
}

TEST_F(C_DSfGApiTest, OtherPostersWaitForRoomBeforeTheyGiveUp)
{
    InitQueued();
    ScopedDsfgTraceCapture capture;
    // 2047 bytes of the ReadArchiv queue hold 511 four-byte messages.
    for (int i = 0; i < 511; ++i)
        ASSERT_EQ(api->closeArchiveFiles(), 1) << i;
    // The 511 messages take 2044 bytes and leave 3, far too few for the 32 bytes of a trigger.
    // Unlike the tick, this post waits first, so the queue traces its own line before the API
    // reports the overflow.
    EXPECT_EQ(api->sendCalibration(T, 4), 0);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("C_Queue::Write                 Stau nicht aufgeloest\n"));
    EXPECT_THAT(lines[1], HasSubstr("C_DSfGApi::sendMsg             Overflow Queue id=6 len=32\n"));
}

TEST_F(C_DSfGApiTest, ArchiveReadsAskTheArchiveOfTheStream)
{
    UseZone("W. Europe Standard Time");
    InitRunning();
    ASSERT_EQ(api->setArchiveStreams(3), 1);
    // The post is carried out by the manager thread, so the archives appear some time after it
    // returns. Stream 2 is the last of the three, and once it answers the reads below can rely on
    // all of them.
    ASSERT_TRUE(WaitUntil([&] { return api->getGroupCapacity(2, 0) == 24; }));
    EXPECT_EQ(api->getLastOrdinal(3, 1), -1); // only three streams
    // The fake archive's answers carry the arguments, 1005 for stream 1 and group 5, so a read
    // that reached the wrong stream or group would show.
    EXPECT_EQ(api->getFirstOrdinal(1, 5), 1005);
    EXPECT_EQ(api->getLastOrdinal(2, 3), 2503);
    EXPECT_EQ(api->getGroupCount(0, 24), 24u);
    EXPECT_EQ(api->isGroupListed(1, 3), 1);
    EXPECT_EQ(api->getFirstOrdinal(0, 25), -1);
    EXPECT_EQ(api->getGroupCapacity(0, -1), 0u);
    std::uint8_t record[136] = {};
    EXPECT_EQ(api->readRecord(1, 7, 9, nullptr), 0);
    EXPECT_EQ(api->readRecord(1, 7, 9, record), 1);
    // First and last byte echo the group and the ordinal asked for, which shows that the record is
    // filled up to its 136th byte.
    EXPECT_EQ(record[0], 7);
    EXPECT_EQ(record[135], 9);
    // The time is searched as DSfG seconds: the local calendar time of the instant.
    const std::int64_t utc = Utc(2025, 7, 1, 10, 0, 0);
    // In July the zone is two hours ahead of UTC, so 10:00 UTC is searched as 12:00. The fake adds
    // the group 4 and the last argument 1 to the seconds it was given.
    const std::int64_t local = Utc(2025, 7, 1, 12, 0, 0);
    EXPECT_EQ(api->findOrdinalByTime(1, 4, utc, 1), local + 4 + 1);
    EXPECT_EQ(api->timeFromSeconds(std::uint32_t(local)), utc);
}

TEST_F(C_DSfGApiTest, PostsReachTheManagerThread)
{
    InitRunning();
    // Both settings go to row 3 and the analysis to row 6. The thread serves the lower row first,
    // so archive and bus exist before the trigger is handled.
    ASSERT_EQ(api->setArchiveStreams(2), 1);
    ASSERT_EQ(api->setCanBuses(1), 1);
    ASSERT_EQ(api->sendStreamAnalysis(T, 1), 1);
    // The manager adds the analysis after it has triggered the archive and told the bus, so once
    // this entry is there the two entries below can be checked without waiting.
    EXPECT_TRUE(WaitUntil([&] { return journal.Contains("M addAnalysis 1"); }));
    EXPECT_TRUE(journal.Contains("A1 trigger 10 1"));
    EXPECT_TRUE(journal.Contains("B0 attention 10 Q1"));
}

TEST_F(C_DSfGApiTest, TheDfueControlActsOnTheLink)
{
    InitRunning();
    // Drops the entries made during Init, such as the start of the link.
    journal.Take();
    api->restartDfue();
    api->stopDfue();
    EXPECT_EQ(api->isDfueRunning(), 1);
    EXPECT_THAT(journal.Take(), testing::ElementsAre("L restart", "L stop"));

    // The setup is built in place by a lambda that is called at once. Without a link the controls
    // have nothing to act on, and the state reads 0.
    C_DSfGApi withoutLink(Options(FakeParts(journal,
                                            [] {
                                                FakePartsSetup setup;
                                                setup.dfue = false;
                                                return setup;
                                            }()),
                                  true));
    ASSERT_EQ(withoutLink.Init(), 1);
    withoutLink.restartDfue();
    EXPECT_EQ(withoutLink.isDfueRunning(), 0);
    EXPECT_EQ(withoutLink.Init(), 0); // once only
}

TEST_F(C_DSfGApiTest, GroupChannelsNameTheVariableAndAddressOfEachChannel)
{
    DsfgGroupChannels channels;
    InitQueued();
    EXPECT_EQ(api->getGroupChannels(0, 0, nullptr), 0);
    EXPECT_EQ(api->getGroupChannels(0, 25, &channels), 0);
    // Junk put into the output before the call, so that a channel the call merely skipped cannot
    // pass for a cleared one.
    channels.channels[21].address = {'x', 'x', 'x', 'x', 'x', 'x'};
    ASSERT_EQ(api->getGroupChannels(1, 0, &channels), 1);

    const C_DSfGGroupConfig config;
    const DsfgArchiveChannel& eleven = channels.channels[11];
    // An address has six characters and is filled up with nulls. The length is given explicitly
    // because a string built from the literal alone would end at the first null.
    EXPECT_EQ(std::string(eleven.address.begin(), eleven.address.end()),
              std::string("qei\0\0\0", 6));
    ASSERT_NE(eleven.var, nullptr);
    EXPECT_EQ(eleven.var, C_DSfG_Global().getDescriptor(19, 1));
    // Channels the group does not use are cleared, whatever the output held.
    for (int c = config.channelCount(0); c < DSFG_ARCHIVE_CHANNELS; ++c) {
        EXPECT_EQ(channels.channels[std::size_t(c)].var, nullptr) << c;
        EXPECT_EQ(channels.channels[std::size_t(c)].address[0], 0) << c;
    }
    EXPECT_EQ(channels.triggerMask, config.triggerMask(0));
    EXPECT_EQ(api->getErrorCodeGroup(), config.eventGroup());
    EXPECT_EQ(api->getErrorCodeChannel(), config.eventChannel());
    // The comparison above would also hold if both sides were -1, the answer given after Exit, so
    // the group is checked to be a real one.
    EXPECT_GE(api->getErrorCodeGroup(), 0);

    api->Exit();
    EXPECT_EQ(api->getGroupChannels(1, 0, &channels), 0);
    EXPECT_EQ(api->getErrorCodeGroup(), -1);
    EXPECT_EQ(api->getErrorCodeChannel(), -1);
}
