/*
 * Checks how telegrams and status cross between the DSfG bus object and its CAN frames. What the
 * object sends collects in frames, cleared before a step whose output is counted; input goes in
 * through Feed, Deliver and Route, and Sent returns the blocks answered. Telegram bytes leave on
 * id 607 and the own address mask on 605, while 601 to 603 bring online state, participants and
 * errors.
 */
#include "dsfg/bus/C_CANInterface.h"

#include "tests/dsfg/bus/DsfgBusFixture.h"

#include <gtest/gtest.h>

namespace {

class CanInterfaceTest : public DsfgBusFixture {};

// The separator makes a wrong cut between frames fail the comparison, not just a wrong byte.
std::string Hex(const std::vector<CanMessage>& frames)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const CanMessage& m : frames) {
        if (!out.empty())
            out += " | ";
        for (int i = 0; i < m.length; ++i) {
            out += digits[m.data[i] >> 4];
            out += digits[m.data[i] & 15];
        }
    }
    return out;
}

TEST_F(CanInterfaceTest, AttentionTelegramGoesOutAsTheControllerStream)
{
    std::array<char, 17> letters{};
    letters[0] = 'B';
    bus.setOwnEntities(letters);
    frames.clear();
    bus.sendAttention(16, 'Q', 0);
    ASSERT_EQ(frames.size(), 8u);
    for (const CanMessage& m : frames) {
        EXPECT_EQ(m.id, 607u);
        EXPECT_FALSE(m.extended);
    }
    // AE, sender B and receiver @ have a frame of their own. The text from 02 to 03 fills five
    // frames of 8 bytes, then check and AF follow singly. The check 7d is the XOR of the bytes
    // after 02 up to and including 03.
    EXPECT_EQ(Hex(frames), "ae4240 | 021f31323534331f | 311f311f311f421f | 4d1f4e1f4d1f301f | "
                           "3234303232391f31 | 32303030304d1c03 | 7d | af");
}

TEST_F(CanInterfaceTest, OwnAddressMaskFollowsEveryChange)
{
    // A, C and D are the device's: bits 0, 2 and 3.
    EXPECT_EQ(bus.ownMask(), 0b1101u);
    DsfgEntityRow row;
    row.letter = 'W';
    row.stream = 0;
    struct Case {
        char address;
        int result;
        std::uint32_t mask; // sent on 605, 0 for nothing sent
    } cases[] = {
        {'B', 1, 0b1111u}, {'B', 0, 0}, {'`', 1, 0x8000000Fu}, {'@', 0, 0}, {'a', 0, 0},
    };
    // The cases build on each other, as an address once taken stays in the mask. Bit n is 'A' + n,
    // so '`' gives 0x60 - 0x41 = 31, the highest. The second B is a duplicate, '@' lies below the
    // range and 'a' would be bit 32.
    for (const Case& c : cases) {
        frames.clear();
        row.address = c.address;
        EXPECT_EQ(bus.addInstance(row), c.result) << c.address;
        if (c.mask == 0) {
            EXPECT_TRUE(frames.empty()) << c.address;
            continue;
        }
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].id, 605u);
        EXPECT_EQ(frames[0].length, 4);
        // Low byte first; the top byte is made unsigned before the shift because 0x80 << 24 does
        // not fit a 32-bit int.
        std::uint32_t sent = frames[0].data[0] | frames[0].data[1] << 8 | frames[0].data[2] << 16 |
                             static_cast<std::uint32_t>(frames[0].data[3]) << 24;
        EXPECT_EQ(sent, c.mask);
    }
    frames.clear();
    EXPECT_EQ(bus.removeInstance('B'), 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data[0], 0b1101);
}

TEST_F(CanInterfaceTest, ReceiveStreamFindsBlocksAcrossFrames)
{
    const std::string test = Header(5, 'B', 'T', 'J', 'M') + US + "x";
    // Garbage before the start, the block cut into frames of 3 bytes.
    Feed("\x01\xAF\x17", 3);
    Deliver('B', 'A', true, test, 3);
    std::vector<SentBlock> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node.nty, 'T');
    EXPECT_EQ(sent[0].data, "x");
    EXPECT_EQ(bus.receiveState(), 0);

    // 0xAE inside a block is data: the header turns invalid and nothing is answered.
    Ack(0);
    std::string inner = Header(6, 'B', 'T', 'J', 'M');
    // Position 3 is inside the header's mask: "255" arrives as 25, AE, 5.
    inner.insert(3, 1, static_cast<char>(0xAE));
    Deliver('B', 'A', true, inner + US + "x");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(bus.receiveState(), 0);

    // A block longer than 1024 bytes is dropped, and the next one is read again.
    Deliver('B', 'A', true, Header(7, 'B', 'T', 'J', 'M') + US + std::string(1100, 'y'));
    EXPECT_TRUE(Sent().empty());
    Deliver('B', 'A', true, Header(8, 'B', 'T', 'J', 'M') + US + "z");
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node.number, 8);
}

TEST_F(CanInterfaceTest, StatusFramesAndUnknownAcknowledgement)
{
    ScopedDsfgTraceCapture trace;
    CanMessage online;
    online.id = 601;
    online.length = 1;
    Route(online);
    EXPECT_FALSE(bus.online());
    EXPECT_TRUE(frames.empty());
    // Back online, the controller is told the device's addresses again.
    online.data[0] = 1;
    Route(online);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 605u);
    EXPECT_EQ(frames[0].data[0], 0b1101);
    // Only the change from offline to online sends the mask, so the repeated state adds no frame.
    Route(online);
    EXPECT_EQ(frames.size(), 1u);
    CanMessage participants;
    participants.id = 602;
    participants.length = 4;
    // Bits count as in the own mask: 0x06 is B and C, 0x80 in the fourth byte is bit 31, '`'.
    participants.data = {0x06, 0, 0, 0x80};
    Route(participants);
    EXPECT_TRUE(bus.isParticipant('B'));
    EXPECT_TRUE(bus.isParticipant('`'));
    EXPECT_FALSE(bus.isParticipant('A'));

    Ack(3);
    CanMessage errors;
    errors.id = 603;
    errors.length = 2;
    errors.data[0] = 16 | 128;
    errors.data[1] = 2; // 512
    Route(errors);
    std::string all;
    for (const std::string& line : trace.Lines())
        all += line;
    EXPECT_NE(all.find("unbekannter ackType 3"), std::string::npos);
    EXPECT_NE(all.find("unerwartete Zeichen auf dem DSfG-Bus 1"), std::string::npos);
    EXPECT_NE(all.find("Blockcheckfehler auf empfangenem Rundruf Bus 1"), std::string::npos);
    EXPECT_NE(all.find("Falscher Busabschluss Bus 1"), std::string::npos);
    EXPECT_EQ(all.find("Rundruf ignoriert"), std::string::npos);
}

TEST_F(CanInterfaceTest, WrongIdentifierSendsNothing)
{
    ScopedDsfgTraceCapture trace;
    // The first id is for telegram bytes, the second for the address mask. With these two, each
    // call returns 0 and traces one line instead of sending.
    bus.setCanIds(606, 604);
    const std::uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(bus.canPutDSFG_TXD(bytes), 0);
    EXPECT_EQ(bus.canPutDSFG_ADRPATT(1), 0);
    EXPECT_TRUE(frames.empty());
    ASSERT_EQ(trace.Lines().size(), 2u);
    EXPECT_NE(trace.Lines()[0].find("case CAN_ID 606: vergessen"), std::string::npos);
}

} // namespace
