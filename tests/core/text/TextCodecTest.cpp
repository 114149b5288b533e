#include "core/text/TextCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Invalid UTF-8 of every kind, each in valid text and alone, and what it decodes to: each byte
// that starts no valid sequence is one U+FFFD, and the read goes on at the next byte.
struct Invalid {
    const char* name;
    std::string_view bytes;
    std::u16string_view text;
};

constexpr Invalid INVALID[] = {
    {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
    {"continuation bytes at the end", "a\xBF\x80", u"a\uFFFD\uFFFD"},
    {"overlong NUL in two bytes", "a\xC0\x80z", u"a\uFFFD\uFFFDz"},
    {"overlong in two bytes from C1", "\xC1\xBF", u"\uFFFD\uFFFD"},
    {"overlong in three bytes", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},
    {"overlong in four bytes", "\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"high surrogate", "a\xED\xA0\x80z", u"a\uFFFD\uFFFD\uFFFDz"},
    {"low surrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
    {"surrogate pair in six bytes", "\xED\xA0\xBD\xED\xB8\x80",
     u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"above U+10FFFF", "a\xF4\x90\x80\x80z", u"a\uFFFD\uFFFD\uFFFD\uFFFDz"},
    {"above U+10FFFF from F7", "\xF7\xBF\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"five-byte form", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"six-byte form", "\xFC\x84\x80\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"bytes never used", "\xFE\xFF", u"\uFFFD\uFFFD"},
    {"two-byte start before ASCII", "\xC3\x41", u"\uFFFDA"},
    {"three-byte start cut by ASCII", "\xE2(\xA1", u"\uFFFD(\uFFFD"},
    {"four-byte start cut by a start", "\xF0\x9F\xC3\xA4", u"\uFFFD\uFFFD\u00E4"},
    {"two-byte start at the end", "a\xC3", u"a\uFFFD"},
    {"three-byte start cut at the end", "a\xE2\x82", u"a\uFFFD\uFFFD"},
    {"four-byte start cut at the end", "\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"},
};

} // namespace

// Each invalid byte is one unit read past: the prefixes of one more unit each (whose own loop is
// bounded by the units asked for) grow by at least a byte until the whole text, so a read that
// does not move on fails here instead of hanging the conversions below.
TEST(TextCodec, InvalidUtf8IsReplacedAndReadPast)
{
    for (const Invalid& c : INVALID) {
        SCOPED_TRACE(c.name);
        std::size_t before = 0;
        bool movesOn = true;
        for (std::size_t units = 1; movesOn && units <= c.text.size(); ++units) {
            const std::size_t length = Utf8PrefixOfUtf16Units(c.bytes, units).size();
            movesOn = length > before;
            EXPECT_TRUE(movesOn) << "the read did not move on after " << units - 1 << " units";
            before = length;
        }
        EXPECT_EQ(before, c.bytes.size());
        if (!movesOn || before != c.bytes.size())
            continue; // the conversions below would not end
        EXPECT_EQ(Utf8ToUtf16(c.bytes), c.text);
        EXPECT_EQ(Utf16Length(c.bytes), c.text.size());
        // Windows-1252 has no U+FFFD: each becomes '?'.
        std::string ansi;
        for (char16_t unit : c.text)
            ansi.push_back(unit == 0xFFFD ? '?' : static_cast<char>(unit));
        EXPECT_EQ(Utf8ToAnsi(c.bytes), ansi);
        EXPECT_FALSE(AnsiCanHold(c.bytes));
        EXPECT_FALSE(Din66003CanHold(c.bytes));
    }
}

// The valid sequences at the edges of the invalid ones above decode whole.
TEST(TextCodec, ValidSequencesAtTheLimitsDecodeWhole)
{
    const struct {
        std::string_view bytes;
        char32_t codePoint;
    } cases[] = {
        {"\xC2\x80", 0x80},
        {"\xDF\xBF", 0x7FF},
        {"\xE0\xA0\x80", 0x800},
        {"\xED\x9F\xBF", 0xD7FF},
        {"\xEE\x80\x80", 0xE000},
        {"\xEF\xBF\xBF", 0xFFFF},
        {"\xF0\x90\x80\x80", 0x10000},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.codePoint));
        std::u16string expected;
        if (c.codePoint >= 0x10000) {
            expected.push_back(static_cast<char16_t>(0xD800 + ((c.codePoint - 0x10000) >> 10)));
            expected.push_back(static_cast<char16_t>(0xDC00 + ((c.codePoint - 0x10000) & 0x3FF)));
        } else {
            expected.push_back(static_cast<char16_t>(c.codePoint));
        }
        EXPECT_EQ(Utf8ToUtf16(c.bytes), expected);
        EXPECT_EQ(Utf16ToUtf8(expected), c.bytes);
        EXPECT_EQ(Utf8PrefixOfUtf16Units(c.bytes, expected.size()), c.bytes);
    }
}
