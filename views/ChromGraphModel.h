#pragma once

#include "results/CVarianChromDaten.h"
#include "results/PeakTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// What the chromatogram graph shows, without any drawing: the loaded samples (as the reader it
// derives from), the view in sample and signal space, its single-precision mapping to pixels, the
// axis labels, zoom by dragging with its undo stack, and the peak name under a tap. The widget
// only draws what this model computes and forwards the pointer. GUI thread only.
class ChromGraphModel : public CVarianChromDaten {
public:
    // The plot is the client area inset by these pixels.
    static constexpr int PLOT_LEFT = 20;
    static constexpr int PLOT_TOP = 4;
    static constexpr int PLOT_RIGHT = 4;
    static constexpr int PLOT_BOTTOM = 19;
    // A release within this distance (both ways) of the press neither zooms nor drags.
    static constexpr int CLICK_TOLERANCE = 10;
    static constexpr std::size_t UNDO_DEPTH = 232;
    // A zoom to a shorter time span is taken back at once.
    static constexpr double MIN_SPAN_SECONDS = 5.0;
    // Pixel rows are clamped to this range before they become integers, so a deep zoom on
    // extreme samples never converts an out-of-range float.
    static constexpr float ROW_LIMIT = 16384.0f;

    // A view in sample and signal space: time from sample x0 to x1, signal from min (bottom) to
    // max (top), in counts.
    struct View {
        std::int32_t x0 = 0;
        std::int32_t x1 = 0;
        std::int32_t min = 0;
        std::int32_t max = 0;
        bool operator==(const View&) const = default;
    };
    struct Rect {
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
        int Width() const { return right - left; }
        int Height() const { return bottom - top; }
    };
    struct Point {
        int x = 0;
        int y = 0;
        bool operator==(const Point&) const = default;
    };
    enum class Align { Left, Centre, Right };
    struct TimeLabel {
        int x = 0; // the label's anchor and the tick's column
        Align align = Align::Left;
        std::string text;
    };
    // What a release of the pointer did.
    struct Release {
        bool zoomed = false;
        // The new text of the peak-name label: the name of the peak under a tap when exactly one
        // curve is shown, else one blank.
        std::u16string peakLabel = u" ";
    };
    enum class UndoResult {
        Nothing, // the stack was empty
        Stepped, // an earlier view is shown, more remain
        Emptied, // the first view is shown again; a reload noted while zoomed is now due
    };

    // Loads the chromatogram (see CVarianChromDaten::Load) and resets the graph: the undo stack
    // is emptied; on success the view spans all samples in time and from the smallest to the
    // largest sample, and exactly the channels with samples are shown; on failure no channel is
    // shown and the view keeps its values.
    [[nodiscard]] bool Load(std::string_view devicePath) override;
    // Reads the run's peak file; the table is emptied first, also when the read fails.
    [[nodiscard]] bool LoadPeakFile(std::string_view devicePath)
    {
        return m_peaks.Load(devicePath);
    }
    const PeakTable& Peaks() const { return m_peaks; }

    // The size of the widget's client area.
    void SetClientSize(int width, int height);
    Rect Plot() const;
    // False while nothing can be drawn: no file loaded, or one whose counts are all 0.
    bool HasData() const;
    const View& CurrentView() const { return m_view; }
    std::size_t UndoCount() const { return m_undo.size(); }

    bool ChannelShown(int slot) const;
    void SetChannelShown(int slot, bool shown);
    int ShownCount() const;

    // The time at the plot's left and right edge in seconds.
    double TimeLeft() const;
    double TimeRight() const;
    // The five labels under the time axis, the last with the unit.
    std::array<TimeLabel, 5> TimeLabels() const;
    // The signal axis: the top label with the unit mV, the bottom one without.
    std::string TopLabel() const;
    std::string BottomLabel() const;
    // The pixel points of one curve: one sample per pixel column of the plot, columns without a
    // sample left out. Empty for a hidden channel or without data. Cost grows with the plot
    // width, not with the number of samples.
    void Curve(int slot, std::vector<Point>& points) const;

    // The pointer: press, move and release in client coordinates, clamped into the plot. Without
    // data a press starts nothing.
    void Press(int x, int y);
    void Move(int x, int y);
    Release ReleaseAt(int x, int y);
    bool Dragging() const { return m_dragging; }
    // The rubber band's corners while dragging.
    Point DragAnchor() const { return m_dragAnchor; }
    Point DragPoint() const { return m_dragPoint; }

    // One step back to the previous view.
    UndoResult UndoZoom();

private:
    // Pixel column px shows sample px * sx + ox; value v lies at row top + sy * (v - vTop).
    struct Mapping {
        float sx;
        float ox;
        float sy;
        std::int64_t vTop;
    };
    Mapping Map() const;
    Point Clamp(int x, int y) const;
    double SecondsAt(int x) const;
    std::u16string PeakLabelAt(int x) const;

    PeakTable m_peaks;
    std::array<bool, SLOTS> m_channelShown{};
    View m_view;
    std::deque<View> m_undo;
    int m_width = 0;
    int m_height = 0;
    bool m_dragging = false;
    Point m_dragAnchor;
    Point m_dragPoint;
};
