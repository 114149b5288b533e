#include "views/GraphFont.h"

#include <QFontMetrics>

QFont GraphFont(const QFont& base, int cellHeight)
{
    QFont f(base.family());
    f.setWeight(QFont::Normal);
    f.setItalic(false);
    for (int size = cellHeight; size > 4; --size) {
        f.setPixelSize(size);
        if (QFontMetrics(f).height() <= cellHeight)
            break;
    }
    return f;
}
