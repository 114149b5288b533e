/*
 * Shows the current results of one result set and refreshes them from a timer. m_requested holds
 * the choice, and both the combo item and the set are derived from it; only a pick by the operator
 * goes the other way. UpdatePageValues() writes the values and FillPageTexts() the names and
 * units, so a change of set needs both.
 */
#include "views/CDlgDaten.h"

#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarValues.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/DrawHelpers.h"
#include "ui/frame/TextIfChanged.h"
#include "views/ResultListView.h"
#include "views/ResultPageTable.h"
#include "views/ResultPageTexts.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>

#include <string>
#include <vector>

namespace {

constexpr COLORREF HEADER_BACKGROUND = 0x00FFFF;
constexpr int TEXT_FOLLOW = 918;

} // namespace

CDlgDaten::CDlgDaten(QWidget* parent)
    : CTabDialog(TEMPLATE_ID, "CDlgDaten", parent)
{
    DialogTemplate t(this);
    m_combo = t.Add<QComboBox>(1003, 6, 3, 60, 12);
    m_time = t.Add<QLabel>(1052, 69, 3, 151, 12);
    m_stream = t.Add<QLabel>(1062, 225, 3, 111, 12);
    m_results = t.Add<ResultListView>(1105, 6, 24, 183, 102, RESULT_VALUE_COUNT, false);
    m_components = t.Add<ResultListView>(1104, 195, 24, 228, 102, RESULT_COMPONENT_COUNT, true);
    for (QLabel* header : {m_time, m_stream}) {
        header->setFrameShape(QFrame::Box);
        SetPageColours(header, HEADER_BACKGROUND, 0);
    }
    // The operator's choice only: a selection made here in code must not change the set.
    connect(m_combo, &QComboBox::activated, this, &CDlgDaten::OnSelchangeStream);
    m_timer = new QTimer(this);
    m_timer->setInterval(REFRESH_MS);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // The timer keeps running while the page is hidden; showEvent() updates the values itself,
        // so nothing is stale until the next tick.
        if (isVisible())
            UpdatePageValues();
    });
}

bool CDlgDaten::OnInitDialog()
{
    SetComboDropHeight(m_combo, 7);
    m_timer->start();
    return true;
}

void CDlgDaten::UpdateTexts()
{
    const QSignalBlocker block(m_combo);
    m_combo->clear();
    m_combo->addItem(QString::fromUtf8(GetLangText(TEXT_FOLLOW)), -1);
    AddStreamChoices(m_combo);
    // Adding to an empty combo selects its first item. Setting -1 makes the next
    // UpdatePageValues() see a difference and select the item for m_requested.
    m_combo->setCurrentIndex(-1);
}

int CDlgDaten::CurrentSet() const
{
    // Request 0 gives set 1 and request 5 set 6; -1 and numbers out of range give 0, the set ALL.
    return m_requested >= 0 && m_requested <= 5 ? m_requested + 1 : 0;
}

void CDlgDaten::UpdatePageValues()
{
    // Item 0 is the follow choice, so request -1 wants item 0 and request 2 item 3. A request
    // beyond the list clears the selection.
    const int wanted = m_requested + 1;
    if (m_combo->currentIndex() != wanted) {
        const QSignalBlocker block(m_combo);
        m_combo->setCurrentIndex(wanted >= 0 && wanted < m_combo->count() ? wanted : -1);
    }
    const auto& vars = ResultPageVariables(CurrentSet());
    // A set without an analysis since the start (its time 0) shows empty fields, not zeros of
    // 1970.
    const VarDescriptor* time = vars[RESULT_ROW_TIME];
    const bool analysed = time && GetTime(*time) != 0;
    auto value = [analysed](const VarDescriptor* var) {
        return var && analysed ? QText(var->FormatValue()) : QString();
    };
    SetDlgItemTextIfChanged(m_time, value(vars[RESULT_ROW_TIME]));
    SetDlgItemTextIfChanged(m_stream, value(vars[RESULT_ROW_STREAM]));
    for (int k = 0; k < RESULT_VALUE_COUNT; ++k)
        SetListItemTextIfChanged(m_results, k, 1, value(vars[RESULT_ROW_FIRST_VALUE + k]));
    for (int c = 0; c < RESULT_COMPONENT_COUNT; ++c)
        SetListItemTextIfChanged(m_components, c, 1, value(vars[RESULT_ROW_FIRST_COMPONENT + c]));
}

void CDlgDaten::FillPageTexts()
{
    const auto& vars = ResultPageVariables(CurrentSet());
    for (int k = 0; k < RESULT_VALUE_COUNT; ++k)
        SetRowNameAndUnit(m_results, k, vars[RESULT_ROW_FIRST_VALUE + k]);
    for (int c = 0; c < RESULT_COMPONENT_COUNT; ++c)
        SetRowNameAndUnit(m_components, c, vars[RESULT_ROW_FIRST_COMPONENT + c]);
}

void CDlgDaten::showEvent(QShowEvent* event)
{
    CTabDialog::showEvent(event);
    UpdatePageValues();
    FillPageTexts();
}

void CDlgDaten::OnSelchangeStream(int index)
{
    if (index < 0)
        return;
    // The reverse of the step in UpdatePageValues(): item 0 gives -1 and item 3 gives stream 2.
    m_requested = index - 1;
    FillPageTexts();
    UpdatePageValues();
}
