/*
 * Mirrors the diagnostic log in a tree widget, one row per entry. The constructor builds the
 * controls and then calls OnInitDialog, which fills the filter and starts the timer. On each tick
 * OnTimer hands a snapshot and the chosen channel to SyncDiagnoseLogRows, which edits the tree
 * only through the TreeRows adapter. The sequence number stored in each item ties a row to its log
 * entry from one tick to the next.
 */
#include "ui/pages/CDlgDiagnoseLog.h"

#include "core/log/DiagnosticLog.h"
#include "core/time/TimeConversion.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/DrawHelpers.h"
#include "ui/pages/DiagnoseLogRows.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace {

constexpr int TEMPLATE_WIDTH = 427;
constexpr int TEMPLATE_HEIGHT = 148;
constexpr int TIMER_MS = 1000;
constexpr int MIN_COLUMN_WIDTH = 50;
constexpr int SEQUENCE_ROLE = Qt::UserRole;

// Lets the row synchronisation work on the tree without knowing Qt. It holds no state besides the
// pointer, so OnTimer makes a new one for each refresh; the sequence numbers live in the tree's
// items.
class TreeRows : public DiagnoseLogRows {
public:
    explicit TreeRows(QTreeWidget* list)
        : m_list(list)
    {
    }
    int RowCount() const override { return m_list->topLevelItemCount(); }
    std::uint32_t RowSequence(int row) const override
    {
        return m_list->topLevelItem(row)->data(0, SEQUENCE_ROLE).toUInt();
    }
    // takeTopLevelItem detaches the item and passes ownership to the caller, so it has to be
    // deleted here.
    void DeleteRow(int row) override { delete m_list->takeTopLevelItem(row); }
    void InsertRow(int row, const LogEntry& entry) override
    {
        const char* name = LogChannelName(entry.channel);
        auto* item = new QTreeWidgetItem(QStringList{
            QString::fromUtf8(name ? name : "???"),
            QString::fromStdString(FormatDateTime(LocalSecondsFromUtc(entry.time), 0, false)),
            QString::fromStdString(entry.text)});
        // Stored as unsigned so that RowSequence gets the same value back with toUInt.
        item->setData(0, SEQUENCE_ROLE, static_cast<unsigned>(entry.sequence));
        // The text column shortens long entries; the whole entry is its tool tip.
        item->setToolTip(2, item->text(2));
        m_list->insertTopLevelItem(row, item);
    }

private:
    QTreeWidget* m_list;
};

} // namespace

CDlgDiagnoseLog::CDlgDiagnoseLog(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("CDlgDiagnoseLog"));
    setFixedSize(DluToPixelsX(TEMPLATE_WIDTH), DluToPixelsY(TEMPLATE_HEIGHT));
    // Over the whole screen, which the top-level window fills.
    if (parent) {
        setFont(parent->font());
        const QRect screen = parent->window()->geometry();
        // Replaces the template size set above, which remains in force only for a dialog without a
        // parent.
        setFixedSize(screen.size());
        move(screen.topLeft());
    }
    DialogTemplate t(this);
    m_list = t.Add<QTreeWidget>(1000, 4, 4, 323, 140);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    t.Add<QLabel>(1001, 333, 4, 90, 10, QStringLiteral("Filter"));
    m_filter = t.Add<QComboBox>(1100, 333, 21, 90, 12);
    auto* back = t.Add<QPushButton>(2, 333, 126, 90, 18, QStringLiteral("Zurück"));
    connect(back, &QPushButton::clicked, this, &QDialog::reject);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CDlgDiagnoseLog::OnTimer);
    // resizeSection raises sectionResized again, but then with a width of exactly 50, which fails
    // the test, so the nesting ends after one step. Being connected before OnInitDialog, the
    // minimum also applies to the widths FitColumns sets.
    connect(m_list->header(), &QHeaderView::sectionResized, this,
            [this](int column, int, int width) {
                if (width < MIN_COLUMN_WIDTH)
                    m_list->header()->resizeSection(column, MIN_COLUMN_WIDTH);
            });
    OnInitDialog();
}

void CDlgDiagnoseLog::FitColumns()
{
    // The client width: the list's own, without its frame (the viewport is sized only once shown).
    const int w = m_list->width() - 2 * m_list->frameWidth();
    // Percentages that add up to 99, so the columns stay just inside the client width: 1000 pixels
    // give 260, 320 and 410, with 10 left over.
    const int shares[] = {26, 32, 41};
    for (int c = 0; c < 3; ++c)
        m_list->header()->resizeSection(c, MulDiv(w, shares[c], 100));
}

bool CDlgDiagnoseLog::OnInitDialog()
{
    m_list->setHeaderLabels(
        {QStringLiteral("Ursprung"), QStringLiteral("Zeit"), QStringLiteral("Meldung")});
    m_list->header()->setDefaultAlignment(Qt::AlignLeft);
    m_list->header()->setStretchLastSection(false);
    FitColumns();
    m_filter->clear();
    // The item data, not the index, is the filter value: -1 stands for all channels, while channel
    // 0 sits at index 1.
    m_filter->addItem(QStringLiteral("Alles"), -1);
    // Channel numbers run without a gap from 0; the first one without a name ends the list.
    for (int i = 0;; ++i) {
        const char* name = LogChannelName(i);
        if (!name)
            break;
        m_filter->addItem(QString::fromUtf8(name), i);
    }
    SetComboDropHeight(m_filter, 5);
    m_filter->setCurrentIndex(0);
    // Nothing is read here, so the list stays empty until the first tick.
    m_timer->start(TIMER_MS);
    return true;
}

void CDlgDiagnoseLog::OnTimer()
{
    // Without a selection currentData is invalid and toInt would yield 0, which is a real channel;
    // hence the explicit -1.
    const int filter = m_filter->currentIndex() < 0 ? -1 : m_filter->currentData().toInt();
    // The copy is taken under the queue's lock; the list is changed without holding it.
    const std::vector<LogEntry> entries = LogSnapshot();
    TreeRows rows(m_list);
    // A negative result means no row has to be brought into view, and the scroll position is left
    // alone.
    const int show = SyncDiagnoseLogRows(rows, entries, filter);
    if (show >= 0)
        m_list->scrollToItem(m_list->topLevelItem(show));
}
