/*
 * Keeps a table of the newest ordinals, one row per group and one column per stream, and sends the
 * clear requests. OnInitDialog creates the cells, and the later text changes rely on them because
 * SetCellText skips a missing item. Each showing refills the boxes and reads the ordinals anew; a
 * change notice then re-reads one cell. A timer keeps the two buttons in step with the lock, and
 * both clear handlers check the lock once more before they act.
 */
#include "dsfg/pages/CDlgDSfG2.h"

#include "core/text/LangText.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/pages/DsfgPageApi.h"
#include "dsfg/pages/DsfgPageTexts.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/DrawHelpers.h"
#include "ui/frame/ReportList.h"

#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>

namespace {

constexpr std::uint32_t TEXT_GROUP_NAME = 822;
constexpr std::uint32_t TEXT_CLEAR = 883;
constexpr std::uint32_t TEXT_CLEAR_ALL = 882;
// A COLORREF holds red in its lowest byte: 0x3232E6 is red 230, green 50, blue 50, and 0x00FFFF is
// full red and green, hence yellow.
constexpr COLORREF ORDINAL_HIGH = 0x3232E6;
constexpr COLORREF ORDINAL_NEAR = 0x00FFFF;

QString LangText(std::uint32_t n)
{
    return QString::fromUtf8(GetLangText(n));
}

} // namespace

