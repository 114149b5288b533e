/*
 * Lists the collected status codes in a table, in the order CollectFaultEntries returns them.
 * OnInitDialog sets widths and captions and starts the timer; each tick on a visible page runs
 * Refresh, which fits the number of rows to the entries and lets WriteRow fill in texts and
 * colours. OnDelete changes only the statuses, and the table follows at a later refresh.
 */
#include "ui/pages/CDlgFehler.h"

#include "core/status/StatusCodes.h"
#include "core/text/LangText.h"
#include "ui/frame/ColorRef.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/ReportList.h"
#include "ui/frame/TextIfChanged.h"
#include "ui/pages/FaultList.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <array>

namespace {

constexpr int COLUMNS = 4;
constexpr std::array<int, 3> FIXED_WIDTHS{55, 55, 160};
// The sum of FIXED_WIDTHS, 55 + 55 + 160; both must be changed together, or the last column no
// longer ends at the list's edge.
constexpr int FIXED_TOTAL = 270;
constexpr std::array<std::uint32_t, COLUMNS> CAPTION_TEXTS{913, 912, 915, 914};
constexpr std::uint32_t TEXT_DELETE = 911;

QString QText(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

CDlgFehler::CDlgFehler(QWidget* parent)
    : CTabDialog(TEMPLATE_ID, "CDlgFehler", parent)
{
    DialogTemplate t(this);
    m_list = t.Add<QTableWidget>(1005, 3, 3, 369, 126, 0, COLUMNS);
    m_delete = t.Add<QPushButton>(1103, 378, 3, 45, 18);
    SetUpReportList(m_list, MIN_COLUMN_WIDTH);
    connect(m_delete, &QPushButton::clicked, this, &CDlgFehler::OnDelete);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CDlgFehler::OnTimer);
}

bool CDlgFehler::OnInitDialog()
{
    const int client = m_list->width() - 2 * m_list->frameWidth();
    for (int c = 0; c < COLUMNS - 1; ++c)
        m_list->setColumnWidth(c, FIXED_WIDTHS[c]);
    // The status text gets what the fixed columns leave: a client width of 700 gives it 430.
    m_list->setColumnWidth(COLUMNS - 1, client - FIXED_TOTAL);
    UpdateTexts();
    // The rows are not filled here; they appear with the first tick that finds the page visible.
    m_timer->start(TIMER_MS);
    return true;
}

void CDlgFehler::UpdateTexts()
{
    QStringList captions;
    for (std::uint32_t text : CAPTION_TEXTS)
        captions << QString::fromUtf8(GetLangText(text));
    m_list->setHorizontalHeaderLabels(captions);
    SetDlgItemTextIfChanged(m_delete, QString::fromUtf8(GetLangText(TEXT_DELETE)));
}

void CDlgFehler::OnTimer()
{
    if (isVisible())
        Refresh();
}

void CDlgFehler::Refresh()
{
    const std::vector<FaultEntry> entries = CollectFaultEntries();
    const int count = static_cast<int>(entries.size());
    for (int k = 0; k < count; ++k) {
        // Rows are filled in ascending order, so a missing row is always the next one at the end.
        // Its items are created at once because the code below and WriteRow use them without a
        // null check.
        if (k >= m_list->rowCount()) {
            m_list->insertRow(k);
            for (int c = 0; c < COLUMNS; ++c)
                m_list->setItem(k, c, new QTableWidgetItem());
        }
        // Written on every pass, since a reused row may have held another code before.
        m_list->item(k, 0)->setData(CODE_ROLE, entries[k].code);
        WriteRow(k, entries[k]);
    }
    // Cuts the rows left over from a longer list: with 5 rows and 3 entries, rows 3 and 4 go
    // together with their items. No entries empty the table.
    m_list->setRowCount(count);
}

// The row must already have an item in each column. The code's text and class are looked up here;
// the entry supplies only the code and the time.
void CDlgFehler::WriteRow(int row, const FaultEntry& entry)
{
    const int code = entry.code;
    // The state is read again: a code that changed since the collection shows its newer state
    // (and the collected time) until the next tick.
    const int state = GetStatusState(code);
    SetListItemTextIfChanged(m_list, row, 0, QText(FaultStateText(state)));
    SetListItemTextIfChanged(m_list, row, 1, QText(FaultNumberText(code)));
    SetListItemTextIfChanged(m_list, row, 2, QText(FaultTimeText(entry.time)));
    SetListItemTextIfChanged(m_list, row, 3, QText(GetStatusText(code)));
    const FaultRowColours colours = FaultColours(state, GetStatusClass(code));
    const QBrush background(ColorFromRef(colours.background));
    // An invalid variant removes the item's own text colour, so it falls back to the table's.
    // Without this, a reused row would keep the colour of the code it showed before.
    const QVariant text =
        colours.ownText ? QVariant(QBrush(ColorFromRef(colours.text))) : QVariant();
    for (int c = 0; c < COLUMNS; ++c) {
        QTableWidgetItem* item = m_list->item(row, c);
        if (item->background() != background)
            item->setBackground(background);
        if (item->data(Qt::ForegroundRole) != text)
            item->setData(Qt::ForegroundRole, text);
    }
}

// No row is touched here. Refresh collects the entries anew, so the table shows whatever remains
// after the clearing.
void CDlgFehler::OnDelete()
{
    // The operator's acknowledgement, open to every operator and recorded in the event log.
    ClearAllStatuses();
}
