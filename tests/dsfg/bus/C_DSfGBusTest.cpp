#include "dsfg/bus/C_DSfGBus.h"

#include "core/log/DiagnosticLog.h"
#include "core/time/ClockSync.h"
#include "core/time/TimeVariables.h"
#include "core/vars/VarAccessCallbacks.h"
#include "dsfg/stack/DsfgProductParts.h"
#include "tests/dsfg/bus/DsfgBusFixture.h"
#include "tests/dsfg/bus/FakeBusArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

class BusTest : public DsfgBusFixture {};

std::string TraceText(const ScopedDsfgTraceCapture& trace)
{
    std::string all;
    for (const std::string& line : trace.Lines())
        all += line;
    return all;
}

TEST_F(BusTest, StandardQueryAnswersValuesEntityTextsAndUnknownAddresses)
{
    Deliver('B', 'A', true,
            Header(17, 'B', 'A', 'J', 'M') + US + "aaa" + GS + "aab" + GS + "abb" + GS + "qzzzz" +
                FS);
    std::vector<SentBlock> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const SentBlock& answer = sent[0];
    EXPECT_TRUE(answer.checkOk);
    EXPECT_EQ(answer.sender, 'A');
    EXPECT_EQ(answer.receiver, 'B');
    EXPECT_EQ(answer.node.mask, 255u);
    EXPECT_EQ(answer.node.number, 17);
    EXPECT_EQ(answer.node.dno, 'A');
    EXPECT_EQ(answer.node.nty, 'R');
    EXPECT_EQ(answer.node.deb, 'M');
    EXPECT_EQ(answer.node.elementCount, 4);
    EXPECT_EQ(answer.data, "aaa" + US + "Q1" + GS + "aab" + US + "A" + GS + "abb" + US +
                               "RU6100 Stream1" + GS + "qzzzz" + FS);
}

TEST_F(BusTest, MalformedQueriesAndUnansweredOnes)
{
    struct Case {
        std::string request;
        std::string data; // "" when no answer is due
        char nty, deb;
        int elements;
    } cases[] = {
        {Header(1, 'B', 'A', 'J', 'M') + US + "aaA" + FS, "?" + FS, 'R', 'A', 1},
        {Header(2, 'B', 'A', 'J', 'M') + US + "aaa" + GS + "aabaabaaba" + FS,
         "aaa" + US + "Q1" + GS + "?" + FS, 'R', 'A', 1},
        {Header(3, 'B', 'A', 'J', 'M') + US + "aaa", "?" + FS, 'R', 'A', 1},
        {Header(4, 'B', 'A', 'N', 'M') + US + "aaa" + FS, "", 0, 0, 0},
        {Header(5, 'B', 'A', 'J', 'X') + US + "aaa" + FS, "", 'R', 'A', 1},
        {Header(6, 'B', 'E', 'J', 'M') + US + "aaa" + US + "1" + FS,
         "Einstelltelegramm nicht vorgesehen", 'D', 'A', 0},
        {Header(7, 'B', 'R', 'J', 'M') + FS, "Antwort auf Antworttelegramm mit DFO=J", 'D', 'A', 0},
        {Header(8, 'B', 'U', 'J', 'M') + FS, "Antwort auf unvollstaendiges Telegramm mit DFO=J",
         'D', 'A', 0},
        {Header(9, 'B', 'K', 'J', 'M') + FS, "Antwort auf unbekanntes Telegramm mit DFO=J", 'D',
         'A', 0},
        {Header(10, 'B', 'M', 'J', 'M') + FS, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Case 6 goes to the registration entity C, the rest to A.
        Deliver('B', c.request.find(US + "E" + US) != std::string::npos ? 'C' : 'A', true,
                c.request);
        std::vector<SentBlock> sent = Sent();
        if (c.nty == 0) {
            EXPECT_TRUE(sent.empty()) << c.request;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.request;
        EXPECT_EQ(sent[0].node.nty, c.nty) << c.request;
        EXPECT_EQ(sent[0].node.deb, c.deb) << c.request;
        EXPECT_EQ(sent[0].node.elementCount, c.elements) << c.request;
        if (!c.data.empty()) {
            EXPECT_EQ(sent[0].data, c.data) << c.request;
        }
        Ack(0);
    }
}

TEST_F(BusTest, SettingWritesWithTheTelegramsCodesOnly)
{
    SetText(Var::Messort, "alt");
    // A wrong code changes nothing, and codes are not kept for a later telegram.
    Deliver('B', 'A', true,
            Header(1, 'B', 'E', 'J', 'M') + US + "add" + US + "falsch" + GS + "ade" + US + "x" +
                GS + "ada" + US + "Werk 7" + FS);
    std::vector<SentBlock> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node.nty, 'R');
    EXPECT_EQ(sent[0].node.elementCount, 3);
    EXPECT_EQ(GetText(Var::Messort), "alt");
    Ack(0);
    Deliver('B', 'A', true, Header(2, 'B', 'E', 'J', 'M') + US + "ada" + US + "Werk 7" + FS);
    EXPECT_EQ(GetText(Var::Messort), "alt");
    Sent();
    Ack(0);

    // The right code after the pause that the wrong one started.
    clock.Advance(CODE_WORD_PAUSE_MS);
    Deliver('B', 'A', true,
            Header(3, 'B', 'E', 'J', 'M') + US + "add" + US + "geheim" + GS + "ade" + US + "x" +
                GS + "ada" + US + "Werk 7" + FS);
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(GetText(Var::Messort), "Werk 7");
    std::string data = sent[0].data;
    EXPECT_NE(data.find("ada" + US + "Werk 7" + FS), std::string::npos) << data;
    EXPECT_EQ(sent[0].node.elementCount, 3);
}

// The pause follows the bus partner: after a wrong code from B, B's right code is refused for
// two seconds while E's opens at once.
TEST_F(BusTest, AWrongCodePausesOnlyThePartnerThatSentIt)
{
    SetText(Var::Messort, "alt");
    struct Step {
        const char* name;
        std::int64_t afterMs;
        char from;
        const char* code;
        const char* value;
        const char* stored;
    } steps[] = {
        {"a wrong code from B", 0, 'B', "falsch", "b1", "alt"},
        {"B's right code at once is refused", 0, 'B', "geheim", "b2", "alt"},
        {"E's right code at once writes", 0, 'E', "geheim", "e1", "e1"},
        {"B's, just before two seconds, still refused", CODE_WORD_PAUSE_MS - 1, 'B', "geheim", "b3",
         "e1"},
        {"B's, two seconds after its wrong one, writes", 1, 'B', "geheim", "b4", "b4"},
    };
    int number = 20;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clock.Advance(s.afterMs);
        Deliver(s.from, 'A', true,
                Header(number++, s.from, 'E', 'J', 'M') + US + "add" + US + s.code + GS + "ada" +
                    US + s.value + FS);
        ASSERT_EQ(Sent().size(), 1u);
        Ack(0);
        EXPECT_EQ(GetText(Var::Messort), s.stored);
    }
}

