/*
 * Paints the stream schematic straight onto the page and lays labels over it for the plain text
 * values. A one-second timer drives the page: OnTimer hands a fresh MainPageState to m_model,
 * requests a repaint when the model reports one is due, then rewrites the labels from the
 * variables. paintEvent takes its valve, pipe and button colours from m_model, so the painting
 * shows the last snapshot and not the live variables. The mouse handlers record press and release,
 * and the release point goes through the model's hit test to Open. Nothing refreshes until
 * OnInitDialog has taken the first snapshot and started the timer.
 */
#include "ui/pages/CDlgMain.h"

#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "ui/frame/Artwork.h"
#include "ui/frame/CGcDlg.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/DrawHelpers.h"
#include "ui/frame/PageColours.h"
#include "ui/frame/TextIfChanged.h"
#include "ui/pages/TouchCalibration.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

namespace {

// A COLORREF holds blue, green and red from the high byte down: 0xE3E0BB is red 0xBB, green 0xE0,
// blue 0xE3, and 0x3232E6 is a red, not a blue.
constexpr COLORREF BACKGROUND = 0xE3E0BB;
constexpr COLORREF PIPE_LIGHT = 0xD7D7D7;
constexpr COLORREF PIPE_DARK = 0x272727;
constexpr COLORREF PIPE_FAULT = 0x3232E6;

constexpr std::uint32_t TEXT_ANALYSER = 958;
constexpr std::uint32_t TEXT_NOT_CONNECTED = 974;
constexpr std::uint32_t TEXT_CALIBRATION_LOCK = 920;
constexpr std::uint32_t TEXT_CODEWORD = 858;
constexpr std::uint32_t TEXT_CHROM = 857;
// Indexed by column in paintEvent, so the order here is the order of the stream buttons from
// column 0 on.
constexpr std::uint32_t STREAM_TEXTS[MainPageModel::COLUMNS] = {1046, 1047, 1048, 1049, 1038, 838};

QString Text(std::uint32_t n)
{
    return QString::fromUtf8(GetLangText(n));
}

QString Formatted(VarId id)
{
    return QString::fromStdString(Desc(id).FormatValue());
}

// Compares the picture's name first, so a lamp that keeps its state is not given its picture again
// at each tick.
void SetLamp(QLabel* label, bool on)
{
    const char* name = on ? "lamp green" : "lamp grey";
    if (PictureName(label) != QLatin1String(name))
        SetPicture(label, name);
}

// The box's right and bottom are exclusive while QRect's corner points are inclusive, hence the
// -1: left 10 and right 20 give a width of 10.
QRect PixelRect(const MainPageModel::Box& b)
{
    return QRect(QPoint(b.left, b.top), QPoint(b.right - 1, b.bottom - 1));
}

} // namespace

// Positions and sizes are in dialog units, unlike the schematic, which paintEvent draws in pixels.
// The timer is only prepared here; OnInitDialog starts it.
CDlgMain::CDlgMain(QWidget* parent)
    : CTabDialog(TEMPLATE_ID, "CDlgMain", parent)
{
    // The valve area's placeholder (1089) is not made: the schematic is painted there.
    DialogTemplate t(this);
    m_title = t.Add<QLabel>(1116, 16, 10, 82, 12);
    m_connection = t.Add<QLabel>(1115, 16, 23, 82, 12);
    m_state = t.Add<QLabel>(1092, 16, 40, 81, 12);
    m_lockText = t.Add<QLabel>(1147, 15, 62, 61, 12);
    m_lockLamp = t.Add<QLabel>(1149, 80, 62, 19, 12);
    m_codewordText = t.Add<QLabel>(1148, 15, 77, 61, 12);
    m_codewordLamp = t.Add<QLabel>(1150, 80, 76, 19, 12);
    m_cycle = t.Add<QLabel>(1093, 9, 104, 72, 12);
    m_msInfo = t.Add<QLabel>(1098, 108, 91, 33, 12);
    m_refCount = t.Add<QLabel>(1100, 339, 91, 33, 12);
    m_calCount = t.Add<QLabel>(1101, 381, 91, 33, 12);
    m_time = t.Add<QLabel>(1097, 9, 117, 105, 12);
    m_version = t.Add<QLabel>(1099, 315, 117, 105, 12);
    // The lamps are 16 x 16 pictures; their labels take the picture's size.
    m_lockLamp->resize(16, 16);
    m_codewordLamp->resize(16, 16);
    m_timer = new QTimer(this);
    m_timer->setInterval(TIMER_MS);
    connect(m_timer, &QTimer::timeout, this, &CDlgMain::OnTimer);
}

// Colours the labels, puts the two counters over their fixed columns and takes the first snapshot.
// The result of Update can be dropped because UpdateTexts requests a repaint anyway. The first
// OnTimer follows one interval later.
bool CDlgMain::OnInitDialog()
{
    // The labels inside the analyser box lie on its light yellow, the others on the page.
    const QBrush inBox = DialogBrush(this, &CGcDlg::m_brLightYellow, 0x32FFFF);
    const QBrush page = DialogBrush(this, &CGcDlg::m_brPage, BACKGROUND);
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        SetLabelColours(
            label, label == m_title || label == m_connection || label == m_state ? inBox : page,
            Qt::black);
    AlignToColumn(m_refCount, 4);
    AlignToColumn(m_calCount, 5);
    (void)m_model.Update(MainPageState::Read());
    UpdateTexts();
    m_timer->start();
    return true;
}

