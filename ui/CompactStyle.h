#pragma once

#include <QProxyStyle>

// The Fusion style with the compact metrics of the small screen: list rows and headers 17 px,
// scroll bars 13 px, frames 2 px.
class CompactStyle : public QProxyStyle {
    Q_OBJECT

public:
    CompactStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
};