TEST_F(BusTest, TestTelegramIsEchoedWithItsTimes)
{
    std::string header = US + "12415" + US + "4" + US + "1" + US + "1" + US + "B" + US + "T" + US +
                         "J" + US + "M" + US + "231231" + US + "235959S";
    Deliver('B', 'A', true, header + US + "hallo" + FS);
    std::vector<SentBlock> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node.mask, 12415u);
    EXPECT_EQ(sent[0].node.nty, 'T');
    EXPECT_EQ(sent[0].node.dfo, 'N');
    EXPECT_EQ(sent[0].node.zone, 'S');
    DsfgCalendar c = DsfgSecondsToCalendar(sent[0].node.telegramTime);
    EXPECT_EQ(c, (DsfgCalendar{59, 59, 23, 31, 12, 123}));
    EXPECT_EQ(sent[0].data, "hallo" + FS);
}

TEST_F(BusTest, AnEchoAskingForTheSignatureFieldsIsSignedOverItsOwnData)
{
    // A hook that keeps what it was asked to sign.
    struct Signature : DsfgSignatureHook {
        bool IsOn() override { return true; }
        bool Sign(std::span<const std::string_view> texts) override
        {
            signedTexts.assign(texts.begin(), texts.end());
            return true;
        }
        std::string Identity() override { return "GC-7"; }
        std::string Field() override { return "1;240229120000;R;S"; }
        std::vector<std::string> signedTexts;
    } signature;
    bus.setSignature(&signature);
    std::string header = US + "29823" + US + "3" + US + "1" + US + "1" + US + "B" + US + "T" + US +
                         "J" + US + "M" + US + "ZENTRALE" + US + "231231" + US + "235959S" + US +
                         "0;231231235959;R;S";
    Deliver('B', 'A', true, header + US + "hallo" + FS);
    std::vector<SentBlock> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node.mask, 29823u);
    EXPECT_EQ(sent[0].data, "hallo" + FS);
    EXPECT_EQ(signature.signedTexts, std::vector<std::string>{"hallo" + FS});
}

TEST_F(BusTest, ABlockWhoseStartTheControllerRefusedGoesAgainWhole)
{
    // The controller takes no torn block: after a refused part nothing more of it is offered,
    // and the guard sends the whole block again.
    sendWorks = false;
    Deliver('B', 'A', true, Header(21, 'B', 'A', 'J', 'M') + US + "aaa" + FS);
    ASSERT_EQ(std::count_if(frames.begin(), frames.end(),
                            [](const CanMessage& m) { return m.id == 607; }),
              1);
    EXPECT_TRUE(Sent().empty());
    sendWorks = true;
    clock.Advance(30000);
    bus.secondTick();
    std::vector<SentBlock> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].checkOk);
    EXPECT_EQ(sent[0].node.number, 21);
}

TEST_F(BusTest, RangeQueryTooLongIsCutAt32BlocksEndingWithFs)
{
    Deliver('B', 'C', true, Header(9, 'B', 'A', 'J', 'V') + US + "ca" + GS + "cb" + FS);
    std::vector<SentBlock> blocks = AckAll();
    ASSERT_EQ(blocks.size(), 32u);
    int gs = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const SentBlock& b = blocks[i];
        EXPECT_EQ(b.node.blockNumber, static_cast<int>(i + 1));
        EXPECT_EQ(b.node.blockCount, 32);
        EXPECT_EQ(b.node.mask, i == 0 ? 255u : 15u);
        EXPECT_TRUE(b.checkOk);
        EXPECT_EQ(b.last, i == 31);
        gs += static_cast<int>(std::count(b.data.begin(), b.data.end(), DSFG_GS));
    }
    EXPECT_EQ(blocks[0].node.nty, 'U');
    EXPECT_EQ(blocks[0].node.deb, 'M');
    const std::string& last = blocks.back().data;
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), DSFG_FS);
    // The last element is whole: FS stands where its GS stood.
    std::string text = Joined(blocks);
    std::size_t lastGs = text.rfind(DSFG_GS);
    EXPECT_NE(text.find(DSFG_US, lastGs), std::string::npos);
    EXPECT_EQ(blocks[0].node.elementCount, gs + 1);
}