// Resets the connection label to the "not connected" text; the next OnTimer replaces it with the
// serial number if ConnectStatus is 1. The button captions are looked up while painting, so
// update() is what brings them into a new language.
void CDlgMain::UpdateTexts()
{
    m_title->setText(Text(TEXT_ANALYSER));
    m_connection->setText(Text(TEXT_NOT_CONNECTED));
    update();
}

// Changes only the x position, to the column's left edge in pixels; the row given by the template
// stays. A column outside 0 to COLUMNS - 1 leaves the label where it is.
void CDlgMain::AlignToColumn(QLabel* label, int column)
{
    if (column < 0 || column >= MainPageModel::COLUMNS)
        return;
    const int left = MainPageModel::ColumnLeft(column);
    if (label->x() != left)
        label->move(left, label->y());
}

void CDlgMain::AlignToStateLabel(QLabel* label)
{
    if (label->x() != m_state->x())
        label->move(m_state->x(), label->y());
}

// The snapshot comes first, so that the label columns asked of m_model further down belong to the
// same tick as the schematic.
void CDlgMain::OnTimer()
{
    if (m_model.Tick(MainPageState::Read()))
        update();

    // Only a ConnectStatus of exactly 1 counts as connected; any other value shows the text
    // instead of the serial number.
    if (GetU16(Var::ConnectStatus) != 1)
        m_connection->setText(Text(TEXT_NOT_CONNECTED));
    else
        SetDlgItemTextIfChanged(m_connection, Formatted(Var::CpSerialNumber));
    m_codewordText->setText(Text(TEXT_CODEWORD));
    m_lockText->setText(Text(TEXT_CALIBRATION_LOCK));
    SetLamp(m_lockLamp, GetU16(Var::FrontkeyStatus) == 1);
    SetLamp(m_codewordLamp, GetU16(Var::CodewortStatus) == 1);

    SetDlgItemTextIfChanged(m_state, Formatted(Var::InstrumentState));
    SetDlgItemTextIfChanged(m_cycle, Formatted(Var::InstrumentCycle));
    SetDlgItemTextIfChanged(m_time, Formatted(Var::CurrentLocalTime));
    SetDlgItemTextIfChanged(m_msInfo, Formatted(Var::MSInfo));
    // Both values go into one arg() call, which replaces the markers in a single pass; with
    // chained calls a "%1" inside the first value would be taken for a marker.
    SetDlgItemTextIfChanged(
        m_version, QStringLiteral("Version: %1-%2")
                       .arg(Formatted(Var::SoftwareVersion), Formatted(Var::MatrixVersion)));
    SetDlgItemTextIfChanged(m_refCount, QStringLiteral("%1/%2").arg(Formatted(Var::RefCount),
                                                                    Formatted(Var::RefMaxCount)));
    SetDlgItemTextIfChanged(m_calCount, QStringLiteral("%1/%2").arg(Formatted(Var::CalCount),
                                                                    Formatted(Var::CalMaxCount)));

    // The labels follow the stream being measured; without one they sit under the state label.
    const int msColumn = m_model.MultiStreamLabelColumn();
    // A negative column means that there is no stream to follow. Column 0 is a valid stream, so
    // the test has to be >= 0.
    if (msColumn >= 0)
        AlignToColumn(m_msInfo, msColumn);
    else
        AlignToStateLabel(m_msInfo);
    const int cycleColumn = m_model.CycleLabelColumn();
    if (cycleColumn >= 0)
        AlignToColumn(m_cycle, cycleColumn);
    else
        AlignToStateLabel(m_cycle);
    for (QLabel* label : {m_msInfo, m_refCount, m_calCount})
        label->show();
}

// Maps the model's abstract fill to a brush, so that the model needs no GUI colours. Blue shares
// its branch with default, so an unexpected value still yields a brush.
QBrush CDlgMain::FillBrush(MainPageModel::Fill fill) const
{
    switch (fill) {
    case MainPageModel::Fill::Green:
        return DialogBrush(this, &CGcDlg::m_brGreen, 0x00C800);
    case MainPageModel::Fill::Black:
        return DialogBrush(this, &CGcDlg::m_brBlack, 0x000000);
    case MainPageModel::Fill::Grey:
        return DialogBrush(this, &CGcDlg::m_brGrey, 0xC8D0D4);
    case MainPageModel::Fill::Red:
        return DialogBrush(this, &CGcDlg::m_brRed, 0x3232E6);
    case MainPageModel::Fill::LightYellow:
        return DialogBrush(this, &CGcDlg::m_brLightYellow, 0x32FFFF);
    case MainPageModel::Fill::Blue:
    default:
        return DialogBrush(this, &CGcDlg::m_brBlue, 0xFF6600);
    }
}

