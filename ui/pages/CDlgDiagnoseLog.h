#pragma once

#include <QDialog>

class QComboBox;
class QTimer;
class QTreeWidget;

// The diagnostic log as a live list with a filter by channel; a frameless modal dialog over the
// whole screen. Every second the list is brought into line with a copy of the log queue (taken
// under the queue's lock, the list changed after it is released).
class CDlgDiagnoseLog : public QDialog {
    Q_OBJECT

public:
    explicit CDlgDiagnoseLog(QWidget* parent = nullptr);

    // Columns, filter entries ("Alles", then every channel), timer 1. Returns true.
    bool OnInitDialog();
    // Timer 1: the refresh.
    void OnTimer();

    QTreeWidget* List() const { return m_list; }
    QComboBox* Filter() const { return m_filter; }

private:
    void FitColumns();

    QTreeWidget* m_list;
    QComboBox* m_filter;
    QTimer* m_timer;
};
