/*
 * Browses archived analysis records by one index, m_index, where 0 is the oldest record and
 * Count() - 1 the newest. Step() and GoTo() take the archive lock, move the index and call
 * ShowRecord(), which fills the header, the date picker and both lists, or blanks the lists when
 * no record can be read. The two combos choose the archive and, through FillPageTexts(), the names
 * and units of the rows. The picker's change signal leads back into GoTo(), so code that sets the
 * picker has to block it.
 */
#include "views/CDlgArchive.h"

#include "core/text/LangText.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "results/ArchiveSet.h"
#include "results/CArchiveLock.h"
#include "results/PeriodAverages.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/DrawHelpers.h"
#include "ui/frame/TextIfChanged.h"
#include "views/ResultListView.h"
#include "views/ResultPageTable.h"
#include "views/ResultPageTexts.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <string>

namespace {

// A COLORREF holds red in its lowest byte: 0xC80000 is blue and 0x32FFFF yellow, so a valid record
// is blue on yellow and an invalid one black on light red.
constexpr COLORREF HEADER_TEXT = 0xC80000;
constexpr COLORREF HEADER_BACKGROUND = 0x32FFFF;
constexpr COLORREF HEADER_INVALID_TEXT = 0x000000;
constexpr COLORREF HEADER_INVALID_BACKGROUND = 0x6464FF;

// The position in this table and the next is the combo index handed to GetArchive(), so their
// order is fixed. A record's stream field also indexes STREAM_TEXTS.
constexpr std::uint32_t PERIOD_TEXTS[] = {944, 1095, 1103, 966};
constexpr std::uint32_t STREAM_TEXTS[] = {823, 1046, 1047, 1048, 1049, 1038, 838, 1063};
constexpr std::uint32_t TEXT_STREAM = 1093;
constexpr std::uint32_t TEXT_NO_PERIOD_ARCHIVE = 946;
constexpr std::uint32_t TEXT_EMPTY = 952;
constexpr std::uint32_t TEXT_RANGE = 919;
constexpr std::uint32_t TEXT_NO_DATA = 975;
constexpr std::uint32_t TEXT_NEWEST = 972;
constexpr std::uint32_t TEXT_OLDEST = 1005;

// Local-time seconds are wall-clock seconds: the picker works in UTC so that no zone moves them.
QDateTime PickerTime(std::int64_t localSeconds)
{
    return QDateTime::fromSecsSinceEpoch(localSeconds, Qt::UTC);
}

// The result set of a record's stream field: 1..6 S1..Cal, anything else ALL.
int SetOfStream(std::uint32_t stream)
{
    return stream >= 1 && stream <= 6 ? static_cast<int>(stream) : 0;
}

// The order of the array must match that of ResultVariable(), because the same k picks the value
// here and the descriptor that formats it. k is not checked and must lie in 0..RESULT_VALUE_COUNT
// - 1.
float MainValue(const ArchiveRecord& r, int k)
{
    const float values[RESULT_VALUE_COUNT] = {r.Ho, r.Wo, r.Rhon, r.DV,       r.Hu,
                                              r.Wu, r.Zn, r.Mz,   r.UnNormSum};
    return values[k];
}

void ClearPickerRange(QDateTimeEdit* picker)
{
    picker->clearMinimumDateTime();
    picker->clearMaximumDateTime();
}

} // namespace

