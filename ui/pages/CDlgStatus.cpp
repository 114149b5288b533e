/*
 * Shows set and actual values per channel, the instrument state and the gas pressures as a grid of
 * labels built in code. The constructor records each value label in m_fields with its variable,
 * channel and kind; the refresh then walks that list without knowing the layout. RefreshValues
 * writes text and colours, and OnTimer adds the three gas pictures and, with the analyser offline,
 * writes placeholders over the measured fields. Captions are handled apart from this, by
 * UpdateTexts through their control numbers.
 */
#include "ui/pages/CDlgStatus.h"

#include "core/status/StatusCodes.h"
#include "core/status/StatusNames.h"
#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "ui/frame/Artwork.h"
#include "ui/frame/CGcDlg.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/PageColours.h"
#include "ui/frame/TextIfChanged.h"
#include "ui/pages/StatusPageRules.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace {

// These are COLORREF values with blue in the high byte: 0x00FFFF is green plus red, so yellow, and
// 0xFF0000 is blue.
constexpr COLORREF PAGE = 0xE3E0BB;
constexpr COLORREF GREEN = 0x00C800;
constexpr COLORREF YELLOW = 0x00FFFF;
constexpr COLORREF DISABLED_TEXT = 0xB4B4B4;
constexpr COLORREF SEPARATOR = 0xFF0000;
constexpr int PICTURE_SIZE = 25;

// The grid of the page in dialog units: row labels at the left, then per channel a set and an
// actual column; the gas fields in one row at the bottom.
// The row labels take the longest caption ("Injektortemperatur") with a blank before the unit.
constexpr int LABEL_X = 2;
// The unit column ends at 87 + 16 = 103, just before the first channel at 104; widening the labels
// means moving the channels as well.
constexpr int UNIT_X = 87;
constexpr int UNIT_W = 16;
constexpr int CHANNEL_X[CDlgStatus::CHANNELS] = {104, 210, 316};
// A set field is 48 wide, so the actual field starts 4 units after it: channel 1 has 104 to 152
// and 156 to 204, and the next channel begins at 210.
constexpr int ACTUAL_DX = 52;
constexpr int FIELD_W = 48;
constexpr int FIELD_H = 11;
constexpr int ROW_STATE = 3;
constexpr int ROW_HEADER = 17;
constexpr int ROW_CAPTION = 29;
constexpr int ROW_COLUMN_TEMP = 41;
constexpr int ROW_INJECTOR = 54;
constexpr int ROW_PRESSURE = 67;
constexpr int ROW_COLUMN_STATE = 80;
constexpr int ROW_GAS = 101;
// One gas takes 62 for the name, 48 for the pressure from offset 64 and the picture from offset
// 116, which fits the spacing of 141.
constexpr int GAS_X[3] = {4, 145, 286};

QString Text(std::uint32_t n)
{
    return QString::fromUtf8(GetLangText(n));
}

// Ok shares its branch with default, so a value outside the enumeration shows the ok picture.
const char* PictureOf(GasPicture picture)
{
    switch (picture) {
    case GasPicture::Off:
        return "status off";
    case GasPicture::Error:
        return "status error";
    case GasPicture::Warning:
        return "status warning";
    case GasPicture::Ok:
    default:
        return "status ok";
    }
}

bool Active(int code)
{
    return GetStatusState(code) == static_cast<int>(STATUS_ACTIVE);
}

} // namespace

