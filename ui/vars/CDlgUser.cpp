/*
 * Shows a fixed number of table rows, each filled with the variable whose number a setting holds.
 * The constructor looks up the settings once; RebuildRows reads their numbers into m_numbers,
 * resolves them into m_vars and writes path and name, while RefreshRow writes value and unit.
 * OnTimer compares the settings with m_numbers and rebuilds only on a difference. The three arrays
 * share the row index, and the methods that read variables for the rows rely on their caller
 * holding the data lock.
 */
#include "ui/vars/CDlgUser.h"

#include "core/CDataLock.h"
#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarValues.h"
#include "ui/frame/ColorRef.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/TextIfChanged.h"
#include "ui/vars/VarPageHelpers.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>

namespace {

QString Lang(std::uint32_t n)
{
    return QString::fromUtf8(GetLangText(n));
}

const QString EMPTY = QStringLiteral("--");

} // namespace

std::string UserRowName(const VarDescriptor& var)
{
    const unsigned n = var.GetNumber();
    // Steps of ten map to an index: 11010 gives MonitoredValue_0, 11030 gives (11030 - 11010) / 10
    // = 2, and 11050 gives 4. A number such as 11035, or a name that is not found, ends at the
    // display name.
    if (n >= 11010 && n <= 11050 && n % 10 == 0) {
        const std::string name = "MonitoredValue_" + std::to_string((n - 11010) / 10);
        if (const VarDescriptor* text = FindVarByName(name))
            return GetText(*text);
    }
    if (n >= 10510 && n <= 10520 && n % 2 == 0)
        return "Messwert";
    return var.GetDisplayName();
}

CDlgUser::CDlgUser(QWidget* parent)
    : CTabDialog(TEMPLATE_ID, "CDlgUser", parent)
{
    DialogTemplate t(this);
    m_list = t.Add<QTableWidget>(1005, 3, 3, 417, 126);
    m_list->setColumnCount(4);
    m_list->setRowCount(ROWS);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    m_list->horizontalHeader()->setMinimumSectionSize(50);
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 2);
    for (int n = 0; n < ROWS; ++n)
        m_settings[static_cast<std::size_t>(n)] = FindVarByName("UserScreen_" + std::to_string(n));
    m_runEditor = RunVarEditor;
}

bool CDlgUser::OnInitDialog()
{
    // Room for a vertical scroll bar is set aside, so that its appearance does not force a
    // horizontal one.
    const int w = m_list->viewport()->width() -
                  QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Percentages that add up to 100: with w = 600 the columns get 270, 120, 120 and 90 pixels.
    const int widths[4] = {45, 20, 20, 15};
    for (int c = 0; c < 4; ++c)
        m_list->setColumnWidth(c, w * widths[c] / 100);
    // The editor runs after the touch's own events are through, not inside the press.
    connect(
        m_list, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OnListDblClk(row); },
        Qt::QueuedConnection);
    {
        // The block releases the lock before UpdateTexts takes it again.
        CDataLock lock;
        RebuildRows();
        for (int row = 0; row < ROWS; ++row)
            RefreshRow(row);
    }
    UpdateTexts();
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &CDlgUser::OnTimer);
    timer->start(TIMER_MS);
    return true;
}

void CDlgUser::UpdateTexts()
{
    m_list->setHorizontalHeaderLabels({Lang(1026), Lang(970), Lang(1144), Lang(886)});
    CDataLock lock;
    for (int row = 0; row < ROWS; ++row)
        RowTexts(row);
}

void CDlgUser::RebuildRows()
{
    for (int row = 0; row < ROWS; ++row) {
        const auto i = static_cast<std::size_t>(row);
        m_numbers[i] = m_settings[i] ? GetU16(*m_settings[i]) : 0;
        // A row is empty when its setting is missing, holds 0 or names an unknown number; m_vars
        // is then null, which the other methods test.
        m_vars[i] = m_numbers[i] != 0 ? FindVarByNumber(m_numbers[i]) : nullptr;
        // Variables of a class other than 'A' are tinted; in COLORREF order 0xE5B922 is red 34,
        // green 185, blue 229.
        const QColor colour =
            m_vars[i] && m_vars[i]->classLetter != 'A' ? ColorFromRef(0xE5B922) : QColor();
        for (int c = 0; c < 4; ++c) {
            // Cells are created on the first pass and reused later; the table owns them.
            if (!m_list->item(row, c))
                m_list->setItem(row, c, new QTableWidgetItem);
            // The empty brush removes the tint left by the row's previous variable.
            m_list->item(row, c)->setBackground(colour.isValid() ? QBrush(colour) : QBrush());
        }
        RowTexts(row);
    }
}

void CDlgUser::RowTexts(int row)
{
    const VarDescriptor* var = m_vars[static_cast<std::size_t>(row)];
    if (!var) {
        SetCellIfChanged(m_list, row, 0, EMPTY);
        SetShortenedItemTextIfChanged(m_list, row, 1, EMPTY);
        return;
    }
    SetCellIfChanged(m_list, row, 0, QString::fromStdString(var->GetPath()));
    SetShortenedItemTextIfChanged(m_list, row, 1, QString::fromStdString(UserRowName(*var)));
}

void CDlgUser::RefreshRow(int row)
{
    const VarDescriptor* var = m_vars[static_cast<std::size_t>(row)];
    SetCellIfChanged(m_list, row, 2, var ? QString::fromStdString(var->FormatValue()) : EMPTY);
    SetCellIfChanged(m_list, row, 3, var ? QString::fromStdString(var->GetUnitText()) : EMPTY);
}

void CDlgUser::OnTimer()
{
    // A hidden page is not refreshed; it catches up on the first pass after it is shown.
    if (!isVisible())
        return;
    CDataLock lock;
    for (int row = 0; row < ROWS; ++row) {
        const auto i = static_cast<std::size_t>(row);
        // A missing setting must count as 0 here just as in RebuildRows, otherwise it would cause
        // a rebuild every second. The first difference is enough, since all rows are rebuilt
        // together.
        if (m_numbers[i] != (m_settings[i] ? GetU16(*m_settings[i]) : 0)) {
            RebuildRows();
            break;
        }
    }
    for (int row = 0; row < ROWS; ++row)
        RefreshRow(row);
}

void CDlgUser::OnListDblClk(int row)
{
    if (row < 0 || row >= ROWS)
        return;
    const VarDescriptor* var = m_vars[static_cast<std::size_t>(row)];
    // Empty rows do nothing. The result is not needed, because the next timer pass shows a changed
    // value.
    if (var && m_runEditor)
        (void)m_runEditor(this, *var);
}
