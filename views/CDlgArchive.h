#pragma once

#include "ui/frame/CMsgBox.h"
#include "ui/frame/CTabDialog.h"
#include "ui/frame/ColorRef.h"

#include <QMessageBox>

#include <cstdint>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class ResultListView;
struct ArchiveRecord;
template <typename R> class CRingArchive;

// The archive page: browses the analysis and period archives record by record. The operator picks
// period and stream, steps by 1, 10 or 100, jumps to the newest or oldest record or to a date, and
// asks for the archive's time range. Record times are local-time seconds and are shown, picked and
// searched as they are. Every step or jump holds CArchiveLock from the first archive access to the
// last list update, so a record the analysis path appends meanwhile is never seen half written.
// GUI thread only.
class CDlgArchive : public CTabDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 147;
    static constexpr int INFO_CLOSE_MS = 3000;
    static constexpr int RESULT_ROWS = 10;
    static constexpr int COMPONENT_ROWS = 40;

    enum class GoToMode { Search = 0, Newest = 1, Oldest = 2, PickedDate = 3 };

    explicit CDlgArchive(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    // Refills both combos, selects "each analysis" and "all", and shows the newest record.
    void UpdateTexts() override;

    void FillPageTexts();
    void Step(int delta);
    void GoTo(GoToMode mode);
    void OnInfo();

    int CurrentIndex() const { return m_index; }
    COLORREF HeaderText() const { return m_headerText; }
    COLORREF HeaderBackground() const { return m_headerBackground; }
    CMsgBox& InfoBox() { return m_msgBox; }

    // The text of a record's stream field: "S1".."S4", "Ref", "Kal", "Skip", or "?".
    static QString StreamTypeText(std::uint32_t stream);

protected:
    void showEvent(QShowEvent* event) override;

private:
    CRingArchive<ArchiveRecord>* CurrentArchive() const;
    // Under CArchiveLock.
    void ShowRecord();
    void ShowEmpty(bool haveArchive);
    void ShowValues(const ArchiveRecord& record);
    void SetHeader(const QString& text, COLORREF textColour, COLORREF background);
    void OnSelchangeArchive();
    void OnDateChange();

    QComboBox* m_period = nullptr;
    QComboBox* m_stream = nullptr;
    QDateTimeEdit* m_picker = nullptr;
    QLabel* m_header = nullptr;
    QPushButton* m_newest = nullptr;
    QPushButton* m_oldest = nullptr;
    ResultListView* m_results = nullptr;
    ResultListView* m_components = nullptr;
    std::int64_t m_index = -1;
    std::int64_t m_shownTime = 0;
    COLORREF m_headerText = 0;
    COLORREF m_headerBackground = 0;
    CMsgBox m_msgBox;
};