TEST_F(BusTest, BlockBuilderFillsExactlyTheRoom)
{
    bus.setDfueSession(true);
    // US, "255", US, "77", then 3 + 3 + 2 * 4 + 5: 26 characters of header.
    const std::size_t room = DSFG_BLOCK_ROOM - 26;
    for (std::size_t extra : {0u, 1u}) {
        std::string data(room - 1 + extra, 'x');
        ASSERT_EQ(bus.BusPut(Header(77, 'D', 'A', 'N', 'M') + US + data + FS, 'B', 'D'), 1);
        std::vector<SentBlock> blocks = AckAll();
        ASSERT_EQ(blocks.size(), 1 + extra);
        EXPECT_EQ(blocks[0].data.size(), room);
        EXPECT_EQ(blocks[0].node.blockCount, static_cast<int>(1 + extra));
        EXPECT_EQ(Joined(blocks), data + FS);
    }
}

// Texts put in pieces of any size end their blocks exactly where the same text put one character
// at a time does, up to the cut after 32 blocks.
TEST_F(BusTest, BlocksEndAtTheSamePlaceWhateverThePiecesOfTheText)
{
    std::string text;
    for (std::size_t i = 0; i < 40 * DSFG_BLOCK_ROOM; ++i)
        text += static_cast<char>('a' + i % 26);
    // The room of the first block, whose header has mask 255: US, "255", US, "77", then
    // 3 + 3 + 2 * 4 + 5 (the later blocks, with mask 15, have more).
    const std::size_t room = DSFG_BLOCK_ROOM - 26;
    for (std::size_t length : {std::size_t(0), std::size_t(1), room - 1, room, room + 1,
                               3 * room + 5, 32 * room - 1, 32 * room, 40 * room}) {
        for (std::size_t piece : {1u, 2u, 7u, 250u, 100000u}) {
            SCOPED_TRACE(std::to_string(length) + " in pieces of " + std::to_string(piece));
            C_CANInterface byChar, byPiece;
            DsfgTelegramNode charNode, pieceNode;
            for (DsfgTelegramNode* n : {&charNode, &pieceNode}) {
                n->mask = 255;
                n->number = 77;
                n->receiver = 'B';
                n->dno = 'A';
                n->nty = 'R';
                n->blockCount = 0;
            }
            byChar.beginBlock(charNode);
            byPiece.beginBlock(pieceNode);
            const std::string_view all = std::string_view(text).substr(0, length);
            for (char c : all)
                byChar.putChar(charNode, c);
            for (std::size_t at = 0; at < all.size(); at += piece)
                byPiece.putString(pieceNode, all.substr(at, piece));
            EXPECT_EQ(pieceNode.nty, charNode.nty);
            EXPECT_EQ(pieceNode.blockCount, charNode.blockCount);
            EXPECT_EQ(pieceNode.blockNumber, charNode.blockNumber);
            EXPECT_EQ(pieceNode.mask, charNode.mask);
            const DsfgNodeList& expected = byChar.canOutput();
            const DsfgNodeList& blocks = byPiece.canOutput();
            ASSERT_EQ(blocks.size(), expected.size());
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                EXPECT_EQ(blocks[b].text, expected[b].text) << b;
                EXPECT_EQ(blocks[b].blockNumber, expected[b].blockNumber) << b;
                EXPECT_EQ(blocks[b].mask, expected[b].mask) << b;
            }
        }
    }
}

TEST_F(BusTest, AttentionTelegramsCountAndNeedTheBusOnline)
{
    for (int i = 0; i < 9999; ++i) {
        bus.sendAttention(1, 'Q', 0);
        Ack(0);
    }
    frames.clear();
    bus.sendAttention(1, 'Q', 0);
    std::vector<SentBlock> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node.number, 1);
    EXPECT_EQ(sent[0].node.nty, 'L');
    EXPECT_EQ(sent[0].receiver, '@');
    Ack(0);

    bus.sendAttention(1, 'R', 0); // R entities send none
    bus.sendAttention(128, 'Q', 0);
    EXPECT_TRUE(Sent().empty());
    bus.setOnline(false);
    bus.sendAttention(16, 'Q', 4);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(bus.canOutput().empty());
}

