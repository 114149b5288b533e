#include "ui/pages/MainPageModel.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <gtest/gtest.h>

namespace {

using Fill = MainPageModel::Fill;
using Target = MainPageModel::TapTarget;

// Every stream without a result yet, nothing selected or fixed, multi-stream mode off.
MainPageState Quiet()
{
    MainPageState s;
    s.streamStatus = {0, 0, 0, 0, 0, 0};
    s.selectedValve = 6;
    s.fixedValve = 6;
    s.samplingChannel = 6;
    s.msMode = 0;
    s.measGasError = {0, 0, 0, 0, 0, 0};
    return s;
}

MainPageModel ModelOf(const MainPageState& s)
{
    MainPageModel m;
    (void)m.Update(s);
    return m;
}

} // namespace

TEST(MainPageModel, ButtonsFollowTheMultiStreamListAndTheStreamState)
{
    struct Case {
        const char* what;
        std::uint16_t msMode;
        std::array<std::uint16_t, 8> msList;
        std::array<std::uint16_t, 6> status;
        std::array<Fill, 6> fills;
    };
    const Fill G = Fill::Green, R = Fill::Red, Y = Fill::LightYellow, X = Fill::Grey;
    const Case cases[] = {
        {"mode off: only stream 1, reference and calibration",
         0,
         {1, 1, 1, 1, 1, 1, 1, 1},
         {0, 0, 0, 0, 0, 0},
         {G, X, X, X, G, G}},
        {"mode on: stream 3 skips and measures nothing",
         1,
         {0, 1, 1, 0, 0, 0, 1, 1},
         {0, 0, 0, 0, 0, 0},
         {G, G, X, G, G, G}},
        {"mode on: an empty pair also greys stream 1",
         1,
         {0, 0, 0, 1, 0, 1, 0, 1},
         {0, 0, 0, 0, 0, 0},
         {X, G, G, G, G, G}},
        {"states: fault, unworked, other values green",
         1,
         {1, 1, 1, 1, 1, 1, 1, 1},
         {1, 2, 7, 0, 1, 2},
         {R, Y, G, G, R, Y}},
        {"a grey stream stays grey whatever its state",
         0,
         {},
         {1, 1, 2, 1, 0, 0},
         {R, X, X, X, G, G}},
        {"mode neither 0 nor 1 counts as off",
         2,
         {1, 1, 1, 1, 1, 1, 1, 1},
         {0, 0, 0, 0, 0, 0},
         {G, X, X, X, G, G}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MainPageState s = Quiet();
        s.msMode = c.msMode;
        s.msList = c.msList;
        s.streamStatus = c.status;
        const MainPageModel m = ModelOf(s);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(m.ButtonFill(i), c.fills[i]) << "column " << i;
            EXPECT_EQ(m.IsStreamDisabled(i), c.fills[i] == X) << "column " << i;
        }
    }
    const MainPageModel m = ModelOf(Quiet());
    EXPECT_TRUE(m.IsStreamDisabled(-1));
    EXPECT_TRUE(m.IsStreamDisabled(6));
}

