/*
 * Shows the chromatogram of one stream or of the newest run, with labels and curve boxes beside
 * the graph. SetChromFile() stores each new path and calls ShowChromatogram() if the page follows
 * or shows that stream; showEvent() and the combo call it too. ShowChromatogram() takes the stream
 * from the item data of the combo and copies it to m_shownStream. While the graph is zoomed, a
 * reload is only noted in m_reloadPending, and OnReloadDue() runs it later.
 */
#include "views/CDlgGrafik.h"

#include "core/text/LangText.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "results/RunFile.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/DrawHelpers.h"
#include "views/CVarianChromGrafik.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include <vector>

namespace {

constexpr std::uint32_t TEXT_FOLLOW = 918;
constexpr std::uint32_t TEXT_DISCARDED = 878;
constexpr std::uint32_t TEXT_CURVE = 951;
constexpr std::uint32_t TEXT_UNDO_ZOOM = 1129;
// The follow choice, the six named streams and the discarded runs.
constexpr int COMBO_ITEMS = 8;
constexpr int NAMED_STREAMS = 6; // the choices 0..5 of StreamNo_ALL

QString Lang(std::uint32_t n)
{
    return QString::fromUtf8(GetLangText(n));
}

QLabel* BorderedLabel(QLabel* label)
{
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setLineWidth(1);
    return label;
}

} // namespace

CDlgGrafik::CDlgGrafik(QWidget* parent)
    : CTabDialog(TEMPLATE_ID, "CDlgGrafik", parent)
{
    DialogTemplate t(this);
    m_streamCombo = t.Add<QComboBox>(1003, 3, 6, 63, 12);
    m_streamLabel = BorderedLabel(t.Add<QLabel>(1088, 3, 23, 63, 9));
    m_dateLabel = BorderedLabel(t.Add<QLabel>(1090, 3, 35, 63, 9));
    m_timeLabel = BorderedLabel(t.Add<QLabel>(1089, 3, 48, 63, 9));
    m_curveBox[0] = t.Add<QCheckBox>(1031, 3, 61, 63, 12);
    m_curveBox[1] = t.Add<QCheckBox>(1033, 3, 72, 63, 12);
    m_curveBox[2] = t.Add<QCheckBox>(1034, 3, 83, 63, 12);
    m_peakNameLabel = t.Add<QLabel>(1188, 4, 97, 60, 10);
    m_undoButton = t.Add<QPushButton>(1023, 3, 111, 63, 15);
    m_graph = t.Add<CVarianChromGrafik>(1032, 69, 3, 354, 126);

    // Disabled until a zoom is in place: the first load needs no special case.
    m_undoButton->setEnabled(false);
    m_undoButton->setFocusPolicy(Qt::NoFocus);

    // Only the user's choice reloads; a selection made by the page itself does not.
    connect(m_streamCombo, &QComboBox::activated, this, [this](int) { ShowChromatogram(); });
    for (int k = 0; k < 3; ++k)
        connect(m_curveBox[static_cast<std::size_t>(k)], &QCheckBox::clicked, this,
                [this, k](bool checked) { OnCurveBox(k, checked); });
    connect(m_undoButton, &QPushButton::clicked, m_graph, &CVarianChromGrafik::UndoZoom);
    // The enabled state of the button doubles as the page's record of a zoom: ShowChromatogram()
    // reads it to decide whether to wait.
    connect(m_graph, &CVarianChromGrafik::UndoEnabledChanged, m_undoButton,
            &QPushButton::setEnabled);
    connect(m_graph, &CVarianChromGrafik::PeakNameChanged, m_peakNameLabel, &QLabel::setText);
    connect(m_graph, &CVarianChromGrafik::ReloadDue, this, &CDlgGrafik::OnReloadDue);
}

bool CDlgGrafik::OnInitDialog()
{
    (void)CTabDialog::OnInitDialog();
    m_graph->SetBaseFont(font());
    UpdateTexts();
    return true;
}

void CDlgGrafik::UpdateTexts()
{
    m_streamCombo->clear();
    m_streamCombo->addItem(Lang(TEXT_FOLLOW), FOLLOW);
    std::vector<std::string> choices;
    if (const VarDescriptor* d = FindVarByName("StreamNo_ALL"))
        d->GetChoiceTexts(choices);
    for (int s = 0; s < NAMED_STREAMS; ++s) {
        const auto i = static_cast<std::size_t>(s);
        m_streamCombo->addItem(
            i < choices.size() ? QString::fromStdString(choices[i]) : QStringLiteral("???"), s);
    }
    // Discarded runs use the last slot of m_streamPaths.
    m_streamCombo->addItem(Lang(TEXT_DISCARDED), STREAMS - 1);
    // With nothing selected, ShowChromatogram() returns early; showEvent() makes the selection.
    m_streamCombo->setCurrentIndex(-1);
    (void)SetComboDropHeight(m_streamCombo, COMBO_ITEMS);

    const QString curve = Lang(TEXT_CURVE);
    // Each box replaces the mark in its own copy, because replace() changes the string in place.
    // Slot 0 is labelled 1.
    for (int k = 0; k < 3; ++k)
        m_curveBox[static_cast<std::size_t>(k)]->setText(
            QString(curve).replace(QLatin1String("%d"), QString::number(k + 1)));
    m_undoButton->setText(Lang(TEXT_UNDO_ZOOM));
}

