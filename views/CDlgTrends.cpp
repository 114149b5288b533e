/*
 * Builds the trend page and turns the operator's choices into settings of the graph's TrendModel.
 * Picking a category rebuilds the value list and drops the chosen value; picking a value sets
 * category, value and unit text. Both end in ResetGraph, which takes marker and popup away and
 * puts the scroll position back to its start. The handlers set the model first and then call
 * update() on the graph, which reads the model when it paints. The popup label is created here but
 * filled and shown by the graph.
 */
#include "views/CDlgTrends.h"

#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/DrawHelpers.h"
#include "views/CTrendOld.h"
#include "views/ResultListView.h"
#include "views/ResultPageTable.h"
#include "views/ResultPageTexts.h"

#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t TEXT_DISCARDED = 878;
constexpr COLORREF POPUP_BACKGROUND = 0xFFFFFF;

} // namespace

CDlgTrends::CDlgTrends(QWidget* parent)
    : CTabDialog(TEMPLATE_ID, "CDlgTrends", parent)
{
    DialogTemplate t(this);
    m_categoryCombo = t.Add<QComboBox>(1189, 6, 4, 61, 12);
    m_valueCombo = t.Add<QComboBox>(1190, 71, 4, 203, 12);
    m_unitLabel = t.Add<QLabel>(1197, 276, 6, 39, 10);
    m_scrollBar = t.Add<QScrollBar>(1196, 317, 4, 105, 13, Qt::Horizontal);
    m_trend = t.Add<CTrendOld>(1191, 6, 21, 416, 108);
    m_popup = t.Add<QLabel>(1141, 129, 1, 134, 21);
    m_popup->hide();
    m_popup->setFrameShape(QFrame::Box);
    m_popup->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetPageColours(m_popup, POPUP_BACKGROUND);
    // Taps on the popup reach the page, which closes it.
    m_popup->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_trend->SetPopup(m_popup);

    m_scrollBar->setRange(TrendModel::SCROLL_MIN, TrendModel::SCROLL_MAX);
    m_scrollBar->setSingleStep(1);
    // With a page step of 0 a press in the groove leaves the thumb where it is; OnScrollAction
    // drops page steps, so a thumb that moved would no longer match the graph.
    m_scrollBar->setPageStep(0);
    m_scrollBar->setValue(TrendModel::SCROLL_START);
    m_scrollBar->setTracking(true);
    connect(m_scrollBar, &QScrollBar::actionTriggered, this, &CDlgTrends::OnScrollAction);
    connect(m_scrollBar, &QScrollBar::sliderReleased, this,
            [this] { ApplyScroll(m_scrollBar->sliderPosition()); });
    connect(m_categoryCombo, &QComboBox::activated, this, &CDlgTrends::OnSelchangeCategory);
    connect(m_valueCombo, &QComboBox::activated, this, &CDlgTrends::OnSelchangeValue);
}

bool CDlgTrends::OnInitDialog()
{
    m_trend->SetBaseFont(font());
    m_scrollBar->raise();
    return true;
}

void CDlgTrends::UpdateTexts()
{
    m_popup->hide();
    const QSignalBlocker blockCategory(m_categoryCombo);
    const QSignalBlocker blockValue(m_valueCombo);
    m_categoryCombo->clear();
    m_valueCombo->clear();
    AddStreamChoices(m_categoryCombo);
    m_categoryCombo->addItem(QString::fromUtf8(GetLangText(TEXT_DISCARDED)), 6);
    // Adding the first item to an empty combo box selects it, so the choice is taken back to none.
    m_categoryCombo->setCurrentIndex(-1);
    SetComboDropHeight(m_categoryCombo, 7);
}

// Also run on showing and hiding the page, so the list follows the current channel settings. Each
// entry carries its value index as data, because skipped channels leave gaps: with only channels 0
// and 3 set, their entries are neighbours but carry FIRST_USER_CHANNEL and FIRST_USER_CHANNEL + 3.
void CDlgTrends::OnSelchangeCategory()
{
    {
        const QSignalBlocker block(m_valueCombo);
        m_valueCombo->clear();
        const auto& vars = ResultPageVariables(0);
        for (int row = RESULT_ROW_FIRST_VALUE; row < RESULT_TABLE_ROWS; ++row)
            m_valueCombo->addItem(vars[row] ? QText(vars[row]->GetGroupAndName()) : QString(),
                                  row - RESULT_ROW_FIRST_VALUE);
        for (int j = 0; j < 20; ++j) {
            const VarDescriptor& setting = Desc(VarFamily::UserArchivModReg[j]);
            if (setting.FormatValue() == "0000")
                continue;
            const VarDescriptor* var = FindVarByNumber(GetU16(VarFamily::UserArchivModReg[j]));
            if (var == nullptr)
                continue;
            m_valueCombo->addItem(QText(var->GetGroupAndName()),
                                  TrendModel::FIRST_USER_CHANNEL + j);
            m_channelUnits[j] = QText(var->GetUnitText());
        }
        m_valueCombo->setCurrentIndex(-1);
    }
    SetComboDropHeight(m_valueCombo, 9);
    TrendModel& model = m_trend->Model();
    model.SetCategory(
        m_categoryCombo->currentData().isValid() ? m_categoryCombo->currentData().toInt() : -1);
    model.SetValueIndex(-1);
    ResetGraph();
}

