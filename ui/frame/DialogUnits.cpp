/*
 * Turns dialog-template coordinates into pixels with fixed base units and gives each template
 * control its name and place.
 */
#include "ui/frame/DialogUnits.h"

#include <cstdint>

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return 0;
    const std::int64_t p = std::int64_t{a} * b;
    const std::int64_t half = (c < 0 ? -std::int64_t{c} : c) / 2;
    const bool negative = (p < 0) != (c < 0);
    // Half the divisor is added to the magnitude, so the sign plays no part in the rounding: 7
    // units across give (42 + 2) / 4 = 11 pixels.
    const std::int64_t mag = ((p < 0 ? -p : p) + half) / (c < 0 ? -std::int64_t{c} : c);
    return static_cast<int>(negative ? -mag : mag);
}

int DluToPixelsX(int x)
{
    return MulDiv(x, DLU_BASE_X, 4);
}

int DluToPixelsY(int y)
{
    return MulDiv(y, DLU_BASE_Y, 8);
}

QRect DluRect(int x, int y, int cx, int cy)
{
    return QRect(DluToPixelsX(x), DluToPixelsY(y), DluToPixelsX(cx), DluToPixelsY(cy));
}

void DialogTemplate::Place(QWidget* w, int id, int x, int y, int cx, int cy)
{
    w->setObjectName(ControlName(id));
    w->setGeometry(DluRect(x, y, cx, cy));
}
