/*
 * Shows one archive group of one stream in two lists that share a single model: the time list
 * hides every column but the time, the value list hides only the time. Showing the page refills
 * the boxes and then rebuilds the columns, in that order, because the rebuild reads the chosen
 * entries. The vertical scroll bars drive each other, so a row number means the same record in
 * both lists. Change notices that match the shown stream and group end in RefreshCounts, which
 * decides before the update whether the view follows the newest record.
 */
#include "dsfg/pages/CDlgDSfG1.h"

#include "dsfg/pages/DsfgArchiveModel.h"
#include "dsfg/pages/DsfgPageApi.h"
#include "dsfg/pages/DsfgPageTexts.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/DrawHelpers.h"
#include "ui/frame/ReportList.h"

#include <QComboBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>

#include <vector>

namespace {

// Group numbers 0 to 24 are tried; those not listed leave no gap in the box, so a group is
// identified by the entry's data and not by its position.
constexpr int GROUP_SLOTS = 25;

// Re-enables drawing of the lists when it goes out of scope.
class NoRedraw {
public:
    // The widgets must outlive the guard, and guards on the same widget must not be nested: the
    // destructor switches drawing on without regard to the state found here.
    explicit NoRedraw(std::initializer_list<QWidget*> widgets)
        : m_widgets(widgets)
    {
        for (QWidget* w : m_widgets)
            w->setUpdatesEnabled(false);
    }
    ~NoRedraw()
    {
        for (QWidget* w : m_widgets)
            w->setUpdatesEnabled(true);
    }
    // A copy would switch drawing back on at its own end, while the first guard is still in force.
    NoRedraw(const NoRedraw&) = delete;
    NoRedraw& operator=(const NoRedraw&) = delete;

private:
    std::vector<QWidget*> m_widgets;
};

} // namespace

CDSfG1ListCtrl::CDSfG1ListCtrl(Kind kind, QWidget* parent)
    : QTableView(parent)
    , m_kind(kind)
{
    SetUpReportList(this, kind == Kind::Values ? MIN_COLUMN_WIDTH : 0);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    QHeaderView* header = horizontalHeader();
    // No column is sized to its contents from the divider: the widths stay the page's.
    disconnect(header, &QHeaderView::sectionHandleDoubleClicked, this, nullptr);
    if (kind == Kind::Time) {
        header->setSectionResizeMode(QHeaderView::Fixed);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        header->setSectionResizeMode(QHeaderView::Interactive);
        // A bar that came and went would change the height of the rows' area; always on, it
        // matches the fixed strip that OnInitDialog takes off the time list.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // The signal comes for a dragged divider and for resizeSection calls in code alike,
        // including the one inside FitLastColumn.
        connect(header, &QHeaderView::sectionResized, this, [this] { FitLastColumn(); });
    }
}

void CDSfG1ListCtrl::FitLastColumn()
{
    QHeaderView* header = horizontalHeader();
    const int count = header->count();
    // Resizing the last section emits sectionResized, which calls this method again; the flag ends
    // that recursion.
    if (m_fitting || count == 0)
        return;
    // Hidden sections count as 0. With a viewport of 500 and sections of 60, 80, 80 and 80 the sum
    // is 300, so the last one grows from 80 to 280. Columns wider than the viewport are left alone
    // and scroll.
    int sum = 0;
    for (int c = 0; c < count; ++c)
        sum += header->sectionSize(c);
    const int width = viewport()->width();
    if (sum < width) {
        m_fitting = true;
        header->resizeSection(count - 1, header->sectionSize(count - 1) + width - sum);
        m_fitting = false;
    }
}

bool CDSfG1ListCtrl::IsRowVisible(int row) const
{
    if (model() == nullptr || row < 0 || row >= model()->rowCount())
        return false;
    // A partly visible row counts: a 20 pixel row at -5 still shows 15 pixels, while one at -20
    // has just left the view.
    const int top = rowViewportPosition(row);
    return top + rowHeight(row) > 0 && top < viewport()->height();
}

void CDSfG1ListCtrl::SyncTopIndex(int row)
{
    // With scrolling by rows the bar's value is the top row. Setting the value it already has
    // emits no signal, which ends the exchange between the two connected lists.
    verticalScrollBar()->setValue(row);
}

int CDSfG1ListCtrl::TopRow() const
{
    // Gives -1 when no row lies at the top edge, as in an empty list.
    return rowAt(0);
}

void CDSfG1ListCtrl::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    if (m_kind == Kind::Values)
        FitLastColumn();
}

CDlgDSfG1::CDlgDSfG1(QWidget* parent)
    : CTabDialog(TEMPLATE_ID, "CDlgDSfG1", parent)
    , m_model(new DsfgArchiveModel(this))
{
    DialogTemplate t(this);
    m_stream = t.Add<QComboBox>(1166, 6, 2, 96, 13);
    m_group = t.Add<QComboBox>(1165, 102, 2, 264, 13);
    m_time = t.Add<CDSfG1ListCtrl>(1000, 6, 16, 96, 115, CDSfG1ListCtrl::Kind::Time);
    m_values = t.Add<CDSfG1ListCtrl>(1163, 102, 16, 322, 115, CDSfG1ListCtrl::Kind::Values);
    m_time->setModel(m_model);
    m_values->setModel(m_model);

    // Both lists scroll row by row over the same rows: each follows the other's top row.
    connect(m_time->verticalScrollBar(), &QScrollBar::valueChanged, m_values,
            &CDSfG1ListCtrl::SyncTopIndex);
    connect(m_values->verticalScrollBar(), &QScrollBar::valueChanged, m_time,
            &CDSfG1ListCtrl::SyncTopIndex);
    // The operator's choices only; the refills at showing run blocked.
    connect(m_group, &QComboBox::activated, this, &CDlgDSfG1::RebuildColumns);
    connect(m_stream, &QComboBox::activated, this, &CDlgDSfG1::RebuildColumns);
}

