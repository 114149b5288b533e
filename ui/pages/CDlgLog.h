#pragma once

#include "ui/frame/CTabDialog.h"
#include "ui/pages/LogPageModel.h"

class QComboBox;
class QPushButton;
class QScrollBar;
class QTableWidget;

// The log page: the parameter log or the event log, one screenful at a time. The list has as many
// rows as fit and no scroll bars of its own; the scroll bar beside it stands for the whole log
// (LogScroll) and, with tracking off, refills the list only when a scroll action ends. The page
// follows the end of the log while it shows the end and stays where the operator scrolled
// otherwise. It has no timer: it re-reads on show, on a change of the chosen log or language, at
// the end of a scroll and on OnLogChanged. GUI thread only; the logs' writers reach it only
// through the posted log messages.
class CDlgLog : public CTabDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 135;
    static constexpr int MIN_COLUMN_WIDTH = 50;

    explicit CDlgLog(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void UpdateTexts() override;
    void OnLogChanged(int log) override;

    void OnLogSelChange();
    void ScrollToEnd();
    // One request of the scroll bar (LogScrollCode) with the thumb position for 4 and 5.
    void Scroll(int code, int thumb = 0);
    void OnTop();
    void OnBottom();
    bool IsShowingEnd(LogChoice log) const;

    LogChoice Choice() const;
    int Rows() const { return m_scroll.Rows(); }
    const LogScrollInfo& ScrollInfo() const { return m_scroll.Info(); }
    QTableWidget* List() const { return m_list; }
    QScrollBar* ScrollBar() const { return m_bar; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillPage();
    // The scroll bar shows the model: range 0 .. end position, page and position.
    void ShowScroll();
    void OnAction(int action);
    void SetColumns();

    QTableWidget* m_list;
    QScrollBar* m_bar;
    QComboBox* m_choice;
    QPushButton* m_top;
    QPushButton* m_bottom;
    LogScroll m_scroll{1};
    int m_usableWidth = 0;
    bool m_showingScroll = false;
};
