#pragma once

#include <cstdint>

// The number of rows of the language table (text numbers 0 .. LANG_TEXT_COUNT - 1).
inline constexpr std::uint32_t LANG_TEXT_COUNT = 4239;

// The text of number n (UTF-8, constant, never null) in the column of the current `Language`:
// 0 German, 1 English, 2 the third column (English where a row has none); any other value of
// `Language` reads English. Empty for n >= LANG_TEXT_COUNT. No lock, no allocation.
const char* GetLangText(std::uint32_t n);
// The same for an explicit column (0, 1, 2; others read English).
const char* GetLangText(std::uint32_t n, unsigned column);
