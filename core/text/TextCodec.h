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