CDlgArchive::CDlgArchive(QWidget* parent)
    : CTabDialog(TEMPLATE_ID, "CDlgArchive", parent)
{
    DialogTemplate t(this);
    m_stream = t.Add<QComboBox>(1136, 3, 3, 54, 12);
    m_period = t.Add<QComboBox>(1135, 61, 3, 87, 12);
    auto* info = t.Add<QPushButton>(1145, 152, 3, 24, 13, QStringLiteral("Info"));
    struct StepButton {
        int id, x, y, cx, delta;
        const char* caption;
    };
    const StepButton steps[] = {
        {1143, 214, 3, 25, 1, "+1"},     {1144, 243, 3, 26, 10, "+10"},
        {1147, 273, 3, 25, 100, "+100"}, {1008, 214, 17, 25, -1, "-1"},
        {1140, 243, 17, 26, -10, "-10"}, {1146, 273, 17, 25, -100, "-100"},
    };
    for (const StepButton& s : steps) {
        auto* b = t.Add<QPushButton>(s.id, s.x, s.y, s.cx, 13, QString::fromLatin1(s.caption));
        // Captured by value, because the steps array no longer exists when a click arrives.
        const int delta = s.delta;
        connect(b, &QPushButton::clicked, this, [this, delta] { Step(delta); });
    }
    m_newest = t.Add<QPushButton>(1142, 302, 3, 42, 13);
    m_oldest = t.Add<QPushButton>(1148, 302, 17, 42, 13);
    m_picker = t.Add<QDateTimeEdit>(1138, 351, 17, 72, 13);
    m_header = t.Add<QLabel>(1141, 4, 20, 206, 10);
    m_results = t.Add<ResultListView>(1105, 3, 32, 209, 99, RESULT_ROWS, true);
    m_components = t.Add<ResultListView>(1104, 214, 32, 209, 99, COMPONENT_ROWS, true);

    // Must be the same zone as in PickerTime(); otherwise the seconds GoTo() reads back would be
    // shifted by the zone offset.
    m_picker->setTimeSpec(Qt::UTC);
    m_picker->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    m_picker->setCalendarPopup(true);
    SetHeader(QString(), HEADER_TEXT, HEADER_BACKGROUND);

    connect(info, &QPushButton::clicked, this, &CDlgArchive::OnInfo);
    connect(m_newest, &QPushButton::clicked, this, [this] { GoTo(GoToMode::Newest); });
    connect(m_oldest, &QPushButton::clicked, this, [this] { GoTo(GoToMode::Oldest); });
    // The operator's choices only; every selection and picker value set here runs blocked.
    connect(m_period, &QComboBox::activated, this, &CDlgArchive::OnSelchangeArchive);
    connect(m_stream, &QComboBox::activated, this, &CDlgArchive::OnSelchangeArchive);
    // Unlike activated, dateTimeChanged is also sent for values set in code, which is why
    // ShowRecord() blocks the picker while writing to it.
    connect(m_picker, &QDateTimeEdit::dateTimeChanged, this, &CDlgArchive::OnDateChange);
}

bool CDlgArchive::OnInitDialog()
{
    m_newest->setText(LangQText(TEXT_NEWEST));
    m_oldest->setText(LangQText(TEXT_OLDEST));
    m_msgBox.CreateCarrier(this);
    return true;
}

void CDlgArchive::UpdateTexts()
{
    {
        const QSignalBlocker blockPeriod(m_period);
        const QSignalBlocker blockStream(m_stream);
        m_period->clear();
        for (std::uint32_t n : PERIOD_TEXTS)
            m_period->addItem(LangQText(n));
        m_stream->clear();
        for (std::uint32_t n : STREAM_TEXTS)
            m_stream->addItem(LangQText(n));
        m_period->setCurrentIndex(0);
        m_stream->setCurrentIndex(0);
    }
    SetComboDropHeight(m_period, 4);
    SetComboDropHeight(m_stream, 8);
    GoTo(GoToMode::Newest);
}

QString CDlgArchive::StreamTypeText(std::uint32_t stream)
{
    // Entry 0 of the table names the choice of all streams and not a stream of a record, so 0
    // gives "?" just as values above 7 do.
    if (stream >= 1 && stream <= 7)
        return LangQText(STREAM_TEXTS[stream]);
    return QStringLiteral("?");
}

// The result can be null, so callers test it. It is fetched and used under CArchiveLock.
CRingArchive<ArchiveRecord>* CDlgArchive::CurrentArchive() const
{
    return GetArchive(m_period->currentIndex(), m_stream->currentIndex());
}