// Builds captions first and value fields second. Captions are found again by number and need no
// member, while value fields go through AddField so that the refresh reaches them.
CDlgStatus::CDlgStatus(QWidget* parent)
    : CTabDialog(TEMPLATE_ID, "CDlgStatus", parent)
{
    DialogTemplate t(this);
    auto label = [&](int id, int x, int y, int cx) { return t.Add<QLabel>(id, x, y, cx, FIELD_H); };
    label(1116, LABEL_X, ROW_STATE, 80);
    for (int ch = 0; ch < CHANNELS; ++ch) {
        // The header spans both columns of its channel: 48 + 52 = 100 units.
        label(1129 + ch, CHANNEL_X[ch], ROW_HEADER, FIELD_W + ACTUAL_DX);
        const int set[CHANNELS] = {1122, 1125, 1127};
        const int act[CHANNELS] = {1124, 1126, 1128};
        label(set[ch], CHANNEL_X[ch], ROW_CAPTION, FIELD_W);
        label(act[ch], CHANNEL_X[ch] + ACTUAL_DX, ROW_CAPTION, FIELD_W);
    }
    label(1117, LABEL_X, ROW_COLUMN_TEMP, UNIT_X - LABEL_X);
    label(1118, LABEL_X, ROW_INJECTOR, UNIT_X - LABEL_X);
    label(1119, LABEL_X, ROW_PRESSURE, UNIT_X - LABEL_X);
    label(1120, UNIT_X, ROW_COLUMN_TEMP, UNIT_W)->setText(QString::fromUtf8("°C"));
    label(1123, UNIT_X, ROW_INJECTOR, UNIT_W)->setText(QString::fromUtf8("°C"));
    label(1121, UNIT_X, ROW_PRESSURE, UNIT_W)->setText(QStringLiteral("bar"));

    // Refresh order: the set and actual values of each row for channels 1 to 3, the column
    // states, the instrument state, then the gas pressures.
    struct Row {
        // The two arrays hold control numbers; the two pointers lead to the variables of the same
        // row, both indexed by channel from 0.
        int y;
        int set[CHANNELS];
        int actual[CHANNELS];
        const VarF32Id* setVars;
        const VarF32Id* actualVars;
    };
    const Row rows[] = {
        {ROW_COLUMN_TEMP,
         {1033, 1034, 1035},
         {1036, 1037, 1038},
         VarFamily::SetColumnTemp,
         VarFamily::ColumnTemp},
        {ROW_INJECTOR,
         {1039, 1041, 1043},
         {1040, 1042, 1044},
         VarFamily::SetInjectorTemp,
         VarFamily::InjectorTemp},
        {ROW_PRESSURE,
         {1045, 1046, 1047},
         {1048, 1049, 1050},
         VarFamily::SetColumnPressure,
         VarFamily::ColumnPressure},
    };
    for (const Row& row : rows) {
        for (int ch = 0; ch < CHANNELS; ++ch) {
            AddField(row.set[ch], CHANNEL_X[ch], row.y, FIELD_W, row.setVars[ch].index, ch, false,
                     false);
            // The last flag marks a measured value, which OnTimer replaces by "0.00" while the
            // analyser is offline; the set fields above keep their values.
            AddField(row.actual[ch], CHANNEL_X[ch] + ACTUAL_DX, row.y, FIELD_W,
                     row.actualVars[ch].index, ch, false, true);
        }
    }
    // One field per channel across both columns. The state flag makes ApplyColours look at the
    // variable's value and OnTimer write "OFFLINE".
    for (int ch = 0; ch < CHANNELS; ++ch)
        AddField(1025 + ch, CHANNEL_X[ch], ROW_COLUMN_STATE, FIELD_W + ACTUAL_DX,
                 VarFamily::ColumnState[ch].index, ch, true, false);
    // Runs from the first channel to the end of the second channel's set field: 210 + 48 - 104 =
    // 154 units. Channel -1 says that no channel enable applies.
    AddField(1051, CHANNEL_X[0], ROW_STATE, CHANNEL_X[1] + FIELD_W - CHANNEL_X[0],
             Var::InstrumentState.index, -1, false, false);

    // The gases: name, pressure, picture.
    const int names[3] = {1151, 1153, 1154};
    const int pressures[3] = {1052, 1053, 1054};
    // The numbers follow the gases, not their own order: the second gas has 1156 and the third
    // 1155.
    const int pictures[3] = {1152, 1156, 1155};
    const std::uint16_t gasVars[3] = {Var::SampleGas.index, VarFamily::CarrierGas[0].index,
                                      VarFamily::CarrierGas[1].index};
    QLabel* pictureLabels[3] = {};
    for (int g = 0; g < 3; ++g) {
        QLabel* name = label(names[g], GAS_X[g], ROW_GAS, 62);
        // Kept because SeparatorY derives the line's position from this label.
        if (g == 0)
            m_sampleGasLabel = name;
        AddField(pressures[g], GAS_X[g] + 64, ROW_GAS, FIELD_W, gasVars[g], -1, false, false);
        // The width passed here is provisional, as setGeometry below keeps only the x position.
        // With a row at pixel 200 and 22 pixels high the picture's top is 200 + 11 - 12 = 199; the
        // halves are integer divisions.
        pictureLabels[g] = label(pictures[g], GAS_X[g] + 64 + FIELD_W + 4, ROW_GAS, 17);
        // A 25 x 25 picture, centred on the row.
        pictureLabels[g]->setGeometry(pictureLabels[g]->x(),
                                      DluToPixelsY(ROW_GAS) + DluToPixelsY(FIELD_H) / 2 -
                                          PICTURE_SIZE / 2,
                                      PICTURE_SIZE, PICTURE_SIZE);
    }
    m_sampleGasPicture = pictureLabels[0];
    m_carrierPicture1 = pictureLabels[1];
    m_carrierPicture2 = pictureLabels[2];

    m_timer = new QTimer(this);
    m_timer->setInterval(TIMER_MS);
    connect(m_timer, &QTimer::timeout, this, &CDlgStatus::OnTimer);
}

