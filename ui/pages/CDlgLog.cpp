#include "ui/pages/CDlgLog.h"

#include "core/text/LangText.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/DrawHelpers.h"
#include "ui/frame/ReportList.h"
#include "ui/frame/TextIfChanged.h"
#include "ui/frame/UiStartup.h"

#include <QComboBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>

#include <algorithm>

namespace {

constexpr std::uint32_t TEXT_TOP = 1025;
constexpr std::uint32_t TEXT_BOTTOM = 1024;
constexpr std::uint32_t TEXT_PARAMETERS = 1021;
constexpr std::uint32_t TEXT_EVENTS = 889;
constexpr std::uint32_t TEXT_TIME = 1148;
constexpr std::uint32_t TEXT_ITEM = 943;
constexpr std::uint32_t TEXT_OLD_VALUE = 825;
constexpr std::uint32_t TEXT_NEW_VALUE = 971;
constexpr std::uint32_t TEXT_EVENT = 888;

QString LangText(std::uint32_t n)
{
    return QString::fromUtf8(GetLangText(n));
}

} // namespace

CDlgLog::CDlgLog(QWidget* parent)
    : CTabDialog(TEMPLATE_ID, "CDlgLog", parent)
{
    DialogTemplate t(this);
    m_list = t.Add<QTableWidget>(1005, 7, 7, 350, 126);
    m_choice = t.Add<QComboBox>(1142, 359, 18, 63, 12);
    m_top = t.Add<QPushButton>(1144, 360, 52, 62, 15);
    m_bottom = t.Add<QPushButton>(1145, 360, 70, 62, 15);
    // The scroll bar takes the right edge of the list's place, where the list's own would be.
    const QRect place = m_list->geometry();
    m_list->setGeometry(place.adjusted(0, 0, -SCROLL_BAR_EXTENT, 0));
    m_bar = new QScrollBar(Qt::Vertical, this);
    m_bar->setObjectName(QStringLiteral("logScroll"));
    m_bar->setGeometry(place.right() - SCROLL_BAR_EXTENT + 1, place.top(), SCROLL_BAR_EXTENT,
                       place.height());
    m_bar->setTracking(false);
    m_bar->setSingleStep(1);

    // No column narrower than 50 pixels, also when dragged; the page's scroll bar is its own, so
    // a change of the header leaves the position alone.
    SetUpReportList(m_list, MIN_COLUMN_WIDTH);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setWordWrap(false);

    connect(m_choice, &QComboBox::activated, this, [this](int) { OnLogSelChange(); });
    connect(m_top, &QPushButton::clicked, this, &CDlgLog::OnTop);
    connect(m_bottom, &QPushButton::clicked, this, &CDlgLog::OnBottom);
    connect(m_bar, &QScrollBar::actionTriggered, this, &CDlgLog::OnAction);
    connect(m_bar, &QScrollBar::sliderMoved, this, [this](int position) {
        if (!m_showingScroll)
            Scroll(LOG_THUMB_TRACK, position);
    });
    connect(m_bar, &QScrollBar::sliderReleased, this, [this] {
        Scroll(LOG_THUMB_POSITION, m_bar->sliderPosition());
        Scroll(LOG_END_SCROLL);
    });
}

bool CDlgLog::OnInitDialog()
{
    const int clientHeight = m_list->height() - 2 * m_list->frameWidth() - HEADER_HEIGHT;
    m_scroll = LogScroll(clientHeight / LIST_ROW_HEIGHT);
    m_usableWidth = m_list->width() - 2 * m_list->frameWidth();
    m_list->setRowCount(m_scroll.Rows());
    return true;
}

void CDlgLog::UpdateTexts()
{
    const int chosen = m_choice->currentIndex();
    {
        const QSignalBlocker block(m_choice);
        m_choice->clear();
        SetDlgItemTextIfChanged(m_top, LangText(TEXT_TOP));
        SetDlgItemTextIfChanged(m_bottom, LangText(TEXT_BOTTOM));
        m_choice->addItem(LangText(TEXT_PARAMETERS));
        m_choice->addItem(LangText(TEXT_EVENTS));
        SetComboDropHeight(m_choice, 2);
        m_choice->setCurrentIndex(chosen >= 0 ? chosen : 0);
    }
    OnLogSelChange();
}

LogChoice CDlgLog::Choice() const
{
    return m_choice->currentIndex() == 1 ? LogChoice::Event : LogChoice::Param;
}

