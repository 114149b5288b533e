#pragma once

#include "ui/frame/CTabDialog.h"

class QComboBox;
class QLabel;
class QTimer;
class ResultListView;

// The data page: the current results of one result set, with the time and stream of its analysis
// in two header fields, the nine results and the twenty components with name, value and unit.
// It follows the latest analysis (set ALL) unless the operator or the main page chose a stream;
// a touch on the navigation tabs returns it to following. Values refresh every second while the
// page is visible; names and units when it is shown or the set changes. GUI thread only.
class CDlgDaten : public CTabDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 130;
    static constexpr int REFRESH_MS = 1000;

    explicit CDlgDaten(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void UpdateTexts() override;
    // -1 to follow, 0..5 for S1, S2, S3, S4, Ref, Cal; shown at the next refresh.
    void SetRequestedStream(int stream) override { m_requested = stream; }
    int RequestedStream() const { return m_requested; }

    void UpdatePageValues();
    void FillPageTexts();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The ResultSet shown: requested + 1 for 0..5, else ALL.
    int CurrentSet() const;
    void OnSelchangeStream(int index);

    int m_requested = -1;
    QComboBox* m_combo = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_stream = nullptr;
    ResultListView* m_results = nullptr;
    ResultListView* m_components = nullptr;
    QTimer* m_timer = nullptr;
};