// Creates one value label and appends it to m_fields, so the order of the calls is the order of
// the refresh. The label gets its text and colours later, from RefreshValues.
void CDlgStatus::AddField(int id, int x, int y, int cx, std::uint16_t var, int channel, bool state,
                          bool actual)
{
    DialogTemplate t(this);
    auto* label = t.Add<QLabel>(id, x, y, cx, FIELD_H);
    label->setAlignment(Qt::AlignCenter);
    m_fields.push_back({label, var, channel, state, actual});
}

bool CDlgStatus::OnInitDialog()
{
    UpdateTexts();
    // Called directly and not through OnTimer, which skips the fields while the page is not
    // visible. The gas pictures follow with the first tick.
    RefreshValues();
    m_timer->start();
    return true;
}

void CDlgStatus::UpdateTexts()
{
    struct Entry {
        int id;
        std::uint32_t text;
    };
    static constexpr Entry TEXTS[] = {
        {1116, 936}, {1117, 860},  {1118, 935},  {1119, 859},  {1129, 853}, {1130, 854},
        {1131, 855}, {1122, 1057}, {1125, 1057}, {1127, 1057}, {1124, 821}, {1126, 821},
        {1128, 821}, {1151, 1050}, {1153, 849},  {1154, 850},
    };
    // Looks each caption up by its control name and passes over a number without a label. The
    // units are the same in all languages, so they are set once in the constructor and have no
    // entry here.
    for (const Entry& e : TEXTS)
        if (auto* label = findChild<QLabel*>(DialogTemplate::ControlName(e.id)))
            label->setText(Text(e.text));
}

void CDlgStatus::SetValueText(const Field& field,
                              const std::array<std::uint16_t, CHANNELS>& enables)
{
    (void)SetDlgItemTextIfChanged(field.label,
                                  QString::fromStdString(StatusFieldText(Desc(VarId{field.var}))));
    // A channel whose enable changed takes its new colours although its text did not change.
    ApplyColours(field, enables);
}

