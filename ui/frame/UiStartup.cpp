/*
 * Adjusts the environment before Qt starts, then sets locale, style, palette and fonts once the
 * application object exists.
 */
#include "ui/frame/UiStartup.h"

#include "ui/frame/CompactStyle.h"
#include "ui/frame/GcFonts.h"

#include <QApplication>

#include <clocale>
#include <cstdlib>

void PrepareUiEnvironment()
{
    unsetenv("QT_QPA_PLATFORMTHEME");
    unsetenv("QT_STYLE_OVERRIDE");
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void InitUi(QApplication& app)
{
    // On Unix, creating the application object adopts the host's locale, so this reset has to come
    // after it.
    std::setlocale(LC_NUMERIC, "C");
    auto* style = new CompactStyle;
    QApplication::setStyle(style);
    app.setPalette(style->standardPalette());
    LoadGcFonts();
    // The dialog font: cell height 15, bold, as the top-level dialog's m_font.
    app.setFont(CreateGcFont(15, 700, "MS Shell Dlg"));
}