TEST_F(BusTest, AcknowledgementsDeadBusyAndRepetition)
{
    ScopedDsfgTraceCapture trace;
    // Two long answers: to B and to E, several blocks each.
    Deliver('B', 'C', true, Header(1, 'B', 'A', 'J', 'V') + US + "ca" + GS + "caaz" + FS);
    Deliver('E', 'C', true, Header(2, 'E', 'A', 'J', 'V') + US + "ca" + GS + "caaz" + FS);
    ASSERT_GE(bus.canOutput().size(), 4u);
    std::vector<SentBlock> order = AckAll();
    // The blocks take turns between the receivers, each telegram's blocks in order.
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[0].receiver, 'B');
    EXPECT_EQ(order[1].receiver, 'E');
    EXPECT_EQ(order[2].receiver, 'B');
    EXPECT_EQ(order[3].receiver, 'E');
    int lastB = 0, lastE = 0;
    for (const SentBlock& b : order) {
        int& last = b.receiver == 'B' ? lastB : lastE;
        EXPECT_EQ(b.node.blockNumber, last + 1);
        last = b.node.blockNumber;
    }

    // Dead: every block to that receiver goes.
    Deliver('B', 'C', true, Header(3, 'B', 'A', 'J', 'V') + US + "ca" + GS + "caaz" + FS);
    Deliver('E', 'A', true, Header(4, 'E', 'A', 'J', 'M') + US + "aaa" + FS);
    Sent();
    Ack(1);
    std::vector<SentBlock> rest = Sent();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].receiver, 'E');
    Ack(0);
    EXPECT_TRUE(bus.canOutput().empty());
    EXPECT_NE(TraceText(trace).find("Empfaenger tot"), std::string::npos);

    // Busy: that receiver's blocks move behind the others.
    Deliver('B', 'A', true, Header(5, 'B', 'A', 'J', 'M') + US + "aaa" + FS);
    Deliver('E', 'A', true, Header(6, 'E', 'A', 'J', 'M') + US + "aab" + FS);
    Sent();
    Ack(2, 'B');
    rest = Sent();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].receiver, 'E');
    EXPECT_NE(TraceText(trace).find("Empfaenger busy"), std::string::npos);

    // Without an acknowledgement the head goes again after 30 s, not before.
    clock.Advance(29000);
    bus.secondTick();
    EXPECT_TRUE(Sent().empty());
    clock.Advance(1000);
    bus.secondTick();
    rest = Sent();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].node.number, 6);
    // Then the busy receiver's block; an OK with nothing waiting does nothing.
    Ack(0);
    rest = Sent();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].receiver, 'B');
    Ack(0);
    EXPECT_TRUE(bus.canOutput().empty());
    Ack(0);
    EXPECT_TRUE(bus.canOutput().empty());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(BusTest, CompleteTelegramIsHandledBehindAnIncompleteOne)
{
    // Block 1 of 2 from E waits; a two-block query from B completes behind it.
    Deliver('E', 'A', false, Header(1, 'E', 'A', 'J', 'M', 2, 1) + US + "aa");
    Deliver('B', 'A', false, Header(2, 'B', 'A', 'J', 'M', 2, 1) + US + "aa");
    Deliver('B', 'A', true, US + "15" + US + "2" + US + "2" + US + "2" + US + "B" + US + "a" + FS);
    std::vector<SentBlock> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].receiver, 'B');
    EXPECT_EQ(sent[0].data, "aaa" + US + "Q1" + FS);
    ASSERT_EQ(bus.inputList().size(), 1u);
    EXPECT_EQ(bus.inputList()[0].dno, 'E');

    // A block that does not follow the last one taken is dropped: the text never mixes.
    auto block = [](int number, const std::string& data) {
        return US + "15" + US + "20" + US + "3" + US + std::to_string(number) + US + "B" + US +
               data;
    };
    Ack(0);
    Deliver('B', 'A', false, Header(20, 'B', 'A', 'J', 'M', 3, 1) + US + "aaa" + GS);
    EXPECT_EQ(bus.receiveBlock(true, block(3, "abb" + FS), 'A', false, 'B'), 0);
    EXPECT_EQ(bus.receiveBlock(false, block(2, "aab" + GS), 'A', false, 'B'), 1);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(bus.receiveBlock(true, block(3, "abb" + FS), 'A', false, 'B'), 1);
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node.number, 20);
    EXPECT_EQ(sent[0].node.elementCount, 3);
    // The waiting telegram ends with its lifetime.
    for (int s = 0; s < DSFG_NODE_LIFETIME; ++s)
        bus.secondTick();
    EXPECT_TRUE(bus.inputList().empty());
}

TEST_F(BusTest, InputListIsCapped)
{
    for (int i = 0; i < 200; ++i)
        bus.receiveBlock(false, Header(i, 'B', 'A', 'J', 'M', 2, 1) + US + "aa", 'A', false, 'B');
    EXPECT_EQ(bus.inputList().size(), DSFG_INPUT_NODES);
}