CDlgDSfG1::~CDlgDSfG1() = default;

bool CDlgDSfG1::OnInitDialog()
{
    // The time list ends where the value list begins and stops above the value list's
    // horizontal scroll bar, so that the rows of both stand side by side.
    const QRect timeRect = m_time->geometry();
    const int w = m_values->geometry().left() - timeRect.left();
    const int h = timeRect.height() - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_time->setGeometry(timeRect.left(), timeRect.top(), w, h);
    // The default section size also serves as the store for this width: RebuildColumns reads it
    // back for the time column.
    m_time->horizontalHeader()->setDefaultSectionSize(w);
    SetComboDropHeight(m_group, 7);
    SetComboDropHeight(m_stream, 4);
    return true;
}

void CDlgDSfG1::UpdateTexts()
{
    m_model->UpdateTexts();
}

void CDlgDSfG1::showEvent(QShowEvent* event)
{
    CTabDialog::showEvent(event);
    FillCombos();
    RebuildColumns();
}

void CDlgDSfG1::FillCombos()
{
    // The choices are carried over as positions; the -1 of an empty box becomes 0, so the first
    // showing picks the first entries.
    const int groupIndex = std::max(m_group->currentIndex(), 0);
    const int streamIndex = std::max(m_stream->currentIndex(), 0);
    const QSignalBlocker blockGroup(m_group);
    const QSignalBlocker blockStream(m_stream);
    m_group->clear();
    {
        DsfgPageApi api;
        for (int g = 0; g < GROUP_SLOTS; ++g) {
            // The query passes 0 whatever stream is chosen, so the group box does not depend on
            // the stream box. If only groups 0 and 3 are listed, position 1 carries the data 3.
            if (api.IsGroupListed(0, g))
                m_group->addItem(DsfgGroupChoice(g), g);
        }
    }
    // A position beyond the refilled list becomes -1, on which RebuildColumns returns without
    // touching the model.
    m_group->setCurrentIndex(groupIndex < m_group->count() ? groupIndex : -1);
    m_stream->clear();
    const QStringList streams = DsfgStreamNames();
    for (int s = 0; s < streams.size(); ++s)
        m_stream->addItem(streams[s], s);
    m_stream->setCurrentIndex(streamIndex < m_stream->count() ? streamIndex : -1);
}

void CDlgDSfG1::RebuildColumns()
{
    if (m_group->currentIndex() < 0 || m_stream->currentIndex() < 0)
        return;
    const int group = m_group->currentData().toInt();
    const int stream = m_stream->currentData().toInt();
    // This resets the model and may change the number of columns, so hiding and widths have to be
    // set afterwards.
    m_model->ShowGroup(stream, group);
    m_time->setColumnHidden(DsfgArchiveModel::TIME_COLUMN, false);
    for (int c = 0; c < m_model->columnCount(); ++c) {
        m_time->setColumnHidden(c, c != DsfgArchiveModel::TIME_COLUMN);
        m_values->setColumnHidden(c, c == DsfgArchiveModel::TIME_COLUMN);
    }
    QHeaderView* header = m_values->horizontalHeader();
    const int eventColumn = m_model->EventColumn();
    header->resizeSection(DsfgArchiveModel::ORDINAL_COLUMN, ORDINAL_WIDTH);
    // Each changed width triggers FitLastColumn, which may stretch the last column too early; the
    // loop sets that column last and so overrides the interim width. An event column of -1 matches
    // no column.
    for (int c = DsfgArchiveModel::FIRST_CHANNEL_COLUMN; c < m_model->columnCount(); ++c)
        header->resizeSection(c, c == eventColumn ? EVENT_WIDTH : CHANNEL_WIDTH);
    m_time->horizontalHeader()->resizeSection(DsfgArchiveModel::TIME_COLUMN,
                                              m_time->horizontalHeader()->defaultSectionSize());
    // Needed when the widths were already right: then no sectionResized is emitted and nothing
    // else would close a gap at the right.
    m_values->FitLastColumn();
    RefreshCounts(true);
}

void CDlgDSfG1::RefreshCounts(bool initial)
{
    // Must be taken before the counts change. With 100 rows and row 99 in view, a new record
    // becomes row 100, which is not yet in view when it arrives. An empty list asks for row -1,
    // which counts as not visible.
    const bool follow = initial || m_time->IsRowVisible(m_model->rowCount() - 1);
    {
        // Drawing stays off through both the row changes and the scrolling, so the lists are not
        // painted with differing top rows in between.
        const NoRedraw noRedraw{m_time, m_values};
        if (!initial)
            m_model->RefreshCounts();
        const int rows = m_model->rowCount();
        // The newest record is the last row: the bottom of both lists.
        if (follow && rows > 0) {
            m_time->scrollToBottom();
            m_values->scrollToBottom();
        }
    }
}

void CDlgDSfG1::OnArchiveChanged(std::uintptr_t stream, std::intptr_t group)
{
    if (m_model->Group() < 0 || static_cast<std::uintptr_t>(m_model->Stream()) != stream ||
        m_model->Group() != group)
        return;
    RefreshCounts(false);
}
