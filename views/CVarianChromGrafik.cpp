/*
 * Gives the inherited ChromGraphModel its window: mouse events drive the model's drag and view,
 * and painting turns its points and labels into pixels. The rendered graph is kept in m_plot, and
 * paintEvent renders it again only when m_plotValid is false or the pixel size differs. So
 * whatever changes the view, the shown curves or the fonts must clear m_plotValid, mostly through
 * Invalidate, or the old picture stays. Undo state, peak names and due reloads go out as signals,
 * sent after the model has changed.
 */
#include "views/CVarianChromGrafik.h"

#include "core/text/LangText.h"
#include "ui/frame/ColorRef.h"
#include "views/GraphFont.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace {

constexpr std::uint32_t TEXT_NO_DATA = 975;
constexpr int CELL_HEIGHT = 14;
constexpr int VERT_CHAR_WIDTH = 5;

QString FromUtf16(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

const QColor CVarianChromGrafik::BACKGROUND = ColorFromRef(0xE3E0BB);
// COLORREF values hold red in the lowest byte, so slots 0, 1 and 2 are red, green and blue.
const QColor CVarianChromGrafik::CURVE_COLOURS[CHANNELS] = {
    ColorFromRef(0x0000C8), ColorFromRef(0x00C800), ColorFromRef(0xC80000)};

CVarianChromGrafik::CVarianChromGrafik(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    SetBaseFont(font());
}

void CVarianChromGrafik::SetBaseFont(const QFont& base)
{
    const QFont f = GraphFont(base, CELL_HEIGHT);
    m_fontHorz = f;
    m_fontVert = NarrowGraphFont(f, VERT_CHAR_WIDTH);
    Invalidate();
}

bool CVarianChromGrafik::Load(std::string_view devicePath)
{
    // The model empties its undo stack before it tries the file, so Undo is switched off and the
    // name blanked after a failed load, too.
    bool ok = ChromGraphModel::Load(devicePath);
    emit UndoEnabledChanged(false);
    emit PeakNameChanged(QStringLiteral(" "));
    Invalidate();
    return ok;
}

void CVarianChromGrafik::ShowCurve(int slot, bool shown)
{
    SetChannelShown(slot, shown);
    emit PeakNameChanged(QStringLiteral(" "));
    Invalidate();
}

void CVarianChromGrafik::UndoZoom()
{
    UndoResult r = ChromGraphModel::UndoZoom();
    if (r == UndoResult::Nothing)
        return;
    if (r == UndoResult::Emptied) {
        emit UndoEnabledChanged(false);
        // Queued, so a reload by the page runs after this method has finished and not in the
        // middle of it; with this as context, the call is dropped if the widget is gone by then.
        QMetaObject::invokeMethod(
            this, [this] { emit ReloadDue(); }, Qt::QueuedConnection);
    }
    emit PeakNameChanged(QStringLiteral(" "));
    Invalidate();
}

void CVarianChromGrafik::Invalidate()
{
    m_plotValid = false;
    update();
}

void CVarianChromGrafik::Render(QPainter& painter)
{
    painter.fillRect(rect(), BACKGROUND);
    painter.setPen(Qt::black);
    if (!HasData()) {
        painter.setFont(m_fontHorz);
        painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8(GetLangText(TEXT_NO_DATA)));
        return;
    }
    Rect plot = Plot();
    painter.save();
    // Curve limits rows only to ROW_LIMIT, not to the plot, so in a zoomed view the clip cuts off
    // what runs past the edges.
    painter.setClipRect(QRect(plot.left, plot.top, plot.Width(), plot.Height()));
    for (int slot = 0; slot < CHANNELS; ++slot) {
        Curve(slot, m_points);
        if (m_points.empty())
            continue;
        m_polyline.clear();
        for (const auto& p : m_points)
            m_polyline.emplace_back(p.x, p.y);
        painter.setPen(QPen(CURVE_COLOURS[slot], 2));
        painter.drawPolyline(m_polyline.data(), static_cast<int>(m_polyline.size()));
    }
    painter.restore();
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(Qt::NoBrush);
    // The frame reaches 4 px below the plot, over the tick marks' start.
    painter.drawRect(plot.left, plot.top, plot.Width() - 1, plot.Height() + 4 - 1);
    DrawTimeAxis(painter);
    DrawSignalAxis(painter, plot);
}

