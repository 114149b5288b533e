#pragma once

#include "ui/frame/CTabDialog.h"

#include <array>
#include <cstdint>
#include <string>

class CVarianChromGrafik;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The chromatogram page: the newest stored run of a chosen stream, or of whichever stream ran
// last, in the chromatogram graph, with the stream, date and time of the run, one check box per
// curve, the name of a tapped peak and an Undo button for the zoom. It learns of new runs only
// through SetChromFile, which the top-level dialog calls on the GUI thread; it keeps the newest
// path of each stream in memory and never searches folders. GUI thread only.
class CDlgGrafik : public CTabDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 131;
    static constexpr int STREAMS = 7; // 0..3 streams 1..4, 4 reference, 5 calibration, 6 discarded
    static constexpr int FOLLOW = -1;

    explicit CDlgGrafik(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void UpdateTexts() override;
    // -1 (follow the newest run) or a stream 0..6; other values are ignored. The next showing of
    // the page loads it.
    void SetStream(int stream) override;
    // A new stored run of stream 0..6 (other streams are ignored). Reloads the page when it
    // follows the newest run or shows that stream, also while it is hidden.
    void SetChromFile(int stream, const std::string& path) override;

    // Loads the newest run of the chosen stream; while the graph is zoomed the reload waits until
    // the last zoom step is undone.
    void ShowChromatogram();
    // The text of the first combo item whose data is the stream; "???" when none has it.
    QString GetStreamName(int stream) const;

    int ShownStream() const { return m_shownStream; }
    bool ReloadPending() const { return m_reloadPending; }
    // Local-time seconds from the file name of the last run shown whose name held a valid time;
    // 0 before any.
    std::int64_t FileTime() const { return m_fileTime; }
    CVarianChromGrafik* Graph() const { return m_graph; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnCurveBox(int slot, bool checked);
    void OnReloadDue();
    void ClearRunLabels();

    QComboBox* m_streamCombo = nullptr;
    QLabel* m_streamLabel = nullptr;
    QLabel* m_dateLabel = nullptr;
    QLabel* m_timeLabel = nullptr;
    std::array<QCheckBox*, 3> m_curveBox{};
    QLabel* m_peakNameLabel = nullptr;
    QPushButton* m_undoButton = nullptr;
    CVarianChromGrafik* m_graph = nullptr;

    bool m_reloadPending = false;
    int m_shownStream = FOLLOW;
    std::array<std::string, STREAMS> m_streamPaths;
    std::string m_newestPath;
    int m_newestStream = 0;
    std::int64_t m_fileTime = 0;
};
