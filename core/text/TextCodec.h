#pragma once

#include <string>
#include <string_view>

// Text inside the program is UTF-8. UTF-16 exists only where a file or wire format holds it;
// "ANSI" text is Windows-1252.

// Invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// Characters that Windows-1252 cannot hold become '?'.
std::string Utf8ToAnsi(std::string_view text);
std::string AnsiToUtf8(std::string_view ansi);
// The number of UTF-16 units of a UTF-8 text (text limits are counted in those).
std::size_t Utf16Length(std::string_view text);
// The longest start of a UTF-8 text that Utf8ToUtf16 turns into at most `units` UTF-16 units,
// decoded as Utf8ToUtf16 decodes it (an invalid byte is one unit), never splitting a character.
std::string_view Utf8PrefixOfUtf16Units(std::string_view text, std::size_t units);

// Whether every character of a UTF-8 text has a byte of its own in Windows-1252 (invalid UTF-8
// has none), so that Utf8ToAnsi puts no '?' in its place.
bool AnsiCanHold(std::string_view text);

// DIN 66003, the German 7-bit set: § Ä Ö Ü ä ö ü ß stand at @ [ \ ] { | } ~, the rest of
// 32..127 as in ASCII. The byte of a UTF-16 unit, or -1 for a unit the set cannot hold.
int Din66003FromUnit(char16_t unit);
// The UTF-16 unit of a byte of 32..127 (other bytes are returned as they are).
char16_t Din66003ToUnit(unsigned char byte);
// Whether every character of a UTF-8 text has a byte in DIN 66003.
bool Din66003CanHold(std::string_view text);
