#pragma once

#include <array>
#include <cstdint>

// The state the main page's schematic is drawn from, and the rules that read it, in page pixels.
// Columns 0..5 stand for streams 1..4, the reference gas and the calibration gas. No Qt: the rules
// are tested as tables, also in the builds without Qt.
struct MainPageState {
    // A value no variable takes: the first comparison after construction always finds a change.
    static constexpr std::uint16_t UNREAD = 333;

    std::array<std::uint16_t, 6> streamStatus{UNREAD, UNREAD, UNREAD, UNREAD, UNREAD, UNREAD};
    std::uint16_t selectedValve = UNREAD;
    std::uint16_t fixedValve = UNREAD;
    std::uint16_t samplingChannel = UNREAD;
    std::uint16_t msMode = UNREAD;
    // Per stream 1..4 the pair (skip count, measurement count): 2i and 2i + 1 for column i.
    std::array<std::uint16_t, 8> msList{};
    std::array<std::uint16_t, 6> measGasError{UNREAD, UNREAD, UNREAD, UNREAD, UNREAD, UNREAD};

    bool operator==(const MainPageState&) const = default;
    // The current values, read through the variable store's accessors (any thread writes them).
    static MainPageState Read();
};

class MainPageModel {
public:
    static constexpr int COLUMNS = 6;
    // At the latest every REPAINT_TICKS ticks the page is repainted even when nothing changed.
    static constexpr int REPAINT_TICKS = 11;

    enum class Fill { Blue, Green, Black, Grey, Red, LightYellow };
    enum class TapTarget { None, StatusPage, DataPage, GraphPage };
    struct Tap {
        TapTarget target = TapTarget::None;
        int column = -1;
    };
    // A rectangle, right and bottom exclusive.
    struct Box {
        int left, top, right, bottom;
        bool Contains(int x, int y) const
        {
            return x >= left && x < right && y >= top && y < bottom;
        }
    };

    const MainPageState& State() const { return m_state; }
    // Takes the state; true when any value differs from the one held.
    bool Update(const MainPageState& state);
    // One timer tick with the current state: true when the page must be repainted (a change, or
    // the REPAINT_TICKS-th tick since the last repaint).
    bool Tick(const MainPageState& state);

    // Whether the column's buttons are inactive (grey, taps ignored).
    bool IsStreamDisabled(int column) const;
    Fill ValveFill(int column) const;
    Fill ButtonFill(int column) const;
    // The pipe below the valve starts red: the source's sample-gas pressure is in error.
    bool PipeFault(int column) const;
    // Where the cycle label and the multi-stream label go: a column, or -1 for the left edge of
    // the instrument-state label.
    int CycleLabelColumn() const;
    int MultiStreamLabelColumn() const;

    // Geometry of the schematic.
    static int ColumnLeft(int column) { return 170 + 82 * column; }
    static int ValveX(int column) { return 190 + 82 * column; }
    static Box UpperButtonRegion(int column);
    static Box LowerButtonRegion(int column);
    static constexpr Box ANALYSER_REGION{10, 10, 150, 90};

    // A right-to-left movement over at least a third of the page (integer division).
    static bool IsSwipe(int pressX, int releaseX, int clientRight);
    // What a release at (x, y) opens; disabled streams open nothing.
    Tap HitTest(int x, int y) const;

private:
    MainPageState m_state;
    int m_ticks = 0;
};
