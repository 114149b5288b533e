/*
 * Checks how a font is chosen from a cell height, a weight and a face name. The metrics are read
 * from the bytes of a font file, the cell height is turned into a pixel size with them, and the
 * face name is mapped to an installed family. FontFile builds small files for the reader, while
 * the last two tests create real fonts, whose family depends on what the machine has installed.
 */
#include "ui/frame/GcFonts.h"

#include "tests/support/QtTestApp.h"

#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <vector>

namespace {

// A minimal TrueType table directory with 'head' and 'OS/2' tables.
std::vector<std::uint8_t> FontFile(int unitsPerEm, int ascent, int descent, bool withOs2)
{
    // Room for the 12 byte header and two table records of 16 bytes. Each record starts with its
    // tag and holds the table's offset 8 bytes further on, hence 12 and 20 for the first, 28 and
    // 36 for the second. Checksums and lengths stay zero.
    std::vector<std::uint8_t> f(12 + 2 * 16, 0);
    auto put16 = [&](std::size_t at, int v) {
        // Values are stored high byte first, and the buffer grows to fit the last write: the
        // complete file ends after the descent at 200 + 76 + 2 = 278 bytes.
        if (f.size() < at + 2)
            f.resize(at + 2);
        f[at] = static_cast<std::uint8_t>(v >> 8);
        f[at + 1] = static_cast<std::uint8_t>(v);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, static_cast<int>(v >> 16));
        put16(at + 2, static_cast<int>(v & 0xFFFF));
    };
    put16(4, withOs2 ? 2 : 1);
    const std::size_t head = 100, os2 = 200;
    put32(12, 0x68656164);
    put32(20, head);
    put16(head + 18, unitsPerEm);
    if (withOs2) {
        put32(28, 0x4F532F32);
        put32(36, os2);
        put16(os2 + 74, ascent);
        put16(os2 + 76, descent);
    }
    return f;
}

} // namespace

TEST(GcFonts, CellHeightBecomesPixelSizeByTheFileMetrics)
{
    const FontFileMetrics tahoma{2048, 2049, 423};
    // The pixel size is the height times the em square over ascent plus descent, rounded to
    // nearest: 15 * 2048 / 2472 = 12.4 gives 12, and 18 gives 14.9 and so 15.
    struct Case {
        int height, pixels;
    } cases[] = {{15, 12}, {18, 15}, {12, 10}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        EXPECT_EQ(PixelSizeForCellHeight(c.height, tahoma), c.pixels);
    }
}

TEST(GcFonts, ReadsMetricsAndRefusesFilesCutShort)
{
    auto full = FontFile(2048, 2049, 423, true);
    auto m = ReadFontFileMetrics(full);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->unitsPerEm, 2048);
    EXPECT_EQ(m->winAscent, 2049);
    EXPECT_EQ(m->winDescent, 423);

    // 20 bytes end just before the first record's table offset. 250 bytes reach into OS/2, which
    // starts at 200, but not to its ascent at 274.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } bad[] = {
        {"empty", {}},
        {"directory only", std::vector<std::uint8_t>(full.begin(), full.begin() + 20)},
        {"cut inside OS/2", std::vector<std::uint8_t>(full.begin(), full.begin() + 250)},
        {"no OS/2 table", FontFile(2048, 2049, 423, false)},
        {"zero em square", FontFile(0, 2049, 423, true)},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ReadFontFileMetrics(c.bytes).has_value());
    }
}

TEST(GcFonts, DeviceFacesMapToTheLoadedFamilies)
{
    QtTestApp();
    const bool tahoma = QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
    const QFont dialog = CreateGcFont(15, 700, "MS Shell Dlg");
    EXPECT_EQ(dialog.family(), FamilyForFace("Tahoma"));
    EXPECT_EQ(dialog.family(), tahoma ? QStringLiteral("Tahoma") : QStringLiteral("DejaVu Sans"));
    // The pixel size comes from the font file's metrics, so 12 holds for Tahoma only.
    if (tahoma) {
        EXPECT_EQ(dialog.pixelSize(), 12);
    }
    // QFontInfo describes the font that was really matched, whereas QFont would only repeat the
    // request.
    EXPECT_TRUE(QFontInfo(dialog).bold());
    const QFont mono = CreateGcFont(12, 400, "Courier New");
    EXPECT_TRUE(QFontInfo(mono).fixedPitch());
    EXPECT_NE(mono.family(), dialog.family());
}

// The dark pixels of a word drawn in the font.
static int Ink(const QFont& font)
{
    QImage image(200, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(4, 28, QStringLiteral("Säulentemperatur"));
    p.end();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qGray(image.pixel(x, y)) < 128;
    return ink;
}

TEST(GcFonts, Weight700LooksBold)
{
    QtTestApp();
    const int normal = Ink(CreateGcFont(15, 400, "MS Shell Dlg"));
    const int bold = Ink(CreateGcFont(15, 700, "MS Shell Dlg"));
    // Bold must give over 30 % more dark pixels, so 500 normal ones call for more than 650. A
    // weight that is requested but not drawn fails here.
    EXPECT_GT(bold, normal * 13 / 10) << normal << " " << bold;
}