// Paints something that looks like a button but is no widget; its clicks come from HitTest on the
// page's mouse events. The caller's rectangle and the model's hit areas therefore have to be
// changed together.
void CDlgMain::DrawButton(QPainter& painter, const QRect& rect, const QBrush& brush,
                          const QString& label)
{
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = rect;
    // Replaces the state that initFrom took from the page, so the button looks raised and enabled
    // whatever state the page itself is in.
    option.state = QStyle::State_Enabled | QStyle::State_Raised;
    style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, this);
    // Keeps three pixels of the style's edge visible around the fill: a 50 x 25 button is filled
    // on 44 x 19.
    const QRect inner = rect.adjusted(3, 3, -3, -3);
    painter.fillRect(inner, brush);
    painter.setPen(Qt::black);
    painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, label);
}

// Paints from back to front: the background, the manifold, the analyser box, then the columns. The
// background fill covers the whole page, so it must stay first.
void CDlgMain::paintEvent(QPaintEvent* event)
{
    (void)event;
    // Rectangles below are given as (left, top)-(right, bottom), right and bottom exclusive.
    auto box = [](int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r - 1, b - 1)); };
    QPainter p(this);
    p.setFont(font());
    p.fillRect(rect(), ColorFromRef(BACKGROUND));
    GradientFillVertical(p, box(150, 10, 610, 20), PIPE_LIGHT, PIPE_DARK);

    // The analyser box: a one-pixel black frame inside the rectangle.
    const QRect analyser = PixelRect(MainPageModel::ANALYSER_REGION);
    p.fillRect(analyser, DialogBrush(this, &CGcDlg::m_brLightYellow, 0x32FFFF));
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    // With a one-pixel pen drawRect reaches one pixel beyond the rectangle's width and height, so
    // the size is reduced by one to keep the frame inside.
    p.drawRect(analyser.adjusted(0, 0, -1, -1));

    for (int i = 0; i < MainPageModel::COLUMNS; ++i) {
        const int x = MainPageModel::ValveX(i);
        // The centre of the ten-pixel pipe. With x = 100 the pipe covers 100 to 109, c is 105 and
        // the buttons span 80 to 129.
        const int c = x + 5;
        GradientFillHorizontal(p, box(x, 20, x + 10, 35), PIPE_LIGHT, PIPE_DARK);
        // The valve sign: two triangles meeting at their tips.
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(FillBrush(m_model.ValveFill(i)));
        // The corner order makes the outline cross itself: top left, top right, bottom left,
        // bottom right. The sides meet at x + 5, halfway down; swapping the last two points would
        // give a plain rectangle.
        p.drawPolygon(
            QPolygon{QPoint(x - 5, 35), QPoint(x + 15, 35), QPoint(x - 5, 74), QPoint(x + 15, 74)});
        GradientFillHorizontal(p, box(x, 75, x + 10, 90),
                               m_model.PipeFault(i) ? PIPE_FAULT : PIPE_LIGHT, PIPE_DARK);
        // One fill serves both buttons of the column, so they cannot show different states.
        const QBrush brush = FillBrush(m_model.ButtonFill(i));
        DrawButton(p, box(c - 25, 90, c + 25, 115), brush, Text(STREAM_TEXTS[i]));
        DrawButton(p, box(c - 25, 120, c + 25, 145), brush, Text(TEXT_CHROM));
    }
}

void CDlgMain::mousePressEvent(QMouseEvent* event)
{
    m_pressed = true;
    m_pressPoint = event->position().toPoint();
    event->accept();
}

void CDlgMain::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressed) {
        m_releasePoint = event->position().toPoint();
        // QRect::right() is the last pixel inside, so adding 1 gives the page width that the swipe
        // length is measured against.
        if (MainPageModel::IsSwipe(m_pressPoint.x(), m_releasePoint.x(), rect().right() + 1))
            CalibrateTouchScreen();
        m_pressed = false;
    }
    // The release is a tap as well, swipe or not.
    Open(m_model.HitTest(m_releasePoint.x(), m_releasePoint.y()));
    event->accept();
}

// A navigator set through SetNavigate takes the tap in place of the dialog. Without one the page
// needs a CGcDlg as its top-level window; under another window the cast gives null and the tap has
// no effect.
void CDlgMain::Open(MainPageModel::Tap tap)
{
    if (tap.target == MainPageModel::TapTarget::None)
        return;
    if (m_navigate) {
        m_navigate(tap);
        return;
    }
    auto* dlg = qobject_cast<CGcDlg*>(window());
    if (!dlg)
        return;
    switch (tap.target) {
    case MainPageModel::TapTarget::StatusPage:
        dlg->ShowStatusPage();
        break;
    case MainPageModel::TapTarget::DataPage:
        dlg->ShowDataPage(tap.column);
        break;
    case MainPageModel::TapTarget::GraphPage:
        dlg->ShowGraphPage(tap.column);
        break;
    default:
        break;
    }
}