TEST_F(BusTest, SenderMustMatchTheControllersSender)
{
    ScopedDsfgTraceCapture trace;
    // The header claims to come from D (the device's own D entity) while E sent it.
    Deliver('E', 'A', true, Header(1, 'D', 'A', 'J', 'M') + US + "aaa" + FS);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(bus.dfueOutput().empty());
    EXPECT_NE(TraceText(trace).find("passt nicht"), std::string::npos);
    Deliver('E', 'A', true, Header(2, 'E', 'Z', 'N', 'M') + US + "x" + FS);
    Deliver('B', 'A', true, Header(3, 'E', 'Z', 'N', 'M') + US + "x" + FS);
    EXPECT_EQ(syncs.size(), 0u); // no date or time field in either
    bus.setCheckSender(false);
    Deliver('B', 'A', true, Header(4, 'E', 'A', 'J', 'M') + US + "aaa" + FS);
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(BusTest, TimeSynchronisationTakesTheNearestDay)
{
    // The device's clock: 29.02.2024 23:59:50; a time of 00:00:05 without a date is 15 s ahead.
    clock.Set(1709251190000);
    std::string timeOnly =
        US + "8223" + US + "1" + US + "1" + US + "1" + US + "B" + US + "Z" + US + "000005M";
    Deliver('B', '@', true, timeOnly + FS);
    std::string both = US + "12319" + US + "2" + US + "1" + US + "1" + US + "B" + US + "Z" + US +
                       "240301" + US + "000005M";
    Deliver('B', '@', true, both + FS);
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_EQ(syncs[0].difference, 15);
    EXPECT_EQ(syncs[0].sender, 'B');
    EXPECT_EQ(syncs[1].difference, 15);

    // On a bus that is the time source itself nothing is taken.
    SetU16(Var::DSfG1ZSyncAllow, 1);
    Deliver('B', '@', true, both + FS);
    EXPECT_EQ(syncs.size(), 2u);
}

TEST_F(BusTest, TimeSynchronisationWithoutARealDateOrTimeIsDropped)
{
    // Mask 12319: number, block count and number, DNO, NTY, date and time.
    auto header = [](int number, const char* date, const char* time) {
        return US + "12319" + US + std::to_string(number) + US + "1" + US + "1" + US + "B" + US +
               "Z" + US + date + US + time + FS;
    };
    Deliver('B', '@', true, header(1, "261340", "256161M"));
    Deliver('B', '@', true, header(2, "240230", "120000M"));
    Deliver('B', '@', true, header(3, "240229", "126000M"));
    EXPECT_TRUE(syncs.empty());
    EXPECT_TRUE(bus.inputList().empty());
    // The device's clock: 29.02.2024 12:00:00; a real time 5 s later is taken.
    Deliver('B', '@', true, header(4, "240229", "120005M"));
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].difference, 5);
    EXPECT_EQ(syncs[0].sender, 'B');
}

TEST_F(BusTest, WritingTheClockElementSetsTheClockOnlyFromTheSyncInstance)
{
    // The program's own clock synchronisation: bus 1 is the time source, entity B its instance.
    bus.setClockSync({});
    VarDbTimeVariables timeVars;
    ScopedLinks timeLinks([&timeVars](ServiceLinks& l) { l.timeVariables = &timeVars; });
    SetU16(Var::Language, 1); // English log texts
    SetU16(Var::TimeSyncMode, 1);
    const std::int64_t base = clock.UtcSeconds();
    auto hex = [](std::int64_t dsfgSeconds) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(dsfgSeconds));
        return std::string(text);
    };
    struct Case {
        const char* name;
        char writer;
        std::uint16_t syncInstance;
        bool taken;
        const char* line; // after " -> "
    } cases[] = {
        {"from the sync instance", 'B', 2, true, "Sync (Inst 'B', DSfG-1)"},
        {"from another instance", 'E', 2, false, "No sync (Inst 'E', DSfG-1)"},
        {"with no sync instance", 'B', 0, false, "No sync (Inst 'B', DSfG-1)"},
    };
    int number = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetU16(Var::DsfgSyncInstanz, c.syncInstance);
        clock.Set(base * 1000);
        const std::int64_t now = DsfgNow();
        ClearLogQueue();
        ResetBusClockLineCounts();
        Deliver(c.writer, 'A', true,
                Header(number++, c.writer, 'E', 'J', 'M') + US + "aca" + US + hex(now + 101) + FS);
        const std::int64_t moved = c.taken ? 101 : 0;
        EXPECT_EQ(clock.UtcSeconds(), base + moved);
        std::vector<SentBlock> sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].receiver, c.writer);
        EXPECT_EQ(sent[0].node.nty, 'R');
        EXPECT_EQ(sent[0].node.deb, 'M');
        // The element as it now is: the clock, moved or not.
        EXPECT_EQ(sent[0].data, "aca" + US + hex(now + moved) + FS);
        Ack(0);
        std::vector<std::string> lines;
        for (const auto& e : LogSnapshot())
            if (e.channel == LogChannel("Time"))
                lines.push_back(e.text.substr(std::min(e.text.find(" -> ") + 4, e.text.size())));
        EXPECT_EQ(lines, std::vector<std::string>{c.line});

        // A time telegram of the writer with the same time moves the clock alike.
        clock.Set(base * 1000);
        Deliver(c.writer, '@', true,
                US + "12319" + US + std::to_string(number++) + US + "1" + US + "1" + US + c.writer +
                    US + "Z" + US + "240229" + US + "120141M" + FS);
        EXPECT_EQ(clock.UtcSeconds(), base + moved);
    }
}

TEST_F(BusTest, TimeSyncTelegramComesFromTheFirstEntityWhenAllowed)
{
    bus.sendTimeSync();
    EXPECT_TRUE(Sent().empty());
    SetU16(Var::DSfG1ZSyncAllow, 1);
    bus.sendTimeSync();
    std::vector<SentBlock> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node.nty, 'Z');
    EXPECT_EQ(sent[0].receiver, '@');
    EXPECT_EQ(sent[0].sender, 'D');
    EXPECT_EQ(sent[0].node.mask, 12543u);
}

