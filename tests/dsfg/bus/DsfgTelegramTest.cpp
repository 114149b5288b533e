#include "dsfg/bus/DsfgTelegram.h"

#include "dsfg/DsfgTrace.h"
#include "dsfg/values/DsfgCalendar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string US(1, DSFG_US), FS(1, DSFG_FS), GS(1, DSFG_GS);

std::uint32_t Seconds(int year, int month, int day, int hour, int minute, int second)
{
    DsfgCalendar c;
    c.year = year - 1900;
    c.month = month;
    c.day = day;
    c.hour = hour;
    c.minute = minute;
    c.second = second;
    return DsfgCalendarToSeconds(c);
}

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A hook that records what it signed.
class FakeSignature : public DsfgSignatureHook {
public:
    bool IsOn() override { return on; }
    bool Sign(std::span<const std::string_view> texts) override
    {
        signedTexts.assign(texts.begin(), texts.end());
        ++signatures;
        return works;
    }
    std::string Identity() override { return identity; }
    std::string Field() override { return "1;240229120000;R" + std::to_string(signatures) + ";S"; }

    std::string identity = "GC-1";
    bool on = true;
    bool works = true;
    int signatures = 0;
    std::vector<std::string> signedTexts;
};

} // namespace

TEST(DsfgHeaderRead, FieldsSeparatorsAndLimits)
{
    struct Case {
        const char* what;
        std::string text;
        DsfgBlockEnd end;
        bool valid;
        std::string data; // data text of a valid block
    } cases[] = {
        {"mask 0 and FS", US + "0" + FS, DsfgBlockEnd::Last, true, ""},
        {"mask 0, US and data", US + "0" + US + "abc" + FS, DsfgBlockEnd::Last, true, "abc" + FS},
        {"vertical bar as separator, mixed with US, FS and GS",
         "|255|7|1|1" + US + "B" + GS + "A|J" + FS + "M|2" + US + "aaa" + FS, DsfgBlockEnd::Last,
         true, "aaa" + FS},
        {"mask 32768", US + "32768" + FS, DsfgBlockEnd::Unknown, false, ""},
        {"mask of 7 digits", US + "0000001" + US + "1" + FS, DsfgBlockEnd::Unknown, false, ""},
        {"a field without a separator after it", US + "1" + US + "12", DsfgBlockEnd::Unknown, false,
         ""},
        {"an empty field", US + "1" + US + FS, DsfgBlockEnd::Unknown, false, ""},
        {"a number of 5 digits", US + "1" + US + "12345" + FS, DsfgBlockEnd::Unknown, false, ""},
        {"a letter field of two", US + "8" + US + "AB" + FS, DsfgBlockEnd::Unknown, false, ""},
        {"block count 0", US + "2" + US + "0" + FS, DsfgBlockEnd::Unknown, false, ""},
        {"PAS of 15", US + "256" + US + std::string(15, 'p') + FS, DsfgBlockEnd::Unknown, true, ""},
        {"PAS of 16", US + "256" + US + std::string(16, 'p') + FS, DsfgBlockEnd::Unknown, false,
         ""},
        {"entity text of 3", US + "512" + US + "Q1x" + FS, DsfgBlockEnd::Unknown, false, ""},
        {"time 120000x", US + "8192" + US + "120000x" + FS, DsfgBlockEnd::Unknown, true, ""},
        {"time with 4 characters after the digits", US + "8192" + US + "120000Mabc" + FS,
         DsfgBlockEnd::Unknown, true, ""},
        {"time too long", US + "8192" + US + "120000Mabcd" + FS, DsfgBlockEnd::Unknown, false, ""},
        {"date not digits", US + "4096" + US + "24O229" + FS, DsfgBlockEnd::Unknown, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DsfgTelegramNode node;
        std::size_t dataStart = 99;
        char separator = 0;
        ASSERT_EQ(ReadDsfgHeader(c.text, c.end, node, dataStart, separator), c.valid);
        if (c.valid) {
            EXPECT_EQ(std::string(c.text.substr(dataStart)), c.data);
            EXPECT_EQ(separator, c.text[0]);
        }
    }

    DsfgTelegramNode node;
    std::size_t dataStart = 0;
    char separator = 0;
    ASSERT_TRUE(ReadDsfgHeader("|255|7|1|1" + US + "B" + GS + "A|J" + FS + "M|2" + US + "x",
                               DsfgBlockEnd::Last, node, dataStart, separator));
    EXPECT_EQ(node.mask, 255u);
    EXPECT_EQ(node.number, 7);
    EXPECT_EQ(node.dno, 'B');
    EXPECT_EQ(node.nty, 'A');
    EXPECT_EQ(node.dfo, 'J');
    EXPECT_EQ(node.deb, 'M');
    EXPECT_EQ(node.elementCount, 2);

    // Every field at once: the largest mask.
    std::string all = US + "32767" + US + "9999" + US + "1" + US + "1" + US + "B" + US + "A" + US +
                      "J" + US + "M" + US + "1" + US + "PAS" + US + "Q1" + US + "ABS" + US + "EMF" +
                      US + "240229" + US + "120000S" + US + "PTB" + FS;
    EXPECT_TRUE(ReadDsfgHeader(all, DsfgBlockEnd::Last, node, dataStart, separator));
    EXPECT_EQ(node.number, 9999);
    EXPECT_EQ(node.zone, 'S');
    EXPECT_EQ(node.telegramTime, Seconds(2024, 2, 29, 12, 0, 0));
}

TEST(DsfgHeaderRead, BlockRuleAndTimes)
{
    struct Case {
        int number, count;
        DsfgBlockEnd end;
        bool valid;
    } cases[] = {
        {2, 2, DsfgBlockEnd::Last, true},     {2, 2, DsfgBlockEnd::Unknown, true},
        {2, 2, DsfgBlockEnd::NotLast, false}, {3, 2, DsfgBlockEnd::Last, false},
        {3, 2, DsfgBlockEnd::Unknown, false}, {3, 2, DsfgBlockEnd::NotLast, false},
        {1, 2, DsfgBlockEnd::Last, false},    {1, 2, DsfgBlockEnd::NotLast, true},
        {1, 2, DsfgBlockEnd::Unknown, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.number << "/" << c.count << " end " << static_cast<int>(c.end));
        DsfgTelegramNode node;
        std::size_t dataStart = 0;
        char separator = 0;
        std::string text = US + "15" + US + "1" + US + std::to_string(c.count) + US +
                           std::to_string(c.number) + US + "B" + US + "x";
        EXPECT_EQ(ReadDsfgHeader(text, c.end, node, dataStart, separator), c.valid);
    }

    struct Date {
        const char* field;
        std::uint32_t expected;
    } dates[] = {
        {"691231", Seconds(2069, 12, 31, 10, 11, 12)},
        {"700101", Seconds(1970, 1, 1, 10, 11, 12)},
        {"2402291234", Seconds(2024, 2, 29, 10, 11, 12)}, // up to 4 characters ignored
    };
    for (const auto& d : dates) {
        SCOPED_TRACE(d.field);
        DsfgTelegramNode node;
        node.telegramTime = Seconds(2001, 5, 6, 10, 11, 12);
        std::size_t dataStart = 0;
        char separator = 0;
        ASSERT_TRUE(ReadDsfgHeader(US + "4096" + US + d.field + FS, DsfgBlockEnd::Unknown, node,
                                   dataStart, separator));
        EXPECT_EQ(node.telegramTime, d.expected);
    }
    DsfgTelegramNode node;
    node.telegramTime = Seconds(2001, 5, 6, 10, 11, 12);
    node.zone = 'M';
    std::size_t dataStart = 0;
    char separator = 0;
    ASSERT_TRUE(ReadDsfgHeader(US + "8192" + US + "120000x" + FS, DsfgBlockEnd::Unknown, node,
                               dataStart, separator));
    EXPECT_EQ(node.telegramTime, Seconds(2001, 5, 6, 12, 0, 0));
    EXPECT_EQ(node.zone, ' ');
}

TEST(DsfgHeaderRead, DateOrTimeThatIsNoCalendarInstantMakesTheHeaderInvalid)
{
    struct Case {
        const char* field;
        std::uint32_t bit;
        bool valid;
    } cases[] = {
        {"261340", DsfgField::DATE, false},  // month 13, day 40
        {"260001", DsfgField::DATE, false},  // month 0
        {"260100", DsfgField::DATE, false},  // day 0
        {"260431", DsfgField::DATE, false},  // 31 April
        {"250229", DsfgField::DATE, false},  // 29 February of a common year
        {"240229", DsfgField::DATE, true},   // of a leap year
        {"991231", DsfgField::DATE, true},   // 31.12.1999
        {"256161M", DsfgField::TIME, false}, // hour 25, minute and second 61
        {"240000M", DsfgField::TIME, false}, {"236000M", DsfgField::TIME, false},
        {"235960M", DsfgField::TIME, false}, {"235959M", DsfgField::TIME, true},
        {"000000", DsfgField::TIME, true},
    };
    const std::uint32_t before = Seconds(2001, 5, 6, 10, 11, 12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        DsfgTelegramNode node;
        node.telegramTime = before;
        std::size_t dataStart = 0;
        char separator = 0;
        EXPECT_EQ(ReadDsfgHeader(US + std::to_string(c.bit) + US + c.field + FS,
                                 DsfgBlockEnd::Unknown, node, dataStart, separator),
                  c.valid);
        if (!c.valid) {
            EXPECT_EQ(node.telegramTime, before);
        }
    }
}

TEST(DsfgFraming, TheAttentionTelegramOfEntityBOnTheCanBus)
{
    DsfgEntityRow b;
    b.address = 'B';
    b.letter = 'Q';
    b.kindText = "Q1";
    b.stream = 0;
    DsfgTelegramNode node;
    node.receiver = '@';
    node.mask = 12543;
    node.number = 1;
    node.dno = 'B';
    node.nty = 'M';
    node.dfo = 'N';
    node.deb = 'M';
    node.created = node.telegramTime = Seconds(2024, 2, 29, 12, 0, 0);
    node.zone = 'M';
    DsfgHeaderContext context;
    context.sender = &b;
    EXPECT_EQ(Hex(FrameDsfgCanBlock(node, context)),
              "02 1f 31 32 35 34 33 1f 31 1f 31 1f 31 1f 42 1f 4d 1f 4e 1f 4d 1f 30 1f 32 34 30 "
              "32 32 39 1f 31 32 30 30 30 30 4d 1c 03 7d");

    // A block that is not the last ends with ETB; the check covers everything after STX.
    node.mask = 15;
    node.blockCount = 2;
    node.text = "abc";
    std::string framed = FrameDsfgCanBlock(node, context);
    EXPECT_EQ(framed[framed.size() - 2], DSFG_ETB);
    EXPECT_EQ(static_cast<std::uint8_t>(framed.back()),
              DsfgXor(std::string_view(framed).substr(1, framed.size() - 2)));
    EXPECT_EQ(framed.substr(framed.size() - 6, 4), US + "abc");
}

// The check folds the bytes several at a time: every length and start, bytes above 127 among
// them, must give the XOR of the bytes one by one.
TEST(DsfgFraming, TheCheckIsTheXorOfEveryByteAtAnyLengthAndStart)
{
    std::string bytes;
    for (int i = 0; i < 40; ++i)
        bytes += static_cast<char>(i * 37 + 11);
    for (std::size_t start : {0u, 1u, 3u, 7u}) {
        for (std::size_t length = 0; start + length <= bytes.size(); ++length) {
            SCOPED_TRACE(std::to_string(start) + "+" + std::to_string(length));
            std::uint8_t expected = 0;
            for (std::size_t i = start; i < start + length; ++i)
                expected ^= static_cast<std::uint8_t>(bytes[i]);
            EXPECT_EQ(DsfgXor(std::string_view(bytes).substr(start, length)), expected);
        }
    }
}

TEST(DsfgFraming, ACheckOfZeroIsSentAsZero)
{
    // Some one-character data text makes the bytes after STX cancel out.
    DsfgTelegramNode node;
    node.mask = 0;
    DsfgHeaderContext context;
    for (int c = 32; c < 127; ++c) {
        node.text = std::string(1, static_cast<char>(c)) + FS;
        std::string framed = FrameDsfgCanBlock(node, context);
        if (DsfgXor(std::string_view(framed).substr(1, framed.size() - 2)) == 0) {
            EXPECT_EQ(framed.back(), '\0');
            return;
        }
    }
    FAIL() << "no text with a zero check";
}

TEST(DsfgFraming, ADfueTelegramOfThreeBlocksIsOneFrame)
{
    DsfgDfueFramer framer;
    DsfgHeaderContext context;
    std::string frame;
    for (int block = 1; block <= 3; ++block) {
        DsfgTelegramNode node;
        node.receiver = 'Z';
        node.mask = block == 1 ? 255 : 15;
        node.number = 5;
        node.blockCount = 3;
        node.blockNumber = block;
        node.dno = 'A';
        node.nty = 'R';
        node.deb = 'M';
        node.elementCount = 3;
        node.text = block == 3 ? "c" + US + "3" + FS
                               : std::string(1, 'a' + block - 1) + US + std::to_string(block) + GS;
        frame += framer.Frame(node, context);
    }
    std::string body = "Z" + US + "255" + US + "5" + US + "3" + US + "1" + US + "A" + US + "R" +
                       US + "N" + US + "M" + US + "3" + US + "a" + US + "1" + GS + "b" + US + "2" +
                       GS + "c" + US + "3" + FS + "\x03";
    std::uint8_t check = DsfgXor(body);
    EXPECT_EQ(Hex(frame), Hex("\x02" + body + static_cast<char>(0x20 + (check >> 4)) +
                              static_cast<char>(0x20 + (check & 15))));
}

TEST(DsfgFraming, SignedHeadersAreSignedForTheirOwnData)
{
    FakeSignature signature;
    DsfgTelegramNode node;
    node.receiver = 'Z';
    node.mask = 255;
    node.dno = 'A';
    node.text = "aaa" + FS;
    std::vector<std::string_view> texts = {node.text};
    DsfgHeaderContext context;
    context.signature = &signature;
    context.signedTexts = texts;

    // The DFÜ framing asks for a signature: both fields are added and filled.
    DsfgDfueFramer framer;
    std::string frame = framer.Frame(node, context);
    EXPECT_NE(frame.find(US + "17663" + US), std::string::npos);
    EXPECT_NE(frame.find(US + "GC-1" + US), std::string::npos);
    EXPECT_NE(frame.find("1;240229120000;R1;S"), std::string::npos);
    EXPECT_EQ(signature.signedTexts, std::vector<std::string>{"aaa" + FS});

    // A header that carries the bits without the request (the echo of a test) gets a signature
    // of its own, never the older one.
    node.mask = 255 | DsfgField::ABS | DsfgField::PTB;
    std::string echo = WriteDsfgHeader(node, context);
    EXPECT_EQ(signature.signatures, 2);
    EXPECT_NE(echo.find("R2;S"), std::string::npos);

    // Without an identification set, ABS carries the entity's own text (a foreign DNO: the
    // placeholder), never an empty field.
    signature.identity.clear();
    DsfgEntityRow a;
    a.address = 'A';
    a.abs = "Zaehler 4";
    const DsfgEntityRow* const senders[] = {&a, nullptr};
    for (const DsfgEntityRow* sender : senders) {
        DsfgHeaderContext own = context;
        own.sender = sender;
        const std::string header = DsfgDfueFramer().Frame(node, own);
        EXPECT_EQ(header.find(US + US), std::string::npos) << header;
        EXPECT_NE(header.find(US + (sender ? "Zaehler 4" : "ABS") + US + "1;"), std::string::npos)
            << header;
        DsfgTelegramNode read;
        std::size_t dataStart = 0;
        char separator = 0;
        EXPECT_TRUE(ReadDsfgHeader(header.substr(2, header.size() - 5), DsfgBlockEnd::Last, read,
                                   dataStart, separator))
            << header;
    }
    signature.identity = "GC-1";

    // When no signature can be made the header goes without the two fields.
    signature.works = false;
    ScopedDsfgTraceCapture trace;
    std::string plain = WriteDsfgHeader(node, context);
    EXPECT_EQ(plain.substr(0, 5), US + "255" + US);
    EXPECT_EQ(plain.find("GC-1"), std::string::npos);
    EXPECT_EQ(trace.Lines().size(), 1u);

    // Signing off: the entity's texts stand in the fields, or the placeholders for a foreign DNO.
    signature.on = false;
    EXPECT_NE(WriteDsfgHeader(node, context).find(US + "ABS" + US), std::string::npos);
    EXPECT_EQ(signature.signatures, 5);
}
