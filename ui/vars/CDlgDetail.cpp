/*
 * Shows variable groups in a tree on the left and the variables of the chosen group in a table on
 * the right, with a movable bar between them. Choosing a heading rebuilds the table, a timer
 * refreshes values and units in place, and a click on a row opens the editor for its variable.
 * Each row carries a pointer to its descriptor in the first cell, and refreshing, renaming and
 * clicking all find the variable through it. OnInitDialog connects these parts and must run before
 * the page shows anything.
 */
#include "ui/vars/CDlgDetail.h"

#include "core/CDataLock.h"
#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/TextIfChanged.h"
#include "ui/vars/CGcWertTree.h"
#include "ui/vars/VarPageHelpers.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>

namespace {

QString Lang(std::uint32_t n)
{
    return QString::fromUtf8(GetLangText(n));
}

} // namespace

// An invalid colour means that the row keeps the table's own background; ShowGroup tests for this
// before painting.
QColor RowColourForClass(char classLetter)
{
    switch (classLetter) {
    case 'B':
        return ColorFromRef(0x32FFFF);
    case 'E':
    case 'Z':
        return ColorFromRef(0x6464FF);
    case 'N':
        return ColorFromRef(0xE5B922);
    default:
        return QColor();
    }
}

CDlgDetail::CDlgDetail(QWidget* parent)
    : CSplitterDialog(TEMPLATE_ID, "CDlgDetail", parent)
{
    DialogTemplate t(this);
    m_tree = t.Add<CGcWertTree>(1004, 6, 36, 151, 96);
    m_list = t.Add<QTableWidget>(1005, 164, 6, 256, 126);
    m_caption = t.Add<QLabel>(1007, 12, 12, 78, 12);
    m_list->setColumnCount(3);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    m_list->horizontalHeader()->setMinimumSectionSize(MIN_COLUMN);
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Row height follows the list's font, with two pixels added to the height of one text line.
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 2);
    // Held as a member and tested before use, so another editor function can be put in its place.
    m_runEditor = RunVarEditor;
}

bool CDlgDetail::OnInitDialog()
{
    // The selected heading stays marked while the tree has no focus.
    QPalette pal = m_tree->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight,
                 pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    m_tree->setPalette(pal);

    // The template's size until the top-level dialog lays the page out, so that the bar starts
    // at the tree's right edge as the template places it.
    if (width() < DluToPixelsX(427))
        resize(DluToPixelsX(427), DluToPixelsY(133));
    const int header = m_list->horizontalHeader()->sizeHint().height();
    // The caption lies above the tree and gets the height of the list's header. With a header of
    // 24 pixels it covers y 4 to 27, and 28 goes into the tree's pane.
    m_treePane = SplitterPane{m_tree, QSize(50, 0), 4, header + 4, 4};
    m_listPane = SplitterPane{m_list, QSize(50, 0), 4, 4, 4};
    SetPanes(&m_treePane, &m_listPane, 0);
    m_caption->setGeometry(m_tree->x(), 4, m_tree->width(), header);
    // The caption is not one of the panes, so its width is adjusted by hand. right() is the last
    // pixel inside the tree, hence the + 1: a tree at x 10 and 200 wide has right() 209, which
    // gives 210 - 10 = 200.
    connect(this, &CSplitterDialog::SplitterMoved, this, [this] {
        LayoutColumns();
        m_caption->setGeometry(m_caption->x(), m_caption->y(),
                               m_tree->geometry().right() + 1 - m_caption->x(),
                               m_caption->height());
    });
    LayoutColumns();
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { ShowGroup(); });
    connect(m_list, &QTableWidget::cellClicked, this, [this](int row, int) { OnListClick(row); });
    m_tree->Fill(nullptr);
    // Called directly, so the list matches the tree's current heading whether or not Fill raised
    // the change signal.
    ShowGroup();
    UpdateTexts();
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &CDlgDetail::OnTimer);
    timer->start(TIMER_MS);
    return true;
}

