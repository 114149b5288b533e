#pragma once

#include "ui/frame/CTabDialog.h"
#include "ui/frame/ColorRef.h"

#include <QTableWidget>

#include <cstdint>
#include <optional>

class QComboBox;
class QPushButton;
class QTimer;

// The group table of the DSfG archive clear page: its column widths stay as the page sets them.
class CDSfG2ListCtrl : public QTableWidget {
    Q_OBJECT

public:
    explicit CDSfG2ListCtrl(QWidget* parent = nullptr);
};

// The DSfG archive clear page: the newest ordinal of each of the 25 archive groups in each of the
// four streams, and two buttons that clear one group of one stream or every archive, enabled
// only while the calibration lock is open. The clearing is done by the DSfG manager thread, whose
// change notices then update the table. GUI thread only.
class CDlgDSfG2 : public CTabDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 150;
    static constexpr int GROUPS = 25;
    static constexpr int STREAMS = 4;
    static constexpr int FIRST_STREAM_COLUMN = 2;
    static constexpr int NUMBER_WIDTH = 40;
    static constexpr int NAME_WIDTH = 160;
    static constexpr int LOCK_CHECK_MS = 1000;

    explicit CDlgDSfG2(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void UpdateTexts() override;
    void OnArchiveChanged(std::uintptr_t stream, std::intptr_t group) override;

    void FillAllCells();
    // The buttons follow the calibration lock (FrontkeyStatus 1: open).
    void OnTimer();
    void OnDelete();
    void OnDeleteAll();
    void OnClickList(int row, int column);

    // The text colour of a newest ordinal: red above 9999, yellow above 9000, else none.
    static std::optional<COLORREF> OrdinalColour(std::int64_t ordinal);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetOrdinalCell(int group, int stream, std::int64_t ordinal);
    void SetCellText(int row, int column, const QString& text);

    QComboBox* m_group = nullptr;
    QComboBox* m_stream = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_deleteAll = nullptr;
    CDSfG2ListCtrl* m_list = nullptr;
    QTimer* m_timer = nullptr;
};
