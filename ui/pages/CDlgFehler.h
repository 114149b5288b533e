#pragma once

#include "ui/frame/CTabDialog.h"

struct FaultEntry;
class QPushButton;
class QTableWidget;
class QTimer;

// The error page: every status code that is active, or gone and not yet cleared, newest first,
// coloured by state and class, and a button that clears them all (the operator's acknowledgement,
// which the event log records). Rebuilt every second while visible, in place: rows are reused
// and texts written only on a change, so the list neither flickers nor loses its scroll position.
// GUI thread only.
class CDlgFehler : public CTabDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 136;
    static constexpr int TIMER_MS = 1000;
    static constexpr int MIN_COLUMN_WIDTH = 50;
    // The role of column 0's item that holds the row's code.
    static constexpr int CODE_ROLE = Qt::UserRole;

    explicit CDlgFehler(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void UpdateTexts() override;
    // Timer 1: the refresh, while the page is visible.
    void OnTimer();
    void Refresh();
    void OnDelete();

    QTableWidget* List() const { return m_list; }

private:
    void WriteRow(int row, const FaultEntry& entry);

    QTableWidget* m_list;
    QPushButton* m_delete;
    QTimer* m_timer;
};