TEST(MainPageModel, ValvesShowTheFixedOverTheSelectedValve)
{
    struct Case {
        std::uint16_t selected, fixed;
        std::array<Fill, 6> fills;
    };
    const Fill B = Fill::Blue, G = Fill::Green, K = Fill::Black;
    const Case cases[] = {
        {2, 2, {B, B, K, B, B, B}}, {2, 6, {B, B, G, B, B, B}}, {0, 5, {G, B, B, B, B, K}},
        {6, 6, {B, B, B, B, B, B}}, {6, 3, {B, B, B, K, B, B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "selected " << c.selected << " fixed " << c.fixed);
        MainPageState s = Quiet();
        s.selectedValve = c.selected;
        s.fixedValve = c.fixed;
        const MainPageModel m = ModelOf(s);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(m.ValveFill(i), c.fills[i]) << "column " << i;
    }
}

TEST(MainPageModel, RepaintsOnEveryChangeAndAtTheLatestEveryEleventhTick)
{
    MainPageModel m;
    // The first look always finds a change: the snapshot starts at a value no variable takes.
    EXPECT_TRUE(m.Tick(Quiet()));
    MainPageState s = Quiet();
    int repaints = 0;
    for (int tick = 1; tick <= 33; ++tick) {
        const bool repaint = m.Tick(s);
        EXPECT_EQ(repaint, tick % 11 == 0) << "tick " << tick;
        repaints += repaint;
    }
    EXPECT_EQ(repaints, 3);
    // A change repaints at once and starts the count again; so does a change of the list.
    for (int tick = 1; tick <= 5; ++tick)
        EXPECT_FALSE(m.Tick(s));
    s.measGasError[3] = 1;
    EXPECT_TRUE(m.Tick(s));
    s.msList[7] = 4;
    EXPECT_TRUE(m.Tick(s));
    for (int tick = 1; tick <= 10; ++tick)
        EXPECT_FALSE(m.Tick(s)) << "tick " << tick;
    EXPECT_TRUE(m.Tick(s));
}

TEST(MainPageModel, TapsHitTheRegionsOnePixelAboveTheButtons)
{
    MainPageState s = Quiet();
    s.msMode = 1;
    s.msList = {1, 0, 1, 0, 0, 0, 0, 1}; // stream 3 inactive
    const MainPageModel m = ModelOf(s);
    struct Case {
        int x, y;
        Target target;
        int column;
    };
    const Case cases[] = {
        {170, 89, Target::DataPage, 0},        {219, 113, Target::DataPage, 0},
        {170, 88, Target::None, -1},           {220, 100, Target::None, -1},
        {219, 114, Target::None, -1},          {195, 119, Target::GraphPage, 0},
        {195, 143, Target::GraphPage, 0},      {195, 144, Target::None, -1},
        {170 + 82, 100, Target::DataPage, 1},  {170 + 164, 100, Target::None, -1},
        {170 + 164, 130, Target::None, -1},    {170 + 246, 130, Target::GraphPage, 3},
        {170 + 328, 100, Target::DataPage, 4}, {170 + 410 + 49, 143, Target::GraphPage, 5},
        {10, 10, Target::StatusPage, -1},      {149, 89, Target::StatusPage, -1},
        {150, 50, Target::None, -1},           {80, 90, Target::None, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        const MainPageModel::Tap tap = m.HitTest(c.x, c.y);
        EXPECT_EQ(tap.target, c.target);
        EXPECT_EQ(tap.column, c.column);
    }
}

TEST(MainPageModel, SnapshotReadsEachVariableIntoItsColumn)
{
    ResetAllVarsToDefault();
    const VarU16Id status[6] = {Var::StreamStatus_S1, Var::StreamStatus_S2,  Var::StreamStatus_S3,
                                Var::StreamStatus_S4, Var::StreamStatus_Ref, Var::StreamStatus_Cal};
    for (int i = 0; i < 6; ++i) {
        SetU16(status[i], static_cast<std::uint16_t>(10 + i));
        SetU16(VarFamily::MeasGasError[i], static_cast<std::uint16_t>(20 + i));
    }
    for (int k = 0; k < 8; ++k)
        SetU16(VarFamily::MSList[k], static_cast<std::uint16_t>(30 + k));
    SetU16(Var::SelectedValve, 3);
    SetU16(Var::FixedValve, 4);
    SetU16(Var::SamplingChannel, 5);
    SetU16(Var::MSMode, 1);
    const MainPageState s = MainPageState::Read();
    ResetAllVarsToDefault();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s.streamStatus[i], 10 + i);
        EXPECT_EQ(s.measGasError[i], 20 + i);
    }
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(s.msList[k], 30 + k);
    EXPECT_EQ(s.selectedValve, 3);
    EXPECT_EQ(s.fixedValve, 4);
    EXPECT_EQ(s.samplingChannel, 5);
    EXPECT_EQ(s.msMode, 1);
}