// Only stores the stream, ignoring numbers out of range. Nothing is loaded until showEvent() turns
// it into a combo selection.
void CDlgGrafik::SetStream(int stream)
{
    if (stream >= FOLLOW && stream < STREAMS)
        m_shownStream = stream;
}

void CDlgGrafik::SetChromFile(int stream, const std::string& path)
{
    if (stream < 0 || stream >= STREAMS)
        return;
    // Stored before the test below, so that a later choice of this stream, or a return to
    // following, finds the path even if nothing is drawn now.
    m_streamPaths[static_cast<std::size_t>(stream)] = path;
    m_newestPath = path;
    m_newestStream = stream;
    if (m_shownStream == FOLLOW || m_shownStream == stream)
        ShowChromatogram();
}

void CDlgGrafik::showEvent(QShowEvent* event)
{
    CTabDialog::showEvent(event);
    // A spontaneous show comes from the window system, as when a window is restored, and needs no
    // reload.
    if (event->spontaneous())
        return;
    // The items stand in stream order after the follow choice, so stream 2 is item 3. Selecting in
    // code does not send activated, hence the explicit call.
    m_streamCombo->setCurrentIndex(m_shownStream + 1);
    ShowChromatogram();
}

QString CDlgGrafik::GetStreamName(int stream) const
{
    for (int i = 0; i < m_streamCombo->count(); ++i)
        if (m_streamCombo->itemData(i).toInt() == stream)
            return m_streamCombo->itemText(i);
    return QStringLiteral("???");
}

void CDlgGrafik::ShowChromatogram()
{
    if (m_undoButton->isEnabled()) {
        // Zoomed: the reload runs when the last zoom step is undone.
        m_reloadPending = true;
        // m_shownStream still names the old stream here. The delayed run reads the combo again, so
        // the last choice made during the zoom wins.
        return;
    }
    const int item = m_streamCombo->currentIndex();
    if (item < 0)
        return;
    m_shownStream = m_streamCombo->itemData(item).toInt();
    std::string path;
    int nameStream = m_shownStream;
    if (m_shownStream == FOLLOW) {
        path = m_newestPath;
        // When following, the label names the stream the newest run came from and not the follow
        // choice.
        nameStream = m_newestStream;
    } else if (m_shownStream >= 0 && m_shownStream < STREAMS) {
        path = m_streamPaths[static_cast<std::size_t>(m_shownStream)];
    }

    const bool loaded = m_graph->Load(path);
    std::int64_t fileTime = 0;
    const std::string_view fileName = RunFileName(path);
    // The labels need both a loaded graph and a time in the file name; otherwise they are cleared,
    // so that those of the previous run do not stay.
    if (loaded && !fileName.empty() && ParseRunFileTime(fileName, fileTime)) {
        m_fileTime = fileTime;
        m_streamLabel->setText(GetStreamName(nameStream));
        m_timeLabel->setText(
            QString::fromStdString(FormatDateTime(m_fileTime, FORMAT_TIME_ONLY, false)));
        m_dateLabel->setText(
            QString::fromStdString(FormatDateTime(m_fileTime, FORMAT_DATE_ONLY, false)));
    } else {
        ClearRunLabels();
    }

    // The boxes take their state from the loaded graph, and a channel it does not show has its box
    // hidden. setChecked() does not send clicked, so OnCurveBox() is not called from here.
    for (int k = 0; k < 3; ++k) {
        QCheckBox* box = m_curveBox[static_cast<std::size_t>(k)];
        const bool shown = m_graph->ChannelShown(k);
        box->setChecked(shown);
        box->setVisible(shown);
    }
    m_graph->update();

    // An empty path reads no file; a missing or short peak file leaves the table empty.
    (void)m_graph->LoadPeakFile(PeakFilePath(path));
}

void CDlgGrafik::ClearRunLabels()
{
    m_streamLabel->clear();
    m_dateLabel->clear();
    m_timeLabel->clear();
    m_peakNameLabel->clear();
}

void CDlgGrafik::OnCurveBox(int slot, bool checked)
{
    // The graph clears the peak name: it may belong to a curve no longer alone.
    m_graph->ShowCurve(slot, checked);
    // Draws at once, where update() would wait for the event loop.
    m_graph->repaint();
}

void CDlgGrafik::OnReloadDue()
{
    if (!m_reloadPending)
        return;
    // Cleared before the call: if the undo button is still enabled, ShowChromatogram() sets the
    // flag again, and clearing it afterwards would lose the reload.
    m_reloadPending = false;
    ShowChromatogram();
}
