/*
 * Draws the trend in one pass and answers taps on it. A paint works out the plot rectangle for the
 * current size, has the model load its points for that rectangle, and then lays grid, curve, band
 * lines, frame, axis, labels and marker over one another. A tap goes to the model first; its
 * answer fills or hides the page's popup, and the repaint that follows draws the marker. The popup
 * comes from the page and may be unset, so it is tested before use.
 */
#include "views/CTrendOld.h"

#include "core/text/LangText.h"
#include "ui/frame/ColorRef.h"
#include "views/GraphFont.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr COLORREF BACKGROUND = 0xE3E0BB;
constexpr COLORREF CURVE = 0xC80000;
constexpr COLORREF BAND = 0x007800;
constexpr COLORREF GRID = 0x8F8F8F;
constexpr COLORREF MARKER = 0x000000;
constexpr std::uint32_t TEXT_UNSUITABLE = 832;
constexpr std::uint32_t TEXT_NO_DATA = 976;
constexpr std::uint32_t TEXT_ANALYSES = 826;
// The value labels' characters are 5 px wide on average.
constexpr int VERT_CHAR_WIDTH = 5;

// Along the text's direction: where the anchor point lies on the text.
enum Align { AlignStart, AlignCentre, AlignEnd };

} // namespace

CTrendOld::CTrendOld(QWidget* parent)
    : QWidget(parent)
{
    // Qt no longer clears the widget before a paint, so paintEvent has to fill the whole area
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    SetBaseFont(font());
}

void CTrendOld::SetBaseFont(const QFont& base)
{
    m_fontHorz = GraphFont(base, CELL_HEIGHT);
    m_fontVert = NarrowGraphFont(m_fontHorz, VERT_CHAR_WIDTH);
    update();
}

void CTrendOld::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ColorFromRef(BACKGROUND));
    const TrendModel::Rect plot = TrendModel::PlotRect(width(), height());
    // The model's points and lines are pixel positions for this rectangle, so loading comes before
    // the other readings of the model.
    m_model.Load(plot);
    // Emptied ahead of the early return, or ValueLabels() would go on reporting labels that are no
    // longer on screen.
    m_valueLabels.clear();
    painter.setFont(m_fontHorz);
    if (!m_model.Suitable() || !m_model.HasData()) {
        painter.setPen(Qt::black);
        painter.drawText(
            rect(), Qt::AlignCenter,
            QString::fromUtf8(GetLangText(m_model.Suitable() ? TEXT_NO_DATA : TEXT_UNSUITABLE)));
        return;
    }
    const QRect plotRect(plot.left, plot.top, plot.Width(), plot.Height());
    painter.setClipRect(plotRect);
    const int step = m_model.Step();
    painter.setPen(QPen(ColorFromRef(GRID), 1));
    for (int i = 0, x = plot.left; i < TrendModel::MAX_POINTS && step > 0; ++i) {
        x += step;
        if (x > plot.right)
            break;
        // Lines stand only where the pixel column divides by 5, not at every fifth point. With a
        // step of 4 from x = 40 the first points fall on 44, 48, 52, 56 and 60, and of these only
        // 60 gets a line.
        if (x % 5 == 0)
            painter.drawLine(x, plot.bottom, x, plot.top);
    }
    painter.setPen(QPen(ColorFromRef(CURVE), 2));
    QPoint previous;
    for (int i = 0, x = plot.left; i < m_model.PointCount(); ++i) {
        x += step;
        if (x > plot.right)
            break;
        const int y = std::clamp(m_model.PointY(i), plot.top, plot.bottom);
        // The first point lies one step right of the plot's edge; a level piece from the edge
        // leads up to it.
        if (i == 0)
            previous = QPoint(plot.left, y);
        painter.drawLine(previous, QPoint(x, y));
        previous = QPoint(x, y);
    }
    painter.setPen(QPen(ColorFromRef(BAND), 1));
    const int bandEnd = std::min(plot.left + TrendModel::MAX_POINTS * step, plot.right);
    for (int y : {m_model.YMinPx(), m_model.YMidPx(), m_model.YMaxPx()})
        painter.drawLine(plot.left, y, bandEnd, y);
    // Axis texts, value labels and their ticks lie outside the plot and would be cut off.
    painter.setClipping(false);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plotRect.adjusted(0, 0, -1, -1));
    DrawAxis(painter, plot);
    if (m_model.LabelsShown()) {
        DrawValueLabels(painter, plot);
        painter.setPen(Qt::black);
        for (int y : {m_model.YMinPx(), m_model.YMidPx(), m_model.YMaxPx()})
            painter.drawLine(plot.left - 3, y, plot.left, y);
    }
    // A coordinate of -1, or a row of 0, stands for no marker.
    if (m_model.MarkerX() != -1 && m_model.MarkerY() != -1 && m_model.MarkerY() != 0) {
        const int x = m_model.MarkerX();
        const int y = m_model.MarkerY();
        painter.setPen(QPen(ColorFromRef(MARKER), 2));
        painter.drawLine(x - 3, y - 3, x + 3, y + 3);
        painter.drawLine(x - 3, y + 3, x + 3, y - 3);
    }
}

