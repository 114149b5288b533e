#pragma once

#include <QFont>

// The text font of the graphs: the base font's face, regular, at the largest pixel size whose
// cell (ascent plus descent) still fits cellHeight. GUI thread only.
QFont GraphFont(const QFont& base, int cellHeight);
