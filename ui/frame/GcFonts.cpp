/*
 * Loads the screen's font files once and creates fonts whose pixel size follows from a cell
 * height. LoadGcFonts registers the files with Qt and keeps the family names and vertical metrics
 * in g_sans and g_mono. CreateGcFont and FamilyForFace call it themselves, then choose between the
 * two by face name, so no caller has to load first.
 */
#include "ui/frame/GcFonts.h"

#include "core/ByteReader.h"
#include "core/log/DiagnosticLog.h"

#include <QFile>
#include <QFontDatabase>

#include <cmath>
#include <vector>

namespace {

struct FontFile {
    const char* path;
    const char* family; // what the page asks for
    bool bold;
};

constexpr const char* TAHOMA = "/usr/share/wine/fonts/tahoma.ttf";
constexpr const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* LIBERATION_MONO =
    "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";
constexpr const char* LIBERATION_MONO_BOLD =
    "/usr/share/fonts/truetype/liberation2/LiberationMono-Bold.ttf";

struct LoadedFamily {
    QString family;
    FontFileMetrics metrics{2048, 2049, 423}; // until a file is read
};

LoadedFamily g_sans;
LoadedFamily g_mono;
bool g_loaded = false;

std::vector<std::uint8_t> ReadWholeFile(const char* path)
{
    QFile f(QString::fromUtf8(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Adds the file to the application's fonts; its family name, or empty when it cannot be used.
QString AddFontFile(const char* path, FontFileMetrics* metrics)
{
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    if (bytes.empty())
        return {};
    if (metrics) {
        // Metrics that cannot be read leave the caller's earlier values in place, while the font
        // itself may still load.
        if (auto m = ReadFontFileMetrics(bytes))
            *metrics = *m;
    }
    // A rejected font gives id -1, for which Qt lists no families; the result is then the empty
    // name.
    const int id = QFontDatabase::addApplicationFontFromData(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

int GuiChannel()
{
    static const int channel = LogChannel("Gui");
    return channel;
}

} // namespace

std::optional<FontFileMetrics> ReadFontFileMetrics(std::span<const std::uint8_t> file)
{
    ByteReader in(file);
    in.Skip(4);
    const std::uint16_t tables = in.ReadU16Be();
    in.Skip(6);
    // Each directory entry takes 16 bytes, so a table count that the rest of the file cannot hold
    // is refused before the loop.
    if (!in.Ok() || tables > in.Remaining() / 16)
        return std::nullopt;
    std::size_t headAt = 0, os2At = 0;
    for (std::uint16_t i = 0; i < tables; ++i) {
        const std::uint32_t tag = in.ReadU32Be();
        in.Skip(4);
        const std::uint32_t offset = in.ReadU32Be();
        in.Skip(4);
        if (tag == 0x68656164) // "head"
            headAt = offset;
        else if (tag == 0x4F532F32) // "OS/2"
            os2At = offset;
    }
    // 0 means not found: the file header lies there, so no table can start at it.
    if (!in.Ok() || headAt == 0 || os2At == 0)
        return std::nullopt;
    FontFileMetrics m;
    // The em size lies 18 bytes into 'head'; the two Windows extents follow each other from byte
    // 74 of 'OS/2'.
    in.Seek(headAt + 18);
    m.unitsPerEm = in.ReadU16Be();
    in.Seek(os2At + 74);
    m.winAscent = in.ReadU16Be();
    m.winDescent = in.ReadU16Be();
    if (!in.Ok() || m.unitsPerEm == 0 || m.winAscent + m.winDescent == 0)
        return std::nullopt;
    return m;
}

int PixelSizeForCellHeight(int cellHeight, const FontFileMetrics& metrics)
{
    const int extent = metrics.winAscent + metrics.winDescent;
    if (extent <= 0)
        return cellHeight > 0 ? cellHeight : 1;
    // With 2048 units per em and extents of 2049 and 423, a cell height of 15 gives 15 * 2048 /
    // 2472 = 12.4, so 12 pixels.
    const double px = static_cast<double>(cellHeight) * metrics.unitsPerEm / extent;
    const int rounded = static_cast<int>(std::lround(px));
    return rounded < 1 ? 1 : rounded;
}

void LoadGcFonts()
{
    if (g_loaded)
        return;
    // Set before the work, so a file that failed to load is not tried again.
    g_loaded = true;
    // Tahoma's bold weight is drawn from the regular face: the bold file beside it draws its
    // glyphs with the regular stroke, so text of weight 700 would not look bold.
    g_sans.family = AddFontFile(TAHOMA, &g_sans.metrics);
    if (g_sans.family.isEmpty()) {
        LogPrintf(GuiChannel(), "font \"%s\" missing; DejaVu Sans stands in", TAHOMA);
        g_sans.family = AddFontFile(DEJAVU, &g_sans.metrics);
        (void)AddFontFile(DEJAVU_BOLD, nullptr);
        // With neither file usable only the name is left, for Qt to match against the installed
        // fonts.
        if (g_sans.family.isEmpty())
            g_sans.family = QStringLiteral("DejaVu Sans");
    }
    g_mono.family = AddFontFile(LIBERATION_MONO, &g_mono.metrics);
    (void)AddFontFile(LIBERATION_MONO_BOLD, nullptr);
    if (g_mono.family.isEmpty())
        g_mono.family = QStringLiteral("Liberation Mono");
}

QString FamilyForFace(std::string_view face)
{
    LoadGcFonts();
    if (face == "Courier New" || face == "Courier")
        return g_mono.family;
    return g_sans.family;
}

QFont CreateGcFont(int height, int weight, std::string_view face)
{
    LoadGcFonts();
    const bool mono = face == "Courier New" || face == "Courier";
    const LoadedFamily& family = mono ? g_mono : g_sans;
    QFont font(family.family);
    // A height of -11 becomes 11 pixels. Only height 0 leaves px at 0, because the conversion
    // returns at least 1; it then gets the size for a cell of 16.
    int px = height > 0 ? PixelSizeForCellHeight(height, family.metrics) : -height;
    if (px == 0)
        px = PixelSizeForCellHeight(16, family.metrics);
    font.setPixelSize(px);
    font.setWeight(weight >= 600 ? QFont::Bold : QFont::Normal);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}