TEST_F(BusTest, CentralStationBlocksLeaveAsOneWriteEach)
{
    std::vector<std::string> writes;
    bool room = true;
    bus.setDfueWriter([&](std::string_view bytes) {
        if (!room)
            return false;
        writes.emplace_back(bytes);
        return true;
    });
    // Without a session the D entity's telegrams are not copied, and a query from the central
    // station's entity D is answered to it.
    bus.setDfueSession(true);
    EXPECT_EQ(bus.entityAt('D')->letter, 'd');
    // A telegram for D from the bus goes to the central station.
    Deliver('B', 'D', true, Header(5, 'B', 'A', 'J', 'M') + US + "aaa" + FS);
    ASSERT_EQ(writes.size(), 1u);
    const std::string& w = writes[0];
    EXPECT_EQ(w[0], DSFG_STX);
    EXPECT_EQ(w[1], 'D');
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[w.size() - 3], DSFG_ETX);
    std::uint8_t check = DsfgXor(std::string_view(w).substr(1, w.size() - 3));
    EXPECT_EQ(static_cast<std::uint8_t>(w[w.size() - 2]), 0x20 + (check >> 4));
    EXPECT_EQ(static_cast<std::uint8_t>(w[w.size() - 1]), 0x20 + (check & 15));

    // A write without room keeps the block, and the running check does not count it twice: a
    // telegram of two blocks whose second block has to wait.
    bus.dfueSendComplete();
    Deliver('B', 'D', true, Header(6, 'B', 'A', 'J', 'M') + US + std::string(300, 'x') + FS);
    ASSERT_EQ(bus.dfueOutput().size(), 1u);
    room = false;
    bus.dfueSendComplete();
    EXPECT_EQ(bus.dfueOutput().size(), 1u);
    room = true;
    bus.dfueSendComplete();
    ASSERT_EQ(writes.size(), 3u);
    const std::string frame = writes[1] + writes[2];
    EXPECT_EQ(frame[frame.size() - 3], DSFG_ETX);
    check = DsfgXor(std::string_view(frame).substr(1, frame.size() - 3));
    EXPECT_EQ(static_cast<std::uint8_t>(frame[frame.size() - 2]), 0x20 + (check >> 4));
    EXPECT_EQ(static_cast<std::uint8_t>(frame[frame.size() - 1]), 0x20 + (check & 15));

    // After the session the waiting blocks go.
    room = false;
    bus.dfueSendComplete();
    Deliver('B', 'D', true, Header(7, 'B', 'A', 'J', 'M') + US + "aaa" + FS);
    EXPECT_EQ(bus.dfueOutput().size(), 1u);
    bus.setDfueSession(false);
    EXPECT_TRUE(bus.dfueOutput().empty());
}

// A bus telegram for the central station arrives in up to 99 blocks of up to 1024 characters; its
// copy for the station is cut into blocks of 256, and a header counts at most 32 of them.
TEST_F(BusTest, ACopyForTheCentralStationHoldsAtMost32Blocks)
{
    bus.setDfueWriter([](std::string_view) { return false; });
    bus.setDfueSession(true);
    struct Case {
        int busBlocks;  // of 900 data characters each
        int dfueBlocks; // in the copy
        char nty;
    };
    const Case cases[] = {{8, 29, 'R'}, {10, 32, 'U'}};
    int number = 20;
    for (const Case& c : cases) {
        ScopedDsfgTraceCapture trace;
        bus.setDfueSession(false);
        bus.setDfueSession(true);
        ++number;
        std::string text;
        for (int b = 1; b <= c.busBlocks; ++b) {
            // 60 elements "aaa", US, 10 digits, each followed by GS (the last block's last by FS)
            std::string data;
            for (int e = 0; e < 60; ++e)
                data += "aaa" + US + "0123456789" + GS;
            if (b == c.busBlocks)
                data.back() = DSFG_FS;
            text += data;
            const std::string header = b == 1 ? Header(number, 'B', 'R', 'N', 'M', c.busBlocks, 1)
                                              : US + "15" + US + std::to_string(number) + US +
                                                    std::to_string(c.busBlocks) + US +
                                                    std::to_string(b) + US + "B";
            Deliver('B', 'D', b == c.busBlocks, header + US + data);
        }
        const DsfgNodeList& out = bus.dfueOutput();
        ASSERT_EQ(out.size(), std::size_t(c.dfueBlocks)) << c.busBlocks;
        std::string copied;
        for (const DsfgTelegramNode& n : out) {
            EXPECT_EQ(n.blockCount, c.dfueBlocks);
            EXPECT_EQ(n.nty, c.nty);
            copied += n.text;
        }
        if (c.nty == 'R') {
            EXPECT_EQ(copied, text);
            EXPECT_EQ(out.front().elementCount, 60 * c.busBlocks);
            continue;
        }
        // Cut after the last whole element that fits, and ended with FS.
        ASSERT_LE(copied.size(), 32u * 256);
        EXPECT_EQ(copied.back(), DSFG_FS);
        EXPECT_EQ(text.substr(0, copied.size() - 1), copied.substr(0, copied.size() - 1));
        EXPECT_EQ(text[copied.size() - 1], DSFG_GS);
        EXPECT_EQ(out.front().elementCount, static_cast<int>(copied.size() / 15));
        EXPECT_NE(TraceText(trace).find("fuer die Zentrale zu lang"), std::string::npos);
    }
}

