/*
 * Shows digital inputs and outputs in two tables of fixed length, each row with a text and a lamp.
 * The constructor only creates the controls; OnInitDialog has SetUpList create the cell items,
 * which must exist before Refresh can set a lamp. Refresh reads the input texts and all lamp
 * states from the variables on every tick, while the output names depend on the language alone and
 * are written by UpdateTexts.
 */
#include "ui/pages/CDlgDio.h"

#include "core/text/LangText.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "ui/frame/Artwork.h"
#include "ui/frame/ColorRef.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/ReportList.h"
#include "ui/frame/TextIfChanged.h"
#include "ui/frame/UiStartup.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>

#include <array>
#include <cstdio>

namespace {

constexpr COLORREF LIST_BACKGROUND = 0xE3E0BB;
constexpr int LAMP_COLUMN_WIDTH = 40;
constexpr int LAMP_SIZE = 16;
constexpr std::uint32_t TEXT_INPUT_CAPTION = 875;
constexpr std::uint32_t TEXT_OUTPUT_CAPTION = 876;
// The outputs' functions, by output.
constexpr std::array<std::uint32_t, CDlgDio::OUTPUTS> OUTPUT_TEXTS{
    1008, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019, 1009, 1010, 1011};

// The item in column 1 must already exist. The result of setting the picture is dropped on
// purpose.
void SetLamp(QTableWidget* list, int row, std::string_view lamp)
{
    (void)SetCellPicture(list->item(row, 1), lamp, QSize(LAMP_SIZE, LAMP_SIZE));
}

} // namespace

CDlgDio::CDlgDio(QWidget* parent)
    : CTabDialog(TEMPLATE_ID, "CDlgDio", parent)
{
    DialogTemplate t(this);
    m_inputs = t.Add<QTableWidget>(1172, 0, 12, 204, 120, INPUTS, 2);
    m_outputs = t.Add<QTableWidget>(1173, 210, 12, 204, 120, OUTPUTS, 2);
    m_inputCaption = t.Add<QLabel>(1175, 16, 0, 189, 12);
    m_outputCaption = t.Add<QLabel>(1174, 226, 0, 189, 12);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CDlgDio::OnTimer);
}

// Relies on the row count given in the constructor. Changes the list's height at the end, so it
// measures the size the template gave it.
void CDlgDio::SetUpList(QTableWidget* list)
{
    SetUpReportList(list, 0);
    list->horizontalHeader()->hide();
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setIconSize(QSize(LAMP_SIZE, LAMP_SIZE));
    QPalette pal = list->palette();
    pal.setColor(QPalette::Base, ColorFromRef(LIST_BACKGROUND));
    list->setPalette(pal);
    for (int row = 0; row < list->rowCount(); ++row) {
        list->setItem(row, 0, new QTableWidgetItem());
        auto* lamp = new QTableWidgetItem();
        lamp->setTextAlignment(Qt::AlignCenter);
        list->setItem(row, 1, lamp);
    }
    // The client area less a scroll bar's width: the text, then 40 pixels for the lamp.
    const int client = list->width() - 2 * list->frameWidth();
    // The room for the vertical scroll bar is reserved from the start, so the bar does not push
    // the lamp column out of view; the horizontal bar is switched off.
    const int w = client - SCROLL_BAR_EXTENT;
    list->setColumnWidth(0, w - LAMP_COLUMN_WIDTH);
    list->setColumnWidth(1, LAMP_COLUMN_WIDTH);
    // Only whole rows: the height is cut to a multiple of the row height.
    const int clientHeight = list->height() - 2 * list->frameWidth();
    // The division drops a partial row. With rows of 20 pixels, a client height of 190 would give
    // 9 rows and 180 pixels; the frame is added back because resize takes the outer height.
    const int perPage = clientHeight / LIST_ROW_HEIGHT;
    list->resize(list->width(), perPage * LIST_ROW_HEIGHT + 2 * list->frameWidth());
}

bool CDlgDio::OnInitDialog()
{
    SetUpList(m_inputs);
    SetUpList(m_outputs);
    // Called directly, not through OnTimer, which would skip it while the page is still hidden.
    Refresh();
    m_timer->start(TIMER_MS);
    return true;
}

void CDlgDio::UpdateTexts()
{
    SetDlgItemTextIfChanged(m_inputCaption, QString::fromUtf8(GetLangText(TEXT_INPUT_CAPTION)));
    SetDlgItemTextIfChanged(m_outputCaption, QString::fromUtf8(GetLangText(TEXT_OUTPUT_CAPTION)));
    for (int j = 0; j < OUTPUTS; ++j)
        SetListItemTextIfChanged(m_outputs, j, 0, QString::fromUtf8(GetLangText(OUTPUT_TEXTS[j])));
}

void CDlgDio::OnTimer()
{
    // The timer keeps running behind other pages; its ticks then cost only this test.
    if (isVisible())
        Refresh();
}

// The mode is tested first, so a switched-off input stays grey whatever its level. The polarity is
// the level that warns: with mode 1 and polarity 0, input 0 gives red and input 1 green.
std::string_view CDlgDio::InputLamp(int mode, int input, int polarity)
{
    if (mode == 0)
        return "lamp grey";
    return input == polarity ? "lamp red" : "lamp green";
}

void CDlgDio::Refresh()
{
    for (int n = 0; n < INPUTS; ++n) {
        char prefix[16];
        // Inputs are counted from 1 on the screen. The number is padded to two places, as in "DI
        // 1: " and "DI 12: ", so the prefix takes 7 characters and the terminator.
        std::snprintf(prefix, sizeof prefix, "DI %2d: ", n + 1);
        SetListItemTextIfChanged(m_inputs, n, 0,
                                 QString::fromUtf8(prefix) +
                                     QString::fromStdString(GetText(VarFamily::DiWarnText[n])));
        SetLamp(m_inputs, n,
                InputLamp(GetU16(VarFamily::DiMode[n]), GetU16(VarFamily::DigitalInput[n]),
                          GetU16(VarFamily::DiWarnPolarity[n])));
    }
    // One word holds all outputs, bit j for row j, and is read once so that the lamps of a refresh
    // belong together. A value of 5 lights rows 0 and 2.
    const unsigned outputs = GetU16(Var::DigitalOutputs);
    for (int j = 0; j < OUTPUTS; ++j)
        SetLamp(m_outputs, j, (outputs >> j & 1U) != 0 ? "lamp green" : "lamp grey");
}