void CDlgLog::SetColumns()
{
    const LogChoice log = Choice();
    QStringList captions;
    if (log == LogChoice::Param)
        captions << LangText(TEXT_TIME) << LangText(TEXT_ITEM) << LangText(TEXT_OLD_VALUE)
                 << LangText(TEXT_NEW_VALUE);
    else
        captions << LangText(TEXT_TIME) << LangText(TEXT_EVENT);
    m_list->setColumnCount(0);
    m_list->setColumnCount(static_cast<int>(captions.size()));
    m_list->setHorizontalHeaderLabels(captions);
    const std::vector<int> widths = LogColumnWidths(log, m_usableWidth);
    for (int c = 0; c < static_cast<int>(widths.size()); ++c) {
        m_list->setColumnWidth(c, widths[c]);
        // The values right-aligned, under right-aligned captions.
        const Qt::Alignment align =
            Qt::AlignVCenter | (log == LogChoice::Param && c >= 2 ? Qt::AlignRight : Qt::AlignLeft);
        m_list->horizontalHeaderItem(c)->setTextAlignment(align);
        for (int r = 0; r < m_list->rowCount(); ++r) {
            auto* item = new QTableWidgetItem();
            item->setTextAlignment(align);
            m_list->setItem(r, c, item);
        }
    }
}

void CDlgLog::OnLogSelChange()
{
    SetColumns();
    ScrollToEnd();
}

void CDlgLog::ScrollToEnd()
{
    // The count is read before the log's lock is taken for the page: an entry added in between
    // shows up at the next refresh.
    m_scroll.ToEnd(LogEntryCount(Choice()));
    ShowScroll();
    FillPage();
}

void CDlgLog::FillPage()
{
    const LogScrollInfo& info = m_scroll.Info();
    const std::vector<LogRowTexts> rows = ReadLogPage(Choice(), info.position, info.page);
    const int columns = m_list->columnCount();
    // Only page (rows - 1) entries are read, so the last row always stays empty.
    for (int r = 0; r < m_list->rowCount(); ++r) {
        for (int c = 0; c < columns; ++c) {
            const QString text =
                r < static_cast<int>(rows.size()) ? QString::fromStdString(rows[r][c]) : QString();
            // The name and event column is the one whose texts may be longer than it is wide.
            if (c == 1)
                SetShortenedItemTextIfChanged(m_list, r, c, text);
            else
                SetListItemTextIfChanged(m_list, r, c, text);
        }
    }
}

void CDlgLog::ShowScroll()
{
    const LogScrollInfo& info = m_scroll.Info();
    m_showingScroll = true;
    m_bar->setRange(0, m_scroll.EndPosition());
    m_bar->setPageStep(std::max(info.page, 1));
    m_bar->setSliderPosition(info.position);
    m_bar->setValue(info.position);
    m_showingScroll = false;
}

void CDlgLog::Scroll(int code, int thumb)
{
    const bool fill = m_scroll.Scroll(code, thumb);
    if (fill)
        FillPage();
    // While the thumb is dragged the bar already stands where the finger is.
    if (code != LOG_THUMB_TRACK)
        ShowScroll();
}

void CDlgLog::OnAction(int action)
{
    if (m_showingScroll)
        return;
    int code = -1;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        code = LOG_LINE_UP;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        code = LOG_LINE_DOWN;
        break;
    case QAbstractSlider::SliderPageStepSub:
        code = LOG_PAGE_UP;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        code = LOG_PAGE_DOWN;
        break;
    case QAbstractSlider::SliderToMinimum:
        code = LOG_TOP;
        break;
    case QAbstractSlider::SliderToMaximum:
        code = LOG_BOTTOM;
        break;
    case QAbstractSlider::SliderMove:
        // A drag ends with the release; a move without a drag (the wheel) ends at once.
        if (m_bar->isSliderDown())
            return;
        code = LOG_THUMB_POSITION;
        break;
    default:
        return;
    }
    // The bar has moved by its own rule already; the model's position replaces it.
    Scroll(code, m_bar->sliderPosition());
    Scroll(LOG_END_SCROLL);
}

void CDlgLog::OnTop()
{
    Scroll(LOG_TOP);
    Scroll(LOG_END_SCROLL);
}

void CDlgLog::OnBottom()
{
    Scroll(LOG_BOTTOM);
    Scroll(LOG_END_SCROLL);
}

bool CDlgLog::IsShowingEnd(LogChoice log) const
{
    return isVisible() && Choice() == log && m_scroll.AtEnd();
}

void CDlgLog::OnLogChanged(int log)
{
    const LogChoice changed = log == 0 ? LogChoice::Param : LogChoice::Event;
    // A log that is empty now (cleared) re-reads whichever log the page shows.
    if (LogEntryCount(changed) == 0 || IsShowingEnd(changed))
        ScrollToEnd();
}

void CDlgLog::showEvent(QShowEvent* event)
{
    CTabDialog::showEvent(event);
    ScrollToEnd();
}
