#pragma once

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
