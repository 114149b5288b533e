/*
 * Decides how the main page's schematic looks and what a touch on it opens. Read gathers the
 * variables into a state, Update or Tick stores it and reports whether a repaint is due, and the
 * fill, fault, label and hit-test functions answer from the stored state. Drawing and touch
 * handling therefore agree until the next state is stored.
 */
#include "ui/pages/MainPageModel.h"

#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

namespace {

constexpr int NO_FIXED_VALVE = 6;
constexpr int REFERENCE_COLUMN = 4;
constexpr int CALIBRATION_COLUMN = 5;

bool IsColumn(int column)
{
    return column >= 0 && column < MainPageModel::COLUMNS;
}

} // namespace

MainPageState MainPageState::Read()
{
    MainPageState s;
    const VarU16Id status[6] = {Var::StreamStatus_S1, Var::StreamStatus_S2,  Var::StreamStatus_S3,
                                Var::StreamStatus_S4, Var::StreamStatus_Ref, Var::StreamStatus_Cal};
    for (int i = 0; i < 6; ++i) {
        s.streamStatus[i] = GetU16(status[i]);
        s.measGasError[i] = GetU16(VarFamily::MeasGasError[i]);
    }
    s.selectedValve = GetU16(Var::SelectedValve);
    s.fixedValve = GetU16(Var::FixedValve);
    s.samplingChannel = GetU16(Var::SamplingChannel);
    s.msMode = GetU16(Var::MSMode);
    for (int k = 0; k < 8; ++k)
        s.msList[k] = GetU16(VarFamily::MSList[k]);
    return s;
}

bool MainPageModel::Update(const MainPageState& state)
{
    const bool changed = !(state == m_state);
    m_state = state;
    return changed;
}

bool MainPageModel::Tick(const MainPageState& state)
{
    ++m_ticks;
    // Update comes first so that the state is stored on each tick, even when the count alone would
    // force the repaint. Without changes ten ticks return false and the eleventh returns true.
    if (!Update(state) && m_ticks < REPAINT_TICKS)
        return false;
    m_ticks = 0;
    return true;
}

bool MainPageModel::IsStreamDisabled(int column) const
{
    if (!IsColumn(column))
        return true;
    if (column == REFERENCE_COLUMN || column == CALIBRATION_COLUMN)
        return false;
    // Column 1 looks at msList[2] and msList[3] and is disabled only when both are 0. Columns 4
    // and 5 must have returned before this, as their index would run past the eight values.
    if (m_state.msMode == 1)
        return m_state.msList[2 * column] == 0 && m_state.msList[2 * column + 1] == 0;
    return column != 0;
}

MainPageModel::Fill MainPageModel::ValveFill(int column) const
{
    // The fixed valve wins over the selected one: with both at 2, column 2 is black.
    if (column == m_state.fixedValve && m_state.fixedValve != NO_FIXED_VALVE)
        return Fill::Black;
    return column == m_state.selectedValve ? Fill::Green : Fill::Blue;
}

MainPageModel::Fill MainPageModel::ButtonFill(int column) const
{
    // Also guards the array access below, since a column outside 0 to 5 counts as disabled.
    if (IsStreamDisabled(column))
        return Fill::Grey;
    switch (m_state.streamStatus[column]) {
    case 1:
        return Fill::Red;
    case 2:
        return Fill::LightYellow;
    default:
        return Fill::Green;
    }
}

bool MainPageModel::PipeFault(int column) const
{
    return IsColumn(column) && m_state.measGasError[column] == 1;
}

int MainPageModel::CycleLabelColumn() const
{
    return m_state.samplingChannel < COLUMNS ? m_state.samplingChannel : -1;
}

int MainPageModel::MultiStreamLabelColumn() const
{
    // Channels 4 and 5 give a column for the cycle label but -1 here, as does the initial UNREAD.
    return m_state.samplingChannel < REFERENCE_COLUMN ? m_state.samplingChannel : -1;
}

MainPageModel::Box MainPageModel::UpperButtonRegion(int column)
{
    return {ColumnLeft(column), 89, ColumnLeft(column) + 50, 114};
}

MainPageModel::Box MainPageModel::LowerButtonRegion(int column)
{
    return {ColumnLeft(column), 119, ColumnLeft(column) + 50, 144};
}

bool MainPageModel::IsSwipe(int pressX, int releaseX, int clientRight)
{
    // With clientRight 800 the threshold is 266: a press at 500 needs a release at 234 or further
    // left.
    return pressX - releaseX >= clientRight / 3;
}

MainPageModel::Tap MainPageModel::HitTest(int x, int y) const
{
    if (ANALYSER_REGION.Contains(x, y))
        return {TapTarget::StatusPage, -1};
    for (int i = 0; i < COLUMNS; ++i) {
        // The boxes never overlap, so the first match is the only one. Touches between columns or
        // at y 114 to 118 hit nothing.
        const bool upper = UpperButtonRegion(i).Contains(x, y);
        if (upper || LowerButtonRegion(i).Contains(x, y)) {
            if (IsStreamDisabled(i))
                return {};
            return {upper ? TapTarget::DataPage : TapTarget::GraphPage, i};
        }
    }
    return {};
}