void CDlgArchive::FillPageTexts()
{
    // Streams 1..6 have their own set; "all", "skip" and no selection show ALL.
    const int index = m_stream->currentIndex();
    const int set = index >= 1 && index <= 6 ? index : 0;
    // Row 0 holds the stream, so result k stands in row 1 + k here and in ShowValues().
    SetListItemTextIfChanged(m_results, 0, 0, LangQText(TEXT_STREAM));
    for (int k = 0; k < RESULT_VALUE_COUNT; ++k)
        SetRowNameAndUnit(m_results, 1 + k, ResultVariable(set, k));
    // The user channel rows below the components are left out: their names depend on the record
    // and are set in ShowValues().
    for (int c = 0; c < RESULT_COMPONENT_COUNT; ++c)
        SetRowNameAndUnit(m_components, c, ComponentVariable(set, c));
}

void CDlgArchive::Step(int delta)
{
    CArchiveLock lock;
    CRingArchive<ArchiveRecord>* archive = CurrentArchive();
    const std::int64_t n = archive != nullptr ? archive->Count() : 0;
    if (n == 0) {
        m_index = -1;
    } else {
        // A step past either end stops there: with 50 records, +100 from index 20 gives 120 and
        // then 49, and -100 gives -80 and then 0.
        m_index += delta;
        if (m_index < 0)
            m_index = 0;
        if (m_index > n - 1)
            m_index = n - 1;
    }
    ShowRecord();
}

void CDlgArchive::GoTo(GoToMode mode)
{
    // The picked date with the shown record's time of day, as local-time seconds.
    const std::int64_t t =
        mode == GoToMode::PickedDate ? m_picker->dateTime().toSecsSinceEpoch() : 0;
    CArchiveLock lock;
    CRingArchive<ArchiveRecord>* archive = CurrentArchive();
    const std::int64_t n = archive != nullptr ? archive->Count() : 0;
    if (n == 0) {
        m_index = -1;
    } else if (mode == GoToMode::Newest) {
        m_index = n - 1;
    } else if (mode == GoToMode::Oldest) {
        m_index = 0;
    } else {
        // Search also comes here, with t = 0, since only PickedDate reads the picker. When the
        // first call finds nothing, the second repeats it with the flag reversed; if both give -1,
        // ShowRecord() shows the empty page.
        m_index = archive->FindByTime(t, true);
        if (m_index == -1)
            m_index = archive->FindByTime(t, false);
    }
    ShowRecord();
}

void CDlgArchive::ShowRecord()
{
    CRingArchive<ArchiveRecord>* archive = CurrentArchive();
    ArchiveRecord record;
    // A failed read is shown like an empty archive; only a null archive gets the text for a
    // missing period archive.
    if (archive == nullptr || m_index < 0 || archive->Read(record, m_index) < 0) {
        ShowEmpty(archive != nullptr);
        return;
    }
    // Has to run before ShowValues(), which formats the fields as they stand in this local record.
    ApplyFactorHs(record);
    m_shownTime = record.time;
    // The header shows the time of the ring entry, while the picker below gets the time stored in
    // the record itself.
    const std::int64_t entryTime = archive->EntryTime(m_index);
    const QString header = QStringLiteral("%1   %2/%3")
                               .arg(QText(FormatTime(entryTime)))
                               .arg(m_index + 1)
                               .arg(archive->Count());
    if (record.countok != 0)
        SetHeader(header, HEADER_TEXT, HEADER_BACKGROUND);
    else
        SetHeader(header, HEADER_INVALID_TEXT, HEADER_INVALID_BACKGROUND);
    {
        // Without the blocker, a new range or date would run OnDateChange() and enter GoTo() again
        // in the middle of this update.
        const QSignalBlocker block(m_picker);
        std::int64_t first = 0;
        std::int64_t last = 0;
        // The range is set before the date because the picker bounds a date to its range: one left
        // from another archive could change the new date.
        if (archive->TimeRange(first, last))
            m_picker->setDateTimeRange(PickerTime(first), PickerTime(last));
        else
            ClearPickerRange(m_picker);
        m_picker->setDateTime(PickerTime(m_shownTime));
    }
    ShowValues(record);
}

