#pragma once

#include <string>

// The value of a hexadecimal digit in either case; -1 for any other character. Fuzz targets read
// numbers and escapes with it on their own, apart from the parsers they check.
inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// text without the characters isSpace(char) takes for white space at either end.
template <typename IsSpace> std::string TrimmedBy(const std::string& text, IsSpace isSpace)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}