CDSfG2ListCtrl::CDSfG2ListCtrl(QWidget* parent)
    : QTableWidget(parent)
{
    SetUpReportList(this, 0);
    setWordWrap(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    disconnect(horizontalHeader(), &QHeaderView::sectionHandleDoubleClicked, this, nullptr);
}

CDlgDSfG2::CDlgDSfG2(QWidget* parent)
    : CTabDialog(TEMPLATE_ID, "CDlgDSfG2", parent)
    , m_timer(new QTimer(this))
{
    DialogTemplate t(this);
    m_group = t.Add<QComboBox>(1166, 6, 6, 222, 12);
    m_stream = t.Add<QComboBox>(1168, 234, 6, 108, 12);
    m_delete = t.Add<QPushButton>(1167, 348, 6, 72, 12);
    m_deleteAll = t.Add<QPushButton>(1169, 348, 24, 72, 12);
    m_list = t.Add<CDSfG2ListCtrl>(1005, 6, 24, 336, 102);
    connect(m_delete, &QPushButton::clicked, this, &CDlgDSfG2::OnDelete);
    connect(m_deleteAll, &QPushButton::clicked, this, &CDlgDSfG2::OnDeleteAll);
    connect(m_list, &QTableWidget::cellClicked, this, &CDlgDSfG2::OnClickList);
    connect(m_timer, &QTimer::timeout, this, &CDlgDSfG2::OnTimer);
}

bool CDlgDSfG2::OnInitDialog()
{
    SetComboDropHeight(m_stream, 5);
    SetComboDropHeight(m_group, 7);
    // The lock is checked for the life of the page, shown or not.
    m_timer->start(LOCK_CHECK_MS);
    // Sets the buttons at once; otherwise they would keep their initial state until the first
    // timeout a second later.
    OnTimer();
    m_list->setColumnCount(FIRST_STREAM_COLUMN + STREAMS);
    m_list->setRowCount(GROUPS);
    // The room of a vertical scroll bar is left out, so that the columns still fit when it
    // appears. With 620 pixels left, each stream column gets (620 - 40 - 160) / 4 = 105; a
    // remainder of up to 3 pixels stays free.
    const int w = m_list->width() - 2 * m_list->frameWidth() -
                  style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int streamWidth = (w - NUMBER_WIDTH - NAME_WIDTH) / STREAMS;
    // The blank captions are filled later: the name column by UpdateTexts, the stream columns by
    // showEvent.
    m_list->setHorizontalHeaderLabels(
        {QStringLiteral("#"), QString(), QString(), QString(), QString(), QString()});
    QHeaderView* header = m_list->horizontalHeader();
    header->resizeSection(0, NUMBER_WIDTH);
    header->resizeSection(1, NAME_WIDTH);
    for (int s = 0; s < STREAMS; ++s)
        header->resizeSection(FIRST_STREAM_COLUMN + s, streamWidth);
    // A QTableWidget has no items until they are set, and SetCellText and SetOrdinalCell write
    // only into existing ones.
    for (int row = 0; row < GROUPS; ++row)
        for (int column = 0; column < m_list->columnCount(); ++column)
            m_list->setItem(row, column, new QTableWidgetItem());
    return true;
}

void CDlgDSfG2::UpdateTexts()
{
    auto* caption = m_list->horizontalHeaderItem(1);
    if (caption == nullptr) {
        caption = new QTableWidgetItem();
        m_list->setHorizontalHeaderItem(1, caption);
    }
    caption->setText(LangText(TEXT_GROUP_NAME));
    m_delete->setText(LangText(TEXT_CLEAR));
    m_deleteAll->setText(LangText(TEXT_CLEAR_ALL));
}

void CDlgDSfG2::showEvent(QShowEvent* event)
{
    CTabDialog::showEvent(event);
    const QSignalBlocker blockGroup(m_group);
    const QSignalBlocker blockStream(m_stream);
    m_group->clear();
    for (int g = 0; g < GROUPS; ++g) {
        // Every group gets an entry, in order, so that the position in the box equals the table
        // row; OnClickList depends on this.
        m_group->addItem(DsfgGroupChoice(g), g);
        SetCellText(g, 0, QString::number(g + 1));
        SetCellText(g, 1, DsfgGroupName(g));
    }
    // Unlike the table's contents, the choice is not kept: each showing starts again with the
    // first group and the first stream.
    m_group->setCurrentIndex(0);
    m_stream->clear();
    const QStringList streams = DsfgStreamNames();
    for (int s = 0; s < streams.size(); ++s) {
        m_stream->addItem(streams[s], s);
        m_list->setHorizontalHeaderItem(FIRST_STREAM_COLUMN + s, new QTableWidgetItem(streams[s]));
    }
    m_stream->setCurrentIndex(0);
    FillAllCells();
}

void CDlgDSfG2::FillAllCells()
{
    const DsfgPageApi api;
    for (int s = 0; s < STREAMS; ++s)
        for (int g = 0; g < GROUPS; ++g)
            SetOrdinalCell(g, s, api.LastOrdinal(s, g));
}

void CDlgDSfG2::OnArchiveChanged(std::uintptr_t stream, std::intptr_t group)
{
    // The stream is unsigned and needs only the upper bound; the group is signed and needs both.
    // The casts below are lossless only after this check.
    if (group < 0 || group >= GROUPS || stream >= STREAMS)
        return;
    const int s = static_cast<int>(stream);
    const int g = static_cast<int>(group);
    SetOrdinalCell(g, s, DsfgPageApi().LastOrdinal(s, g));
}

void CDlgDSfG2::OnTimer()
{
    const bool open = GetU16(Var::FrontkeyStatus) == 1;
    m_delete->setEnabled(open);
    m_deleteAll->setEnabled(open);
}

void CDlgDSfG2::OnDelete()
{
    // Without a choice currentData() is an invalid QVariant whose toInt() gives 0, so the request
    // would go to group 0 of stream 0.
    if (m_group->currentIndex() < 0 || m_stream->currentIndex() < 0)
        return;
    // The lock may have closed since the last check.
    if (GetU16(Var::FrontkeyStatus) != 1)
        return;
    (void)DsfgPageApi().ClearArchiveGroup(m_stream->currentData().toInt(),
                                          m_group->currentData().toInt());
}

void CDlgDSfG2::OnDeleteAll()
{
    // The button's state can be up to one timer interval old, so the lock is read again here.
    if (GetU16(Var::FrontkeyStatus) != 1)
        return;
    (void)DsfgPageApi().ClearAllArchives();
}

void CDlgDSfG2::OnClickList(int row, int column)
{
    // Clicks on the number and name columns choose nothing. In a stream column, column 4 of row 7
    // selects stream 2 and group 7.
    if (row < 0 || row >= GROUPS || column < FIRST_STREAM_COLUMN ||
        column >= FIRST_STREAM_COLUMN + STREAMS)
        return;
    m_stream->setCurrentIndex(column - FIRST_STREAM_COLUMN);
    m_group->setCurrentIndex(row);
}

std::optional<COLORREF> CDlgDSfG2::OrdinalColour(std::int64_t ordinal)
{
    // The higher limit has to be tested first, since it lies within the lower one: 9000 gets no
    // colour, 9001 to 9999 yellow, 10000 and up red.
    if (ordinal > 9999)
        return ORDINAL_HIGH;
    if (ordinal > 9000)
        return ORDINAL_NEAR;
    return std::nullopt;
}

void CDlgDSfG2::SetOrdinalCell(int group, int stream, std::int64_t ordinal)
{
    const int column = FIRST_STREAM_COLUMN + stream;
    SetCellText(group, column, QString::number(ordinal));
    QTableWidgetItem* item = m_list->item(group, column);
    if (item == nullptr)
        return;
    // An ordinal can fall again after a clear, from 9500 to a small number for instance. The empty
    // QVariant then removes the old colour and the cell goes back to the list's normal text
    // colour.
    if (const std::optional<COLORREF> colour = OrdinalColour(ordinal))
        item->setForeground(ColorFromRef(*colour));
    else
        item->setData(Qt::ForegroundRole, QVariant());
}

void CDlgDSfG2::SetCellText(int row, int column, const QString& text)
{
    if (QTableWidgetItem* item = m_list->item(row, column))
        item->setText(text);
}
