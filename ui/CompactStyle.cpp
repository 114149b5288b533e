/*
 * Wraps the Fusion style and replaces a few of its measurements with fixed pixel values, leaving
 * the rest to the base style.
 */
#include "ui/CompactStyle.h"

#include "ui/UiStartup.h"

#include <QStyleFactory>

CompactStyle::CompactStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

int CompactStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                              const QWidget* widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return SCROLL_BAR_EXTENT;
    case PM_DefaultFrameWidth:
        return EDGE;
    case PM_HeaderMargin:
        return 2;
    case PM_FocusFrameHMargin:
    case PM_FocusFrameVMargin:
        return 1;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QSize CompactStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                     const QSize& size, const QWidget* widget) const
{
    // The base style still works out the width from the contents. Only the height is overridden,
    // so a larger font or icon does not make a list row or header taller.
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_ItemViewItem)
        s.setHeight(LIST_ROW_HEIGHT);
    else if (type == CT_HeaderSection)
        s.setHeight(HEADER_HEIGHT);
    return s;
}
