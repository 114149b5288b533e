/*
 * Converts between QColor and packed integers with red in the lowest byte, so RGB(1, 2, 3) is
 * 0x030201; alpha is lost in packing.
 */
#pragma once

#include <QColor>

#include <cstdint>

// Colours are given as COLORREF values 0x00BBGGRR throughout the pages.
using COLORREF = std::uint32_t;

constexpr COLORREF RGB(int r, int g, int b)
{
    // The masks keep a channel from spilling into its neighbour: 256 becomes 0.
    return static_cast<COLORREF>((r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16);
}
constexpr int GetRValue(COLORREF c)
{
    return static_cast<int>(c & 0xFF);
}
constexpr int GetGValue(COLORREF c)
{
    return static_cast<int>(c >> 8 & 0xFF);
}
constexpr int GetBValue(COLORREF c)
{
    return static_cast<int>(c >> 16 & 0xFF);
}

inline QColor ColorFromRef(COLORREF c)
{
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

inline COLORREF RefFromColor(const QColor& c)
{
    return RGB(c.red(), c.green(), c.blue());
}