void CDlgArchive::ShowValues(const ArchiveRecord& record)
{
    // The record's own stream picks the descriptors, not the combo. With all streams chosen, each
    // record is thus formatted by the set of the stream it came from, or by ALL when its stream is
    // outside 1..6.
    const int set = SetOfStream(record.stream);
    SetListItemTextIfChanged(m_results, 0, 1, StreamTypeText(record.stream));
    for (int k = 0; k < RESULT_VALUE_COUNT; ++k) {
        const VarDescriptor* var = ResultVariable(set, k);
        SetListItemTextIfChanged(m_results, 1 + k, 1,
                                 var ? QText(var->FormatFloat(MainValue(record, k))) : QString());
    }
    for (int c = 0; c < RESULT_COMPONENT_COUNT; ++c) {
        const VarDescriptor* var = ComponentVariable(set, c);
        SetListItemTextIfChanged(m_components, c, 1,
                                 var ? QText(var->FormatFloat(record.Conc[c])) : QString());
    }
    // Register number 0 skips the lookup, so var is null and the value stays blank. Name and unit
    // are written for each record, because the registers can differ from one record to the next.
    for (int i = 0; i < ARCHIVE_USER_CHANNELS; ++i) {
        const int row = RESULT_COMPONENT_COUNT + i;
        const VarDescriptor* var =
            record.UserReg[i] != 0 ? FindVarByNumber(record.UserReg[i]) : nullptr;
        SetRowNameAndUnit(m_components, row, var);
        SetListItemTextIfChanged(m_components, row, 1,
                                 var ? QText(var->FormatFloat(record.User[i])) : QString());
    }
}

void CDlgArchive::ShowEmpty(bool haveArchive)
{
    // Clears names and units along with the values, so that no row of the previous record remains.
    for (ResultListView* list : {m_results, m_components})
        for (int row = 0; row < list->rowCount(); ++row)
            for (int column = 0; column < 3; ++column)
                SetListItemTextIfChanged(list, row, column, QString());
    SetHeader(LangQText(haveArchive ? TEXT_EMPTY : TEXT_NO_PERIOD_ARCHIVE), HEADER_TEXT,
              HEADER_BACKGROUND);
}

void CDlgArchive::SetHeader(const QString& text, COLORREF textColour, COLORREF background)
{
    // Colours are set again only when they change. The fill test makes the first call set them
    // even if they equal the stored start values.
    if (textColour != m_headerText || background != m_headerBackground ||
        !m_header->autoFillBackground()) {
        m_headerText = textColour;
        m_headerBackground = background;
        SetPageColours(m_header, background, textColour);
    }
    SetDlgItemTextIfChanged(m_header, text);
}

void CDlgArchive::OnInfo()
{
    std::int64_t first = 0;
    std::int64_t last = 0;
    bool known = false;
    {
        // The lock ends with this block, so the archive is not held while the text is built and
        // the message box is up.
        CArchiveLock lock;
        CRingArchive<ArchiveRecord>* archive = CurrentArchive();
        known = archive != nullptr && archive->TimeRange(first, last);
    }
    QString text;
    if (known) {
        text = LangQText(TEXT_RANGE);
        // The text may hold a line break as real CR LF or as the four characters backslash, r,
        // backslash, n; both become a line feed.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QStringLiteral("\\r\\n"), QStringLiteral("\n"));
        // The first mark takes the start of the range. The second search then finds the next mark,
        // since the first is gone; a text with fewer marks just shows fewer times.
        const int at = text.indexOf(QStringLiteral("%s"));
        if (at >= 0)
            text.replace(at, 2, QText(FormatDateTime(first, 0, false)));
        const int at2 = text.indexOf(QStringLiteral("%s"));
        if (at2 >= 0)
            text.replace(at2, 2, QText(FormatDateTime(last, 0, false)));
    } else {
        text = LangQText(TEXT_NO_DATA);
    }
    m_msgBox.Show(text, QStringLiteral("Info"), INFO_CLOSE_MS, MB_ICONINFORMATION, true);
}

void CDlgArchive::showEvent(QShowEvent* event)
{
    CTabDialog::showEvent(event);
    FillPageTexts();
    GoTo(GoToMode::Newest);
}

void CDlgArchive::OnSelchangeArchive()
{
    // Names come first: if the chosen archive is empty, ShowEmpty() blanks them again. In the
    // reverse order they would stand beside an empty page.
    FillPageTexts();
    GoTo(GoToMode::Search);
}

void CDlgArchive::OnDateChange()
{
    GoTo(GoToMode::PickedDate);
}