void CDlgStatus::ApplyColours(const Field& field,
                              const std::array<std::uint16_t, CHANNELS>& enables)
{
    const QBrush page = DialogBrush(this, &CGcDlg::m_brPage, PAGE);
    const QBrush yellow = DialogBrush(this, &CGcDlg::m_brYellow, YELLOW);
    // Must come before the enables are used, since channel -1 would index outside the array. Of
    // the fields without a channel the instrument state lies on the page colour, and the rest, the
    // gas pressures, are yellow.
    if (field.channel < 0) {
        const bool gas = field.var != Var::InstrumentState.index;
        SetLabelColours(field.label, gas ? yellow : page, Qt::black);
        return;
    }
    // The variable is read as a 16-bit number only for a state field; the others hold measured or
    // set values and pass 0.
    switch (ChannelFieldColour(enables[field.channel] != 0, field.state,
                               field.state ? GetU16(Desc(VarId{field.var})) : 0)) {
    case FieldColour::Disabled:
        SetLabelColours(field.label, page, ColorFromRef(DISABLED_TEXT));
        break;
    case FieldColour::Green:
        SetLabelColours(field.label, DialogBrush(this, &CGcDlg::m_brGreen, GREEN), Qt::black);
        break;
    case FieldColour::Yellow:
        SetLabelColours(field.label, yellow, Qt::black);
        break;
    case FieldColour::Page:
        SetLabelColours(field.label, page, Qt::black);
        break;
    }
}

// Reads the channel enables once before the loop, so the fields of one channel are coloured from
// the same value even if a variable changes meanwhile.
void CDlgStatus::RefreshValues()
{
    std::array<std::uint16_t, CHANNELS> enables{};
    for (int ch = 0; ch < CHANNELS; ++ch)
        enables[ch] = GetU16(VarFamily::ColumnEnable[ch]);
    for (const Field& field : m_fields)
        SetValueText(field, enables);
}

// Updates the fields only while the page is visible, but the gas pictures at each tick.
void CDlgStatus::OnTimer()
{
    if (isVisible())
        RefreshValues();
    // The sample gas has an error and a warning status to choose its picture from; the two carrier
    // gases below have one status each.
    SetPicture(
        m_sampleGasPicture,
        PictureOf(SampleGasPicture(GetU16(Var::SampleGasMode), Active(Status::SampleGasPressure),
                                   Active(Status::SampleGasPressureWarning))));
    SetPicture(m_carrierPicture1,
               PictureOf(CarrierGasPicture(GetU16(VarFamily::CarrierGasMode[0]),
                                           Active(Status::CarrierGasPressure1))));
    SetPicture(m_carrierPicture2,
               PictureOf(CarrierGasPicture(GetU16(VarFamily::CarrierGasMode[1]),
                                           Active(Status::CarrierGasPressure2))));
    // Has to follow RefreshValues, which has just written the variables' texts and would overwrite
    // the placeholders. Set values, the instrument state and the gas pressures carry neither flag
    // and stay as they are.
    if (AnalyserOffline()) {
        for (const Field& field : m_fields) {
            if (field.state)
                field.label->setText(QStringLiteral("OFFLINE"));
            else if (field.actual)
                field.label->setText(QStringLiteral("0.00"));
        }
    }
}

// Taken from the label's real pixel position, so the line stays five pixels above the gas row if
// ROW_GAS or the dialog units change.
int CDlgStatus::SeparatorY() const
{
    return m_sampleGasLabel->y() - 5;
}

void CDlgStatus::paintEvent(QPaintEvent* event)
{
    // The base class paints first, so that whatever it draws cannot cover the line.
    CTabDialog::paintEvent(event);
    // Drawn with the page, so that no repaint removes it.
    QPainter p(this);
    // The flat cap ends the line exactly at its end points; a square or round cap would run into
    // the ten-pixel margins.
    p.setPen(QPen(ColorFromRef(SEPARATOR), 2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(10, SeparatorY(), CGcDlg::WIDTH - 10, SeparatorY());
}