std::vector<CVarianChromGrafik::AxisText> CVarianChromGrafik::TimeAxisTexts() const
{
    const QFontMetrics fm(m_fontHorz);
    const Rect plot = Plot();
    std::vector<AxisText> texts;
    for (const auto& label : TimeLabels()) {
        const QString text = QString::fromUtf8(label.text);
        const int w = fm.horizontalAdvance(text);
        // For a text 40 px wide at x = 400, Left starts at 400, Right at 360 and Centre at 380.
        const int x = label.align == Align::Left    ? label.x
                      : label.align == Align::Right ? label.x - w
                                                    : label.x - w / 2;
        // The label's top is 4 px below the plot.
        const QPoint baseline(x, plot.bottom + 4 + fm.ascent());
        texts.push_back({text, baseline, fm.boundingRect(text).translated(baseline)});
    }
    return texts;
}

void CVarianChromGrafik::DrawTimeAxis(QPainter& painter)
{
    painter.setFont(m_fontHorz);
    // Drawn from the baseline, not into a box of the advance width: a box would cut off the
    // part of the last glyph that reaches beyond its advance.
    for (const AxisText& t : TimeAxisTexts())
        painter.drawText(t.baseline, t.text);
    // The spacing is a quarter of the plot cut to whole pixels: a width of 402 gives 100, and the
    // fifth tick stands 2 px left of the plot's edge.
    for (const auto& label : TimeLabels())
        painter.drawLine(label.x, Plot().bottom + 1, label.x, Plot().bottom + 3);
}

void CVarianChromGrafik::DrawSignalAxis(QPainter& painter, const Rect& plot)
{
    painter.setFont(m_fontVert);
    QFontMetrics fm(m_fontVert);
    // Each label runs upward inside a box of its text's extent turned by 90 degrees: the top one
    // hangs from the plot's top, the bottom one stands on the time labels' line.
    auto upward = [&](const QString& text, int boxTop) {
        int w = fm.horizontalAdvance(text);
        painter.save();
        // The text starts at the foot of its box and climbs: with a box top of 10 and 50 px of
        // text it runs from 60 up to 10.
        painter.translate(2, boxTop + w);
        painter.rotate(-90);
        painter.drawText(0, fm.ascent(), text);
        painter.restore();
    };
    QString top = QString::fromUtf8(TopLabel());
    QString bottom = QString::fromUtf8(BottomLabel());
    upward(top, plot.top);
    upward(bottom, plot.bottom + 4 - fm.horizontalAdvance(bottom));
    painter.drawLine(plot.left - 3, plot.bottom, plot.left, plot.bottom);
}

void CVarianChromGrafik::paintEvent(QPaintEvent*)
{
    qreal dpr = devicePixelRatioF();
    // Held in device pixels for a sharp picture; a move to a screen with another ratio changes the
    // size and forces a new rendering.
    QSize pixels = size() * dpr;
    if (!m_plotValid || m_plot.size() != pixels) {
        m_plot = QPixmap(pixels);
        m_plot.setDevicePixelRatio(dpr);
        QPainter p(&m_plot);
        Render(p);
        m_plotValid = true;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_plot);
    if (Dragging()) {
        Point a = DragAnchor();
        Point b = DragPoint();
        painter.setPen(QPen(Qt::black, 0));
        painter.drawLine(a.x, a.y, a.x, b.y);
        painter.drawLine(a.x, b.y, b.x, b.y);
        painter.drawLine(b.x, b.y, b.x, a.y);
        painter.drawLine(b.x, a.y, a.x, a.y);
    }
}

void CVarianChromGrafik::resizeEvent(QResizeEvent* event)
{
    SetClientSize(width(), height());
    Invalidate();
    QWidget::resizeEvent(event);
}

void CVarianChromGrafik::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    QPoint p = event->position().toPoint();
    // The model clamps the point to the plot and, without data, starts no drag, so the moves and
    // the release that follow are then ignored here.
    Press(p.x(), p.y());
    update();
}

void CVarianChromGrafik::mouseMoveEvent(QMouseEvent* event)
{
    if (!Dragging())
        return;
    QPoint p = event->position().toPoint();
    Move(p.x(), p.y());
    update();
}

void CVarianChromGrafik::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !Dragging())
        return;
    QPoint p = event->position().toPoint();
    Release r = ReleaseAt(p.x(), p.y());
    // A drag that would show less than MIN_SPAN_SECONDS is refused and leaves zoomed false; the
    // update() below still removes the rubber band.
    if (r.zoomed) {
        emit UndoEnabledChanged(true);
        m_plotValid = false;
    }
    emit PeakNameChanged(FromUtf16(r.peakLabel));
    update();
}
