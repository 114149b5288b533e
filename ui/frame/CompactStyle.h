#pragma once

#include <QProxyStyle>

// The Fusion style with the compact metrics of the small screen: list rows and headers 17 px,
// scroll bars and the drop-down buttons of combo boxes 13 px, frames 2 px.
class CompactStyle : public QProxyStyle {
    Q_OBJECT

public:
    CompactStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    // A combo box's drop-down button is as wide as a scroll bar, as on the device, so its text
    // gets the rest.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    // A disabled slider's handle is drawn greyed, so it does not look as if it could be moved.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};
