/*
 * Chooses graph fonts by measurement: pixel sizes are tried downwards until one fits, and a
 * stretch percentage narrows the result.
 */
#include "views/GraphFont.h"

#include <QFontMetrics>

#include <algorithm>

QFont GraphFont(const QFont& base, int cellHeight)
{
    QFont f(base.family());
    f.setWeight(QFont::Normal);
    f.setItalic(false);
    // Ends at 5 px even if that is still too tall.
    for (int size = cellHeight; size > 4; --size) {
        f.setPixelSize(size);
        if (QFontMetrics(f).height() <= cellHeight)
            break;
    }
    return f;
}

QFont NarrowGraphFont(const QFont& graphFont, int charWidth)
{
    QFont narrow = graphFont;
    const int average = std::max(QFontMetrics(graphFont).averageCharWidth(), 1);
    narrow.setStretch(std::clamp(100 * charWidth / average, 50, 100));
    return narrow;
}
