#pragma once

#include "views/ChromGraphModel.h"

#include <QFont>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <string_view>
#include <vector>

class QPainter;

// The chromatogram graph: draws what its model computes (up to three curves, the axes, the
// no-data text) and turns pointer drags into zooms and taps into peak names. The plot is drawn
// once into a cached pixmap and only redrawn when the view, the curves or the size change; the
// rubber band of a drag is drawn over the cached plot. Painting changes no state: the page learns
// of changes through the signals, and a reload that the last undo step makes due reaches it as a
// queued call. GUI thread only.
class CVarianChromGrafik : public QWidget, public ChromGraphModel {
    Q_OBJECT

public:
    // Background and curve colours of channels 1..3.
    static const QColor BACKGROUND;
    static const QColor CURVE_COLOURS[CHANNELS];

    explicit CVarianChromGrafik(QWidget* parent = nullptr);

    // Derives the axis fonts from the dialog's shared font: its face at regular weight with a
    // cell height of 14 px; the signal labels use a narrower cut of it, turned to run upward.
    void SetBaseFont(const QFont& font);
    const QFont& TimeFont() const { return m_fontHorz; }
    const QFont& SignalFont() const { return m_fontVert; }

    // Loads a chromatogram (see ChromGraphModel::Load); announces the disabled Undo and an empty
    // peak name, and redraws.
    [[nodiscard]] bool Load(std::string_view devicePath) override;
    // Shows or hides the curve of channel slot 0..2 (the page's check boxes); clears the peak
    // name, which may belong to a curve no longer alone.
    void ShowCurve(int slot, bool shown);
    // One zoom step back; the last step announces the disabled Undo and posts ReloadDue.
    void UndoZoom();

    // A time label as drawn: its text, the start of its baseline and the box its glyphs cover.
    struct AxisText {
        QString text;
        QPoint baseline;
        QRect ink;
    };
    std::vector<AxisText> TimeAxisTexts() const;

    // Draws the graph without the rubber band, as the widget shows it.
    void Render(QPainter& painter);

signals:
    void UndoEnabledChanged(bool enabled);
    void PeakNameChanged(const QString& name);
    // The zoom is back at the loaded view; a reload noted meanwhile may run now.
    void ReloadDue();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Invalidate();
    void DrawTimeAxis(QPainter& painter);
    void DrawSignalAxis(QPainter& painter, const Rect& plot);

    QFont m_fontHorz;
    QFont m_fontVert;
    QPixmap m_plot;
    bool m_plotValid = false;
    std::vector<Point> m_points;
    std::vector<QPoint> m_polyline;
};