void CDlgDetail::LayoutColumns()
{
    // From the list's outer width: the viewport follows a resize only once the list is shown.
    const int w = m_list->width() - 2 * m_list->frameWidth() -
                  QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Room for the scroll bar is always taken off, so its appearance does not push the columns out
    // of view. With 400 pixels left the widths are 160, 160 and 80; rounding down keeps their sum
    // within the space.
    m_list->setColumnWidth(0, w * 40 / 100);
    m_list->setColumnWidth(1, w * 40 / 100);
    m_list->setColumnWidth(2, w * 20 / 100);
}

void CDlgDetail::UpdateTexts()
{
    m_caption->setText(Lang(830));
    m_list->setHorizontalHeaderLabels({Lang(970), Lang(1144), Lang(886)});
    // Renames the rows in place instead of rebuilding them, so the list keeps its rows and scroll
    // position. Values and units are left to RefreshRow.
    for (int row = 0; row < m_list->rowCount(); ++row) {
        if (const VarDescriptor* var = RowVar(row))
            SetShortenedItemTextIfChanged(m_list, row, 0,
                                          QString::fromStdString(var->GetDisplayName()));
    }
    m_tree->UpdateLabels();
}

// Gives null for a row that does not exist or has no first cell. The stored type must be exactly
// the const void* that ShowGroup puts in, or the variant yields null. The row does not own the
// descriptor.
const VarDescriptor* CDlgDetail::RowVar(int row) const
{
    const QTableWidgetItem* item = m_list->item(row, 0);
    if (!item)
        return nullptr;
    return static_cast<const VarDescriptor*>(item->data(Qt::UserRole).value<const void*>());
}

void CDlgDetail::ShowGroup()
{
    // Emptying comes first, so that no heading chosen means an empty list and not the previous
    // group's rows.
    m_list->setRowCount(0);
    QTreeWidgetItem* current = m_tree->currentItem();
    if (!current)
        return;
    const std::vector<const VarDescriptor*> vars = m_tree->GetGroupVariables(current);
    // Held while the rows are filled, because RefreshRow reads values and takes no lock itself;
    // OnTimer does the same.
    CDataLock lock;
    for (const VarDescriptor* var : vars) {
        if (!var->IsVisibleInProfile())
            continue;
        const int row = m_list->rowCount();
        m_list->insertRow(row);
        auto* name = new QTableWidgetItem(QString::fromStdString(var->GetDisplayName()));
        // RefreshRow finds the variable through this entry, so it must be set before that call.
        name->setData(Qt::UserRole, QVariant::fromValue(static_cast<const void*>(var)));
        m_list->setItem(row, 0, name);
        name->setToolTip(name->text());
        // The empty cells are needed before the colouring below, since item() returns null for a
        // cell that was never set.
        m_list->setItem(row, 1, new QTableWidgetItem);
        m_list->setItem(row, 2, new QTableWidgetItem);
        const QColor colour =
            var->IsSettingClass() ? RowColourForClass(var->classLetter) : QColor();
        if (colour.isValid()) {
            for (int c = 0; c < 3; ++c)
                m_list->item(row, c)->setBackground(colour);
        }
        RefreshRow(row);
    }
}

// Writes through the IfChanged helper, as it runs for each row on each timer tick. The caller must
// hold the data lock.
void CDlgDetail::RefreshRow(int row)
{
    const VarDescriptor* var = RowVar(row);
    if (!var)
        return;
    SetCellIfChanged(m_list, row, 1, QString::fromStdString(var->FormatValue()));
    SetCellIfChanged(m_list, row, 2, QString::fromStdString(var->GetUnitText()));
}

void CDlgDetail::OnTimer()
{
    // A hidden page does no work and does not take the lock. When shown again it keeps its old
    // values until the next tick.
    if (!isVisible())
        return;
    CDataLock lock;
    for (int row = 0; row < m_list->rowCount(); ++row)
        RefreshRow(row);
}

void CDlgDetail::OnListClick(int row)
{
    const VarDescriptor* var = RowVar(row);
    if (!var || !m_runEditor)
        return;
    // No data lock is held here while the editor runs. On a true result the whole group is
    // rebuilt, so names and visibility are read anew as well as the value.
    if (m_runEditor(this, *var))
        ShowGroup();
}
