#pragma once

#include "views/TrendModel.h"

#include <QFont>
#include <QWidget>

#include <vector>

class QLabel;

// The trend graph: draws what its TrendModel computed (grid, curve, band lines and labels, the
// axis of analyses, the marker) and places the page's popup for a tapped point. The points are
// cached in the model; a repaint reads the archive again only when it changed. GUI thread only.
class CTrendOld : public QWidget {
    Q_OBJECT

public:
    static constexpr int CELL_HEIGHT = 14;

    explicit CTrendOld(QWidget* parent = nullptr);

    TrendModel& Model() { return m_model; }
    const TrendModel& Model() const { return m_model; }
    // The popup label of the page, placed and filled by a tap.
    void SetPopup(QLabel* popup) { m_popup = popup; }
    // A tap on the page at page coordinates: closes the popup when it lay on it.
    void OnPopupTap(const QPoint& pagePoint);
    // Hides the popup and removes the marker.
    void ClosePopup();
    // The face of the dialog font, regular, cell height 14; the value labels run upward in a
    // narrower cut of it.
    void SetBaseFont(const QFont& base);

    // A value label as the last paint placed it: its text and the box it covers.
    struct ValueLabel {
        QString text;
        QRect box;
    };
    const std::vector<ValueLabel>& ValueLabels() const { return m_valueLabels; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void DrawValueLabels(QPainter& painter, const TrendModel::Rect& plot);
    void DrawVertical(QPainter& painter, int x, int y, const QString& text, int align);
    void DrawAxis(QPainter& painter, const TrendModel::Rect& plot);

    TrendModel m_model;
    QLabel* m_popup = nullptr;
    QFont m_fontHorz;
    QFont m_fontVert;
    std::vector<ValueLabel> m_valueLabels;
};