void CDlgTrends::OnSelchangeValue()
{
    TrendModel& model = m_trend->Model();
    const QVariant category = m_categoryCombo->currentData();
    const QVariant value = m_valueCombo->currentData();
    model.SetCategory(category.isValid() ? category.toInt() : -1);
    model.SetValueIndex(value.isValid() ? value.toInt() : -1);
    const int index = model.ValueIndex();
    // These four values share the unit chosen by UnitHs, which has a text only for 0 to 3; above 3
    // the label keeps its last text.
    const bool unitByUnitHs = index == 0 || index == 1 || index == 4 || index == 5;
    if (!unitByUnitHs || GetU16(Var::UnitHs) <= 3)
        m_unitLabel->setText(UnitText(index));
    ResetGraph();
}

QString CDlgTrends::UnitText(int valueIndex) const
{
    static const char* const UNIT_HS[] = {"MJ/m3", "kWh/m3", "kc/m3", "BTU/f3"};
    switch (valueIndex) {
    case 0:
    case 1:
    case 4:
    case 5: {
        const std::uint16_t unit = GetU16(Var::UnitHs);
        return unit <= 3 ? QString::fromLatin1(UNIT_HS[unit]) : QString();
    }
    case 2:
        return QStringLiteral("kg/m3");
    default:
        if (valueIndex >= TrendModel::FIRST_COMPONENT &&
            valueIndex < TrendModel::FIRST_USER_CHANNEL)
            return QStringLiteral("mol%");
        // The offset from FIRST_USER_CHANNEL is the j under which OnSelchangeCategory stored the
        // unit, so FIRST_USER_CHANNEL + 2 reads entry 2.
        if (valueIndex >= TrendModel::FIRST_USER_CHANNEL && valueIndex < TrendModel::VALUE_COUNT)
            return m_channelUnits[valueIndex - TrendModel::FIRST_USER_CHANNEL];
        return QString();
    }
}

void CDlgTrends::ResetGraph()
{
    m_trend->Model().ClearMarker();
    m_popup->hide();
    {
        const QSignalBlocker block(m_scrollBar);
        m_scrollBar->setValue(TrendModel::SCROLL_START);
    }
    m_trend->Model().SetScrollPos(TrendModel::SCROLL_START);
    m_trend->update();
}

void CDlgTrends::OnScrollAction(int action)
{
    // Single steps only; the thumb acts when released, page steps not at all.
    if (action != QAbstractSlider::SliderSingleStepAdd &&
        action != QAbstractSlider::SliderSingleStepSub)
        return;
    // The signal comes before the bar takes over its new value: value() would still give the old
    // step, sliderPosition() gives the new one. Dragging reports SliderMove and was turned away
    // above, so it acts through sliderReleased.
    ApplyScroll(m_scrollBar->sliderPosition());
}

// The marker is kept in pixels, and a new compression moves the curve away from under it, so
// marker and popup go with each scroll.
void CDlgTrends::ApplyScroll(int pos)
{
    m_trend->Model().ClearMarker();
    m_trend->Model().SetScrollPos(pos);
    m_popup->hide();
    m_trend->update();
}

void CDlgTrends::showEvent(QShowEvent* event)
{
    CTabDialog::showEvent(event);
    OnSelchangeCategory();
    // OnSelchangeCategory drops the value but leaves the unit label alone.
    m_unitLabel->clear();
}

void CDlgTrends::hideEvent(QHideEvent* event)
{
    CTabDialog::hideEvent(event);
    OnSelchangeCategory();
}

// The popup lets presses through to the page. The position is passed on in page coordinates, which
// OnPopupTap expects, not in those of the graph.
void CDlgTrends::mousePressEvent(QMouseEvent* event)
{
    m_trend->OnPopupTap(event->position().toPoint());
    CTabDialog::mousePressEvent(event);
}