void CTrendOld::DrawAxis(QPainter& painter, const TrendModel::Rect& plot)
{
    painter.setPen(Qt::black);
    painter.setFont(m_fontHorz);
    const QFontMetrics fm(m_fontHorz);
    // Whole pixels: a plot 403 px wide gives 80, so the last label is placed 400 px from the left,
    // 3 px short of the right edge. The first and last labels are aligned inward to stay within
    // the plot's width.
    const int spacing = plot.Width() / 5;
    for (int m = 0; m <= 5; ++m) {
        const int x = plot.left + m * spacing;
        QString text = QStringLiteral("%1.").arg(20 * m);
        if (m == 5)
            text += QString::fromUtf8(GetLangText(TEXT_ANALYSES));
        const int w = fm.horizontalAdvance(text);
        const int left = m == 0 ? x : m == 5 ? x - w : x - w / 2;
        painter.drawText(left, plot.bottom + fm.ascent(), text);
        if (m < 5)
            painter.drawLine(x, plot.bottom - 1, x, plot.bottom - 4);
    }
}

void CTrendOld::DrawVertical(QPainter& painter, int x, int y, const QString& text, int align)
{
    // Text running upward from (x, y): AlignStart begins at y, AlignEnd ends there.
    const QFontMetrics fm(m_fontVert);
    const int w = fm.horizontalAdvance(text);
    const int along = align == AlignStart ? 0 : align == AlignCentre ? -w / 2 : -w;
    painter.save();
    painter.setFont(m_fontVert);
    painter.translate(x, y);
    painter.rotate(-90);
    painter.drawText(along, fm.ascent(), text);
    painter.restore();
    // Turned by -90 degrees, a shift along the text moves it up the screen. For y = 100 and a text
    // 30 px long the box spans 70 to 100 with AlignStart, 85 to 115 with AlignCentre and 100 to
    // 130 with AlignEnd.
    m_valueLabels.push_back({text, QRect(x, y - along - w, fm.height(), w)});
}

void CTrendOld::DrawValueLabels(QPainter& painter, const TrendModel::Rect& plot)
{
    painter.setPen(Qt::black);
    painter.setFont(m_fontHorz);
    const int x = plot.left - 20;
    const QString low = QString::fromStdString(m_model.LabelText(m_model.MinValue()));
    const QString mid = QString::fromStdString(m_model.LabelText(m_model.MidValue()));
    const QString high = QString::fromStdString(m_model.LabelText(m_model.MaxValue()));
    if (m_model.Flat()) {
        DrawVertical(painter, x, m_model.YMidPx(), mid, AlignCentre);
        return;
    }
    const int pos = m_model.ScrollPos();
    // Up to 15 the outer labels lie between their lines, up to 35 they are centred on them, and
    // above that they lie outside, which leaves the middle label more room.
    if (pos <= 15) {
        DrawVertical(painter, x, m_model.YMinPx(), low, AlignStart);
        DrawVertical(painter, x, m_model.YMaxPx(), high, AlignEnd);
    } else if (pos <= 35) {
        DrawVertical(painter, x, m_model.YMinPx(), low, AlignCentre);
        DrawVertical(painter, x, m_model.YMaxPx(), high, AlignCentre);
    } else {
        DrawVertical(painter, x, m_model.YMinPx(), low, AlignEnd);
        DrawVertical(painter, x, m_model.YMaxPx(), high, AlignStart);
    }
    DrawVertical(painter, x, m_model.YMidPx(), mid, AlignCentre);
}

void CTrendOld::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    const TrendModel::Tap tap = m_model.TapAt(p.x(), p.y());
    // A tap beside the plot leaves the popup as it is and asks for no repaint.
    if (!tap.inPlot)
        return;
    if (m_popup != nullptr) {
        if (tap.shown) {
            m_popup->setGeometry(tap.popup.left, tap.popup.top, TrendModel::POPUP_WIDTH,
                                 TrendModel::POPUP_HEIGHT);
            m_popup->setText(QString::fromStdString(tap.text));
            m_popup->show();
            m_popup->raise();
        } else {
            m_popup->hide();
        }
    }
    update();
}

void CTrendOld::OnPopupTap(const QPoint& pagePoint)
{
    if (m_model.PopupTap(pagePoint.x(), pagePoint.y())) {
        if (m_popup != nullptr)
            m_popup->hide();
        update();
    }
}

// Closes without asking where a tap lay, which OnPopupTap does first.
void CTrendOld::ClosePopup()
{
    m_model.ClearMarker();
    if (m_popup != nullptr)
        m_popup->hide();
    update();
}