TEST_F(BusTest, BusPutNeedsATransparentCentralStation)
{
    ScopedDsfgTraceCapture trace;
    const std::string telegram = Header(3, 'D', 'A', 'J', 'M') + US + "aaa" + FS;
    EXPECT_EQ(bus.BusPut(telegram, 'B', 'D'), 0);
    EXPECT_NE(TraceText(trace).find("Absender dno=D ist keine Zentrale oder nicht online"),
              std::string::npos);
    bus.setDfueSession(true);
    EXPECT_EQ(bus.BusPut(US + "25x", 'B', 'D'), 0);
    EXPECT_NE(TraceText(trace).find("Header nicht plausibel"), std::string::npos);
    EXPECT_EQ(bus.BusPut(telegram, 'B', 'D'), 1);
    std::vector<SentBlock> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].sender, 'D');
    EXPECT_EQ(sent[0].receiver, 'B');
    EXPECT_EQ(sent[0].node.nty, 'A');
    EXPECT_EQ(sent[0].node.dfo, 'J');
    EXPECT_EQ(sent[0].data, "aaa" + FS);
    // The answer of B goes to the central station.
    std::vector<std::string> writes;
    bus.setDfueWriter([&](std::string_view bytes) {
        writes.emplace_back(bytes);
        return true;
    });
    Ack(0);
    Deliver('B', 'D', true, Header(3, 'B', 'R', 'N', 'M') + US + "aaa" + US + "x" + FS);
    ASSERT_EQ(writes.size(), 1u);
}

TEST_F(BusTest, ValidateCutWithoutGsStillEndsWithFs)
{
    ScopedDsfgTraceCapture trace;
    DsfgTelegramNode node;
    node.receiver = 'B';
    node.dno = 'A';
    node.mask = 255;
    node.number = 5;
    node.nty = 'R';
    node.blockCount = 0;
    bus.beginBlock(node);
    bus.putString(node, std::string(40 * 253, 'x'));
    EXPECT_EQ(node.nty, 'U');
    DsfgNodeList list = bus.canOutput();
    bus.validateNode(list, 5, 0, 32, 0, 'U');
    ASSERT_EQ(list.size(), 32u);
    EXPECT_EQ(list.back().text.back(), DSFG_FS);
    EXPECT_EQ(list.back().text.size(), bus.canOutput()[31].text.size());
    EXPECT_NE(TraceText(trace).find("kein GS im letzten Block"), std::string::npos);
}

} // namespace

namespace {

class ArchiveBusTest : public DsfgBusFixture {
protected:
    void SetUp() override
    {
        DsfgBusFixture::SetUp();
        archives[0] = &archive;
        bus.setArchives(std::span<DsfgBusArchive* const>(archives));
        std::array<char, 17> letters{};
        letters[0] = 'A';
        bus.setOwnEntities(letters);
        frames.clear();
    }
    FakeBusArchive archive;
};

TEST_F(ArchiveBusTest, ArchiveQueriesByOrdinalAndTime)
{
    struct Case {
        char deb;
        std::string range;
        std::string data;
        char answerDeb;
        int elements;
    } cases[] = {
        {'O', "qzzzz" + US + "3" + GS + "qzzzz" + US + US + "7",
         "qzzzz" + US + "v5" + US + "t" + GS + "qzzzz" + US + "v6" + US + "t" + GS + "qzzzz" + US +
             "v7" + US + "t" + FS,
         'O', 3},
        {'O', "qzzzz" + US + "1" + GS + "qzzzz" + US + "2", FS, 'O', 0},
        {'O', "qzzzz" + US + "1" + GS + "qzzzy" + US + "9", "?" + FS, 'A', 1},
        {'O', "qzzzz" + US + "1" + GS + "qzzzz", "?" + FS, 'A', 1},
        {'Z', "qzzzz" + US + "2bc" + GS + "qzzzz" + US + "2BC", "qzzzz" + US + "v7" + US + "t" + FS,
         'O', 1},
    };
    int tno = 30;
    for (const Case& c : cases) {
        Deliver('B', 'A', true, Header(tno, 'B', 'A', 'J', c.deb) + US + c.range + FS);
        std::vector<SentBlock> sent = Sent();
        ASSERT_EQ(sent.size(), 1u) << c.range;
        EXPECT_EQ(sent[0].node.number, tno);
        EXPECT_EQ(sent[0].data, c.data) << c.range;
        EXPECT_EQ(sent[0].node.deb, c.answerDeb) << c.range;
        EXPECT_EQ(sent[0].node.elementCount, c.elements) << c.range;
        Ack(0);
        ++tno;
    }
}

TEST_F(ArchiveBusTest, EntityAndClockElements)
{
    Deliver('B', 'A', true,
            Header(40, 'B', 'A', 'J', 'M') + US + "qica" + GS + "qicb" + GS + "aad" + GS + "aca" +
                GS + "acb" + GS + "qzzzz" + FS);
    std::vector<SentBlock> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    char now[16];
    std::snprintf(now, sizeof now, "%08X", static_cast<unsigned>(DsfgNow()));
    EXPECT_EQ(sent[0].data, "qica" + US + "5" + GS + "qicb" + US + "9" + GS + "aad" + US + "1234" +
                                GS + "aca" + US + now + GS + "acb" + US + DsfgZoneLetter() + GS +
                                "qzzzz" + US + "v-1" + FS);
    EXPECT_EQ(sent[0].node.elementCount, 6);
}

} // namespace

