#pragma once

#include "ui/frame/CTabDialog.h"
#include "ui/pages/MainPageModel.h"

#include <QPoint>

#include <functional>

class QLabel;
class QTimer;

// The main page: a schematic of the analyser and its sample streams (the analyser box, the
// manifold, one column per stream with its valve, pipe and two buttons), painted in page pixels,
// with labels for the analyser's connection, state and cycle, the lock and code-word lamps, the
// multi-stream and counter information, the time and the version. The buttons open the data and
// chromatogram pages of their stream, the analyser box the status page, and a right-to-left swipe
// over a third of the page the touch calibration. The schematic is repainted when one of its
// values changes, and at the latest every 11 ticks. GUI thread only.
class CDlgMain : public CTabDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 129;
    static constexpr int TIMER_MS = 1000;

    // Where a tap goes; by default the top-level dialog's ShowStatusPage, ShowDataPage and
    // ShowGraphPage.
    using Navigate = std::function<void(MainPageModel::Tap tap)>;

    explicit CDlgMain(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void UpdateTexts() override;
    // Timer 1: the snapshot (repaint on a change or the eleventh tick) and the labels.
    void OnTimer();

    void SetNavigate(Navigate navigate) { m_navigate = std::move(navigate); }
    const MainPageModel& Model() const { return m_model; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void AlignToColumn(QLabel* label, int column);
    void AlignToStateLabel(QLabel* label);
    void Open(MainPageModel::Tap tap);
    QBrush FillBrush(MainPageModel::Fill fill) const;
    void DrawButton(QPainter& painter, const QRect& rect, const QBrush& brush,
                    const QString& label);

    MainPageModel m_model;
    Navigate m_navigate;
    QTimer* m_timer = nullptr;
    QLabel* m_title = nullptr;        // 1116
    QLabel* m_connection = nullptr;   // 1115
    QLabel* m_state = nullptr;        // 1092
    QLabel* m_lockText = nullptr;     // 1147
    QLabel* m_lockLamp = nullptr;     // 1149
    QLabel* m_codewordText = nullptr; // 1148
    QLabel* m_codewordLamp = nullptr; // 1150
    QLabel* m_cycle = nullptr;        // 1093
    QLabel* m_msInfo = nullptr;       // 1098
    QLabel* m_refCount = nullptr;     // 1100
    QLabel* m_calCount = nullptr;     // 1101
    QLabel* m_time = nullptr;         // 1097
    QLabel* m_version = nullptr;      // 1099
    bool m_pressed = false;
    QPoint m_pressPoint{-1, -1};
    QPoint m_releasePoint{-1, -1};
};
