#pragma once

#include <QFont>

// The text font of the graphs: the base font's face, regular, at the largest pixel size whose
// cell (ascent plus descent) still fits cellHeight. GUI thread only.
QFont GraphFont(const QFont& base, int cellHeight);
// The narrower cut of a graph font for text that runs upward: its characters charWidth pixels
// wide on average (stretched down to no less than half).
QFont NarrowGraphFont(const QFont& graphFont, int charWidth);
