/*
 * Converts text between UTF-8, UTF-16, Windows-1252 and DIN 66003 by way of single code points.
 * UTF-8 input is decoded by NextCodePoint alone, so converting, counting, cutting and the can-hold
 * checks agree on where characters start and on what an invalid byte counts as. The conversions
 * report no errors but put a replacement character in the output. Nothing is kept between calls;
 * the tables are constant.
 */
#include "core/text/TextCodec.h"

#include <array>
#include <cstdint>

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five unassigned ones, which map to themselves as C1
// controls (as the platform's conversion does).
constexpr std::array<char16_t, 32> CP1252_HIGH = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t AnsiToCodePoint(unsigned char c)
{
    if (c >= 0x80 && c <= 0x9F) {
        char16_t u = CP1252_HIGH[c - 0x80];
        return u ? u : c;
    }
    return c;
}

int CodePointToAnsi(char32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    // A code point 0x80..0x9F matches only an unassigned slot: U+0081 gives byte 0x81, but U+0080
    // gives -1 because that byte belongs to U+20AC.
    for (std::size_t i = 0; i < CP1252_HIGH.size(); ++i) {
        char16_t u = CP1252_HIGH[i];
        if ((u && u == cp) || (!u && cp == 0x80 + i))
            return static_cast<int>(0x80 + i);
    }
    return -1;
}

// Decodes one code point at pos; advances pos. Invalid input gives U+FFFD and one byte.
char32_t NextCodePoint(std::string_view s, std::size_t& pos)
{
    auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    // A stray continuation byte or a sequence cut off by the end of the text uses up one byte, so
    // E2 82 at the end gives two U+FFFD.
    if (len == 0 || pos + len > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    // The shift leaves the payload bits of the lead byte: 5, 4 or 3 for length 2, 3 or 4. E2 82 AC
    // runs through 0x2 and 0x82 to 0x20AC.
    char32_t cp = b0 & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so a valid character after it survives: C3 41 gives
            // U+FFFD and then 'A'.
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // The smallest code point that needs each length, indexed by len; it rejects overlong forms
    // such as C0 80 for U+0000.
    static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < MIN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += static_cast<std::size_t>(len);
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp)
{
    // Nothing is checked here: callers must pass no surrogate and nothing above 0x10FFFF.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

struct DinLetter {
    char16_t unit;
    unsigned char byte;
};
constexpr DinLetter DIN_LETTERS[] = {
    {u'§', '@'}, {u'Ä', '['}, {u'Ö', '\\'}, {u'Ü', ']'},
    {u'ä', '{'}, {u'ö', '|'}, {u'ü', '}'},  {u'ß', '~'},
};

// Stops at the first code point that fails; an empty text passes. Invalid UTF-8 arrives as U+FFFD,
// which neither 8-bit nor DIN set holds.
template <typename Holds> bool EveryCodePoint(std::string_view text, Holds holds)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!holds(NextCodePoint(text, pos)))
            return false;
    }
    return true;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // The byte count is an upper bound for the units, as even a four-byte sequence gives only two.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = NextCodePoint(text, pos);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper and lower ten bits give the pair D83D DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // The length test must come before text[i + 1] is read; a high surrogate at the very end
        // falls through to the replacement below.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string Utf8ToAnsi(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        int c = CodePointToAnsi(NextCodePoint(text, pos));
        out.push_back(c < 0 ? '?' : static_cast<char>(c));
    }
    return out;
}

std::string AnsiToUtf8(std::string_view ansi)
{
    std::string out;
    out.reserve(ansi.size());
    for (char c : ansi)
        AppendUtf8(out, AnsiToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::size_t Utf16Length(std::string_view text)
{
    std::size_t units = 0, pos = 0;
    while (pos < text.size())
        units += NextCodePoint(text, pos) >= 0x10000 ? 2 : 1;
    return units;
}

std::string_view Utf8PrefixOfUtf16Units(std::string_view text, std::size_t units)
{
    std::size_t used = 0, pos = 0;
    while (pos < text.size()) {
        // next is a trial position; pos follows only when the character fits. With 2 units, 'a'
        // followed by U+1F600 gives just "a". The result is a view into the caller's text and
        // lives no longer than that.
        std::size_t next = pos;
        const std::size_t need = NextCodePoint(text, next) >= 0x10000 ? 2 : 1;
        if (used + need > units)
            break;
        used += need;
        pos = next;
    }
    return text.substr(0, pos);
}

bool AnsiCanHold(std::string_view text)
{
    return EveryCodePoint(text, [](char32_t cp) { return CodePointToAnsi(cp) >= 0; });
}

int Din66003FromUnit(char16_t unit)
{
    // The letters lie above 127, so they must be looked up before the range check, which would
    // refuse them: Ä gives 0x5B.
    for (const DinLetter& l : DIN_LETTERS) {
        if (l.unit == unit)
            return l.byte;
    }
    return unit < 32 || unit > 127 ? -1 : static_cast<int>(unit);
}

char16_t Din66003ToUnit(unsigned char byte)
{
    // The table goes first here too, since its bytes lie within the ASCII range: 0x5B must give Ä,
    // not '['.
    for (const DinLetter& l : DIN_LETTERS) {
        if (l.byte == byte)
            return l.unit;
    }
    return byte;
}

bool Din66003CanHold(std::string_view text)
{
    return EveryCodePoint(text, [](char32_t cp) {
        // The range test has to precede the cast, which would cut U+100C4 down to 0x00C4 and
        // accept it as Ä.
        return cp <= 0xFFFF && Din66003FromUnit(static_cast<char16_t>(cp)) >= 0;
    });
}
