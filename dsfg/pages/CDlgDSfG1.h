#pragma once

#include "ui/frame/CTabDialog.h"

#include <QTableView>

class DsfgArchiveModel;
class QComboBox;

// A list of the DSfG archive page. The value list keeps each column at least 50 pixels wide and
// its last column reaching the right edge; the time list's one column cannot be resized; neither
// sizes a column by itself when its divider is double-clicked.
class CDSfG1ListCtrl : public QTableView {
    Q_OBJECT

public:
    enum class Kind { Time, Values };
    static constexpr int MIN_COLUMN_WIDTH = 50;

    explicit CDSfG1ListCtrl(Kind kind, QWidget* parent = nullptr);

    // Widens the last column so that the columns reach the right edge of the list.
    void FitLastColumn();
    // True when the row reaches into the visible part of the list.
    bool IsRowVisible(int row) const;
    // Makes the row the top row of the list.
    void SyncTopIndex(int row);
    int TopRow() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Kind m_kind;
    bool m_fitting = false;
};

// The DSfG archive page: the records of one archive group of one stream, the time in a narrow
// list on the left and the ordinal and channel values in a wide list beside it, both scrolling
// together and produced on demand from the archive files through the DSfG stack. Value cells are
// coloured by the channel's status. New records are followed only while the newest row is in view.
// GUI thread only.
class CDlgDSfG1 : public CTabDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 149;
    static constexpr int ORDINAL_WIDTH = 60;
    static constexpr int CHANNEL_WIDTH = 80;
    static constexpr int EVENT_WIDTH = 200;

    explicit CDlgDSfG1(QWidget* parent = nullptr);
    ~CDlgDSfG1() override;

    bool OnInitDialog() override;
    void UpdateTexts() override;
    void OnArchiveChanged(std::uintptr_t stream, std::intptr_t group) override;

    // The columns of the chosen group and stream, then the counts; the view goes to the newest
    // record.
    void RebuildColumns();
    // Reads the counts anew; with initial, or when the newest row was in view, the lists go to
    // the newest record.
    void RefreshCounts(bool initial);

    DsfgArchiveModel& Model() { return *m_model; }
    CDSfG1ListCtrl* TimeList() const { return m_time; }
    CDSfG1ListCtrl* ValueList() const { return m_values; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillCombos();

    QComboBox* m_stream = nullptr;
    QComboBox* m_group = nullptr;
    CDSfG1ListCtrl* m_time = nullptr;
    CDSfG1ListCtrl* m_values = nullptr;
    DsfgArchiveModel* m_model = nullptr;
};
