#pragma once

#include <QFont>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The fonts of the screen. The pages ask for fonts as the device does, by face name and cell
// height; Tahoma comes from its file (it lies outside the font folders; its bold weight is made
// from it), with DejaVu Sans in its place when it is missing, and Liberation Mono stands for
// "Courier New".

// What a font file says about its vertical extent: the em square and the Windows ascent and
// descent in font units.
struct FontFileMetrics {
    int unitsPerEm = 0;
    int winAscent = 0;
    int winDescent = 0;
};

// Reads the 'head' and 'OS/2' tables of a TrueType file; nullopt when either is missing or the
// file is cut short.
std::optional<FontFileMetrics> ReadFontFileMetrics(std::span<const std::uint8_t> file);

// A positive font height is a cell height (ascent plus descent): the pixel size is
// height x unitsPerEm / (winAscent + winDescent), rounded to the nearest pixel (at least 1).
int PixelSizeForCellHeight(int cellHeight, const FontFileMetrics& metrics);

// Loads the font files once (GUI thread, after the application object exists). Logs one line
// when Tahoma is missing and DejaVu Sans stands in.
void LoadGcFonts();

// Weight as the device gives it: 400 normal, 700 bold. A negative height is a character height
// and is taken as a pixel size as it stands.
QFont CreateGcFont(int height, int weight, std::string_view face);

// The family that stands for a device face name ("MS Shell Dlg", "Tahoma", "Courier New", ...).
QString FamilyForFace(std::string_view face);
