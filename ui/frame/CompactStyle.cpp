/*
 * Shrinks Fusion to fixed small sizes by overriding a few style queries and handing everything
 * else to the base style. pixelMetric and subControlRect share the same extent and edge constants,
 * which keeps combo box arrows in step with scroll bars. The disabled slider's handle is the one
 * thing painted here.
 */
#include "ui/frame/CompactStyle.h"

#include "ui/frame/UiStartup.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QStyleOptionSlider>

// QProxyStyle takes ownership of the style passed to it.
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
    // The base result supplies the width; only the height is replaced, whatever font or icon the
    // item has.
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_ItemViewItem)
        s.setHeight(LIST_ROW_HEIGHT);
    else if (type == CT_HeaderSection)
        s.setHeight(HEADER_HEIGHT);
    return s;
}

QRect CompactStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                   SubControl sub, const QWidget* widget) const
{
    if (control != CC_ComboBox || (sub != SC_ComboBoxArrow && sub != SC_ComboBoxEditField))
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const QRect r = option->rect;
    QRect part;
    if (sub == SC_ComboBoxArrow) {
        // With an edge of 2 and an extent of 13, a box 100 wide starting at x 0 gets its arrow at
        // 85 to 99. The edit field below covers 2 to 84, so the two meet without overlapping.
        part = QRect(r.right() - EDGE - SCROLL_BAR_EXTENT + 1, r.top(), SCROLL_BAR_EXTENT + EDGE,
                     r.height());
    } else {
        part = QRect(r.left() + EDGE, r.top() + EDGE, r.width() - 2 * EDGE - SCROLL_BAR_EXTENT,
                     r.height() - 2 * EDGE);
        // A drop-down list shows its text one pixel in from the frame.
        auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        if (combo && !combo->editable)
            part.adjust(1, 0, 0, 0);
    }
    // Mirrors the part within the box for right-to-left layouts; the sums above assume
    // left-to-right.
    return visualRect(option->direction, r, part);
}

void CompactStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                      QPainter* painter, const QWidget* widget) const
{
    auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_Slider || !slider || (option->state & State_Enabled)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The groove as usual; the handle flat in the grey of disabled text, framed darker.
    QStyleOptionSlider groove = *slider;
    // Clearing the bit in a copy makes the base style leave out its own handle, while the
    // untouched original still serves to locate it.
    groove.subControls &= ~SC_SliderHandle;
    QProxyStyle::drawComplexControl(control, &groove, painter, widget);
    const QRect handle = subControlRect(CC_Slider, slider, SC_SliderHandle, widget);
    const QColor grey = option->palette.color(QPalette::Disabled, QPalette::Text);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(grey.darker(130));
    painter->setBrush(grey);
    // Without antialiasing a 1-pixel pen draws one pixel beyond the rectangle's width and height,
    // hence the -1.
    painter->drawRect(handle.adjusted(0, 0, -1, -1));
    painter->restore();
}
