#include "dsfg/dfue/C_DSfGDfueProtocol.h"

#include "core/GuessLimiter.h"
#include "core/log/DiagnosticLog.h"
#include "dsfg/DsfgTrace.h"
#include "dsfg/stack/C_Queue.h"
#include "dsfg/stack/DsfgApiMsg.h"
#include "tests/dsfg/bus/DsfgBusFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string PASSWORD = "0123456789abcdef";

std::string Command(const std::string& text)
{
    return std::string(1, DSFG_STX) + text + std::string(1, DSFG_ETX);
}

// A telegram-mode frame: STX, EADR, text, ETX and the two check characters.
std::string Frame(char eadr, const std::string& text)
{
    std::string body = std::string(1, eadr) + text + std::string(1, DSFG_ETX);
    const std::uint8_t check = DsfgXor(body);
    return std::string(1, DSFG_STX) + body + static_cast<char>(0x20 + (check >> 4)) +
           static_cast<char>(0x20 + (check & 0x0F));
}

// The protocol on the bus of the bus fixture (A, C and D own; B and '`', the last bus address,
// active and listed; E active, not listed), with a clock the test moves.
class C_DSfGDfueProtocolTest : public DsfgBusFixture {
protected:
    void SetUp() override
    {
        DsfgBusFixture::SetUp();
        C_DSfGDfueProtocol::ResetPasswordTries();
        SetText(Var::DSfGLoginname, "ZENTRALE0001");
        SetText(Var::DSfG1Password, PASSWORD);
        SetText(Var::DSfG1ExtAdrs, "B`");
        bus.setParticipantMask(1u << 1 | 1u << 4 | 1u << 31); // B, E and '`' active
        bus.setWriteQueue(&write);
        buses[0] = &bus;
        protocol.setBuses(buses);
    }
    // Feeds bytes as one receive; what was written to the station since.
    std::string Receive(const std::string& bytes, int* result = nullptr)
    {
        int r = protocol.onReceive(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (result)
            *result = r;
        return Written();
    }
    std::string Written()
    {
        std::string out(write.GetUsed(), '\0');
        if (!out.empty())
            (void)write.Read(reinterpret_cast<std::uint8_t*>(out.data()),
                             static_cast<std::uint32_t>(out.size()));
        return out;
    }
    // A query to A whose frame's check has 0xF as its low four bits, so that its second check
    // character is 0x2F, the last one allowed. (The high four bits of a check over 7-bit text
    // never exceed 7.)
    static std::string QueryWithCheckNibbleF()
    {
        for (int number = 1;; ++number) {
            std::string text = Header(number, 'D', 'A', 'J', 'M') + US + "aaa" + FS;
            if ((DsfgXor(std::string(1, 'A') + text + std::string(1, DSFG_ETX)) & 0x0F) == 0x0F)
                return text;
        }
    }
    void LogIn()
    {
        ASSERT_EQ(Receive(Command("K") + Command("I" + PASSWORD) + Command("T")),
                  Command("KZENTRALE00010") + Command("IDW1") + Command("T"));
        frames.clear();
    }

    std::int64_t now = 1000;
    C_Queue read{2048};
    C_Queue write{1024};
    C_DSfGDfueProtocol protocol{&read, &write, [this] { return now; }};
    std::array<DsfgBus*, 1> buses{};
};

TEST_F(C_DSfGDfueProtocolTest, CommandsAnswerAsTheSessionAllows)
{
    struct Case {
        std::string command;
        std::string answer;
    };
    const std::string us(1, DSFG_US);
    // Before login only 'K' is answered; afterwards the table.
    EXPECT_EQ(Receive(Command("?")), Command("?"));
    EXPECT_EQ(Receive(Command("K")), Command("KZENTRALE00010"));
    EXPECT_EQ(Receive(Command("K")), Command("KZENTRALE0001"));
    EXPECT_EQ(Receive(Command("U")), Command("?"));
    EXPECT_EQ(Receive(Command("I" + PASSWORD)), Command("IDW1"));
    EXPECT_EQ(protocol.session(), 2);
    const Case cases[] = {
        {"?", "?DEIKTUVY"},
        {"A", "A/"},
        {"Ax", "A/" + us + "/"},
        {"D", "D0" + us + "0" + us + "0" + us + "0" + us + "0"},
        {"E", "ED"},
        {"Ex", "ED" + us + "D"},
        {"YWT", "TABCD`"},
        {"Q", "?"},
        {"", "?"},
        {"I", "I" + PASSWORD},
        {"KNEUERNAME012", "KZENTRALE0001" + us + "NEUERNAME012"},
        {"Kzu kurz", "KNEUERNAME012" + us + "NEUERNAME012"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Receive(Command(c.command)), Command(c.answer)) << c.command;
    EXPECT_EQ(Receive(Command(std::string(1100, 'x'))), Command("!"));
    EXPECT_EQ(protocol.session(), 2);
}

TEST_F(C_DSfGDfueProtocolTest, RefusedLoginIsAnsweredAfterASecondThenTheLinkCloses)
{
    int result = -1;
    EXPECT_EQ(Receive(Command("K") + Command("Iffffffffffffffff") + Command("K"), &result),
              Command("KZENTRALE00010"));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(protocol.session(), 4);
    now += 999;
    protocol.secondTick();
    // Data before the answer went out neither hurry it nor close the link.
    EXPECT_EQ(Receive(Command("K"), &result), "");
    EXPECT_EQ(result, 1);
    now += 1;
    protocol.secondTick();
    EXPECT_EQ(Written(), Command("?"));
    EXPECT_EQ(Receive(Command("K"), &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(protocol.session(), 0);
    // 'T' before a login fails at once and closes at the next data too.
    protocol.onLinkClosed();
    EXPECT_EQ(Receive(Command("T"), &result), Command("?"));
    EXPECT_EQ(Receive(Command("K"), &result), "");
    EXPECT_EQ(result, 0);
}

// A wrong password pauses the logins of the calling station's address, however often it calls
// anew, and no other address; the refused logins go on the log at most once a minute, never with
// the password tried.
TEST_F(C_DSfGDfueProtocolTest, AWrongPasswordPausesTheLoginsOfThatAddressOnly)
{
    std::string caller;
    protocol.setCaller([&caller] { return caller; });
    const std::string wrong = "guessed-password";
    struct Step {
        const char* name;
        std::int64_t afterMs;
        const char* address;
        const std::string& password;
        bool loggedIn;
    } steps[] = {
        {"a wrong password is refused", 0, "10.0.0.1", wrong, false},
        {"the right one, calling anew at once, is refused", 0, "10.0.0.1", PASSWORD, false},
        {"another address logs in at once", 0, "10.0.0.2", PASSWORD, true},
        {"refused still just before two seconds", GuessLimiter::PAUSE_MS - 1, "10.0.0.1", PASSWORD,
         false},
        {"two seconds after the wrong one it logs in", 1, "10.0.0.1", PASSWORD, true},
    };
    ClearLogQueue();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clock.Advance(s.afterMs);
        protocol.onLinkClosed();
        caller = s.address;
        EXPECT_EQ(Receive(Command("K") + Command("I" + s.password)),
                  Command("KZENTRALE00010") + (s.loggedIn ? Command("IDW1") : ""));
        EXPECT_EQ(protocol.session(), s.loggedIn ? 2 : 4);
    }
    int lines = 0;
    for (const LogEntry& e : LogSnapshot()) {
        EXPECT_EQ(e.text.find(wrong), std::string::npos) << e.text;
        lines += e.channel == LogChannel("DsfgDfue");
    }
    EXPECT_EQ(lines, 1);
}

TEST_F(C_DSfGDfueProtocolTest, TelegramFramesAreAcknowledgedAndDelivered)
{
    LogIn();
    const std::string query = Header(5, 'D', 'A', 'J', 'M') + US + "aaa" + FS;
    struct Case {
        const char* name;
        std::string frame;
        char control;
    };
    std::string range = Frame('A', query);
    range[range.size() - 2] = 0x30;
    std::string wrong = Frame('A', query);
    wrong.back() = static_cast<char>(wrong.back() ^ 1);
    std::string broken = Frame('A', query);
    const Case cases[] = {
        {"to own A", Frame('A', query), C_DSfGDfueProtocol::ACK},
        {"to listed B", Frame('B', query), C_DSfGDfueProtocol::ACK},
        {"to active E, not listed", Frame('E', query), C_DSfGDfueProtocol::CAN},
        {"to absent F", Frame('F', query), C_DSfGDfueProtocol::CAN},
        {"check out of range", range, C_DSfGDfueProtocol::ENQ},
        {"wrong check", wrong, C_DSfGDfueProtocol::ENQ},
        {"restarted by STX", broken.substr(0, 10) + broken, C_DSfGDfueProtocol::ACK},
        {"check character 0x2F", Frame('A', QueryWithCheckNibbleF()), C_DSfGDfueProtocol::ACK},
    };
    for (const Case& c : cases) {
        frames.clear();
        const std::string written = Receive(c.frame);
        ASSERT_FALSE(written.empty()) << c.name;
        EXPECT_EQ(written[0], c.control) << c.name;
        const std::vector<SentBlock> sent = Sent();
        if (c.frame[1] == 'B' && c.control == C_DSfGDfueProtocol::ACK) {
            ASSERT_EQ(sent.size(), 1u) << c.name;
            EXPECT_EQ(sent[0].receiver, 'B');
            EXPECT_EQ(sent[0].sender, 'D');
        } else {
            EXPECT_TRUE(sent.empty()) << c.name;
        }
    }
}

TEST_F(C_DSfGDfueProtocolTest, TDropsOnlyTheQueuedReceivesAndKeepsTheNotices)
{
    ASSERT_EQ(Receive(Command("K") + Command("I" + PASSWORD)),
              Command("KZENTRALE00010") + Command("IDW1"));
    // Queued behind the receive that carries 'T': bytes meant for command mode, a notice of a
    // completed send, and more bytes.
    const std::string stale = Command("K");
    std::vector<std::uint8_t> r1 = EncodeDsfgDfueBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(stale.data()), stale.size()));
    std::vector<std::uint8_t> sent = EncodeDsfgBare(DSFG_MSG_DFUE_SENT);
    ASSERT_TRUE(read.Write(r1.data(), std::uint32_t(r1.size())));
    ASSERT_TRUE(read.Write(sent.data(), std::uint32_t(sent.size())));
    ASSERT_TRUE(read.Write(r1.data(), std::uint32_t(r1.size())));
    EXPECT_EQ(Receive(Command("T") + Command("K")), Command("T"));
    EXPECT_EQ(protocol.session(), 3);
    EXPECT_TRUE(read.IsEmpty());
    // A notice of a closed link among them stays, with what follows it, for the manager, whose
    // handling of it ends the session.
    protocol.onLinkClosed();
    std::vector<std::uint8_t> closed = EncodeDsfgBare(DSFG_MSG_DFUE_CLOSED);
    ASSERT_TRUE(read.Write(r1.data(), std::uint32_t(r1.size())));
    ASSERT_TRUE(read.Write(closed.data(), std::uint32_t(closed.size())));
    ASSERT_TRUE(read.Write(r1.data(), std::uint32_t(r1.size())));
    ASSERT_EQ(Receive(Command("K") + Command("I" + PASSWORD)),
              Command("KZENTRALE00010") + Command("IDW1"));
    EXPECT_EQ(Receive(Command("T")), Command("T"));
    EXPECT_EQ(read.GetUsed(), closed.size() + r1.size());
}

// A station that stops reading fills the WriteDfue queue; the manager thread must not wait for
// room there. An answer, an acknowledgement or a refusal that does not fit ends the session at
// once, with one trace line: nothing more is answered or delivered until the link has closed.
TEST_F(C_DSfGDfueProtocolTest, AnAnswerThatDoesNotFitEndsTheSessionWithoutWaiting)
{
    const std::string query = Header(5, 'D', 'A', 'J', 'M') + US + "aaa" + FS;
    struct Case {
        const char* name;
        std::function<void()> before; // the session the case needs
        std::function<int()> act;     // makes what no longer fits; its result
    };
    int result = -1;
    const auto feed = [this](const std::string& bytes) {
        return protocol.onReceive(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    };
    const Case cases[] = {
        {"command answer", [] {}, [&] { return feed(Command("K")); }},
        {"acknowledgement", [this] { LogIn(); }, [&] { return feed(Frame('B', query)); }},
        {"refused login",
         [this] {
             ASSERT_EQ(Receive(Command("K") + Command("I" + std::string(16, 'f'))),
                       Command("KZENTRALE00010"));
         },
         [this] {
             now += C_DSfGDfueProtocol::REFUSAL_DELAY_MS;
             return protocol.secondTick();
         }},
    };
    for (const Case& c : cases) {
        protocol.onLinkClosed();
        c.before();
        frames.clear();
        // The station took nothing: the queue is full.
        const std::string full(write.Size() - 1, 'x');
        ASSERT_TRUE(write.TryWrite(reinterpret_cast<const std::uint8_t*>(full.data()),
                                   std::uint32_t(full.size())));
        ScopedDsfgTraceCapture trace;
        EXPECT_EQ(c.act(), 0) << c.name;
        // Until the link has closed, nothing is answered or delivered, and the session stays
        // given up.
        EXPECT_EQ(feed(Command("K") + Frame('B', query)), 0) << c.name;
        EXPECT_EQ(Written(), full) << c.name;
        EXPECT_EQ(protocol.secondTick(), 0) << c.name;
        EXPECT_TRUE(Sent().empty()) << c.name;
        ASSERT_EQ(trace.Lines().size(), 1u) << c.name;
        EXPECT_THAT(trace.Lines()[0], HasSubstr("WriteDfue voll")) << c.name;
        // The link's notice of the close ends it; the next caller is served.
        protocol.onLinkClosed();
        EXPECT_EQ(Receive(Command("K"), &result), Command("KZENTRALE00010")) << c.name;
        EXPECT_EQ(result, 1) << c.name;
        EXPECT_EQ(protocol.secondTick(), 1) << c.name;
    }
}

TEST_F(C_DSfGDfueProtocolTest, ClosingTheLinkEndsTheBusSessionAndEmptiesTheOutput)
{
    LogIn();
    EXPECT_EQ(bus.entityAt('D')->letter, 'd');
    const std::string pending = "waiting";
    ASSERT_TRUE(write.Write(reinterpret_cast<const std::uint8_t*>(pending.data()),
                            std::uint32_t(pending.size())));
    protocol.onLinkClosed();
    EXPECT_EQ(bus.entityAt('D')->letter, 'D');
    EXPECT_EQ(protocol.session(), 0);
    EXPECT_TRUE(write.IsEmpty());
    EXPECT_EQ(Receive(Command("U")), Command("?"));
}

TEST_F(C_DSfGDfueProtocolTest, ASessionOutlivesAddedBusesButNotItsOwn)
{
    LogIn();
    C_CANInterface second;
    std::array<DsfgBus*, 2> both{&bus, &second};
    protocol.setBuses(both);
    EXPECT_EQ(protocol.session(), 3);
    EXPECT_EQ(protocol.sessionBus(), &bus);
    // The session's bus is removed (and destroyed by the manager before it hands the new list).
    std::array<DsfgBus*, 1> other{&second};
    protocol.setBuses(other);
    EXPECT_EQ(protocol.session(), 0);
    EXPECT_EQ(protocol.sessionBus(), nullptr);
}

// A station without the password holds the one link no longer than LOGIN_TIME_MS from its first
// bytes, whatever it keeps sending meanwhile; one that logged in keeps it past that. Each sends a
// piece every 50 s of the test's clock, the second tick after each.
TEST_F(C_DSfGDfueProtocolTest, AStationThatHasNotLoggedInLosesTheLinkTwoMinutesAfterItsFirstBytes)
{
    const std::string identify = Command("K");
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool logsIn;
    };
    const Case cases[] = {
        {"bytes outside any frame", {"x", "yz", "q"}, false},
        {"a login trickled", {std::string(1, DSFG_STX), "I01", "23"}, false},
        {"identification again and again", {identify, identify, identify}, false},
        {"logged in", {identify + Command("I" + PASSWORD), identify, identify}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        protocol.onLinkClosed();
        const std::int64_t start = now;
        int result = -1;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            now = start + static_cast<std::int64_t>(i) * 50000;
            (void)Receive(c.pieces[i], &result);
            EXPECT_EQ(result, 1) << "piece " << i;
            EXPECT_EQ(protocol.secondTick(), 1) << "piece " << i;
        }
        now = start + C_DSfGDfueProtocol::LOGIN_TIME_MS - 1;
        EXPECT_EQ(protocol.secondTick(), 1);
        now = start + C_DSfGDfueProtocol::LOGIN_TIME_MS;
        EXPECT_EQ(protocol.secondTick(), c.logsIn ? 1 : 0);
        (void)Receive(identify, &result);
        EXPECT_EQ(result, c.logsIn ? 1 : 0) << "what it sends next";
    }
}

} // namespace
