/*
 * Takes page backgrounds from the top-level dialog's brushes and colours labels only on a change.
 */
#include "ui/frame/PageColours.h"

#include <QLabel>

QBrush DialogBrush(const QWidget* page, QBrush CGcDlg::*member, COLORREF colour)
{
    // A window of another class casts to null, and an unset brush has the style NoBrush; both lead
    // to the given colour.
    if (const auto* dlg = qobject_cast<const CGcDlg*>(page->window());
        dlg && (dlg->*member).style() != Qt::NoBrush)
        return dlg->*member;
    return QBrush(ColorFromRef(colour));
}

void SetLabelColours(QLabel* label, const QBrush& background, const QColor& text)
{
    QPalette palette = label->palette();
    // The fill flag is compared too, because a label may hold the right palette without painting
    // its background.
    if (label->autoFillBackground() && palette.brush(QPalette::Window) == background &&
        palette.color(QPalette::WindowText) == text)
        return;
    palette.setBrush(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    label->setPalette(palette);
    label->setAutoFillBackground(true);
}