namespace {

// Stream 1's real archive files (four records per group) behind the bus, as the stack hands
// them over, with one hour record written.
class RealArchiveBusTest : public DsfgBusFixture {
protected:
    void SetUp() override
    {
        DsfgBusFixture::SetUp();
        archive = DsfgProductParts(C_DSfGGroupConfig::WithCapacityLimit(4)).makeArchive(0, 1);
        archive->trigger(256, 1);
        DsfgArchiveStream* streams[] = {archive.get()};
        bus.setArchives(std::span<DsfgArchiveStream* const>(streams));
        frames.clear();
    }
    // The data of the answer to a query of entity A, its FS cut off, split at GS; the element
    // count of its first block into count.
    std::vector<std::string> Ask(int number, char deb, const std::string& query, int& count)
    {
        Deliver('B', 'A', true, Header(number, 'B', 'A', 'J', deb) + US + query + FS);
        std::vector<SentBlock> blocks = AckAll();
        EXPECT_FALSE(blocks.empty()) << query;
        if (blocks.empty())
            return {};
        EXPECT_EQ(blocks[0].node.nty, 'R') << query;
        count = blocks[0].node.elementCount;
        std::string data = Joined(blocks);
        EXPECT_EQ(data.back(), DSFG_FS) << query;
        data.pop_back();
        std::vector<std::string> elements;
        for (std::size_t at = 0; at <= data.size() && !data.empty();) {
            std::size_t end = std::min(data.find(DSFG_GS, at), data.size());
            elements.push_back(data.substr(at, end - at));
            at = end + 1;
        }
        return elements;
    }

    std::unique_ptr<DsfgArchiveStream> archive;
};

TEST_F(RealArchiveBusTest, GroupListsCarryTheArchivesValuesAsTheSingleQueriesDo)
{
    // The hour group AG01: each element an address, US and a value of nothing but its own
    // characters.
    int count = 0;
    std::vector<std::string> list = Ask(1, 'M', "qic", count);
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(count, 12);
    for (const std::string& element : list) {
        const std::size_t us = element.find(DSFG_US);
        ASSERT_NE(us, std::string::npos) << element;
        EXPECT_TRUE(std::all_of(element.begin(), element.begin() + us, [](char c) {
            return c >= 'a' && c <= 'z';
        })) << element;
        const std::string value = element.substr(us + 1);
        EXPECT_FALSE(value.empty()) << element;
        EXPECT_EQ(value.find_first_not_of("0123456789ABCDEF.E-"), std::string::npos) << element;
    }
    // Two of its elements asked singly answer the same; the analysis group AG20, which holds no
    // record yet, answers nothing, and leaves no empty element.
    std::vector<std::string> singles = Ask(2, 'M', "qaaad" + GS + "qei" + GS + "qib", count);
    ASSERT_EQ(singles.size(), 2u);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(list.front(), singles[0]);
    EXPECT_EQ(list.back(), singles[1]);
}

TEST_F(RealArchiveBusTest, RangesCountTheElementsTheySendAndSendNoEmptyOne)
{
    // qi..qk holds groups with the hour record, groups without records and lists of values.
    int count = 0;
    std::vector<std::string> elements = Ask(3, 'V', "qi" + GS + "qk", count);
    ASSERT_GT(elements.size(), 20u);
    EXPECT_EQ(count, static_cast<int>(elements.size()));
    for (const std::string& element : elements)
        EXPECT_FALSE(element.empty());
    EXPECT_NE(std::find(elements.begin(), elements.end(), Ask(4, 'M', "qaaad", count)[0]),
              elements.end());
}

TEST_F(BusTest, CentralStationSessionPasswordAndAddresses)
{
    std::vector<std::string> writes;
    bus.setDfueWriter([&](std::string_view bytes) {
        writes.emplace_back(bytes);
        return true;
    });
    // A query of the central station while no session is open: its answer waits for the
    // station and is dropped at the next attempt, with every block to the same receiver.
    ASSERT_EQ(bus.receiveBlock(true, Header(1, 'D', 'A', 'J', 'M') + US + "aaa" + FS, 'A', true),
              1);
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(bus.dfueOutput().empty());
    EXPECT_TRUE(Sent().empty());

    bus.setDfueSession(true);
    EXPECT_EQ(GetU16(Var::DSfGZentState), 1);
    ASSERT_EQ(bus.receiveBlock(true, Header(2, 'D', 'A', 'J', 'M') + US + "aaa" + FS, 'A', true),
              1);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0][1], 'D'); // to the station's entity
    bus.setDfueSession(false);
    EXPECT_EQ(GetU16(Var::DSfGZentState), 0);
    EXPECT_EQ(bus.entityAt('D')->letter, 'D');

    SetText(Var::DSfG1Password, "0123456789abcdef");
    EXPECT_TRUE(bus.matchPassword("0123456789abcdef"));
    EXPECT_FALSE(bus.matchPassword("0123456789abcde"));
    EXPECT_FALSE(bus.matchPassword("0123456789abcdeF"));
    // A password an older version kept with a letter the bus cannot carry: no '?' stands for it.
    SetText(Var::DSfG1Password, "0123456789abcdeé");
    EXPECT_FALSE(bus.matchPassword("0123456789abcde?"));
    EXPECT_FALSE(bus.matchPassword("0123456789abcde"));
    SetText(Var::DSfG1ExtAdrs, "BCE");
    bus.loadDfueAddresses();
    EXPECT_TRUE(bus.isDfueAddress('E'));
    EXPECT_FALSE(bus.isDfueAddress('D'));
    EXPECT_FALSE(bus.isDfueAddress('@'));
    EXPECT_EQ(bus.firstOwnEntity()->address, 'D');
    EXPECT_EQ(bus.getStreamEntityLetters(0), "QR");
    EXPECT_EQ(bus.getOwnAddress('R', 0), 'C');
    EXPECT_EQ(bus.getOwnAddress('R', 1), 0);
}

} // namespace
