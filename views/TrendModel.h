#pragma once

#include "results/ArchiveRecords.h"

#include <array>
#include <cstdint>
#include <string>

struct VarDescriptor;

// The logic of the trend graph, without drawing: which archived value of the newest 100 analyses
// of a stream is shown, its rounding, the band of lower limit, middle and upper limit, the pixel
// rows of the points, and what a tap on a point shows. The widget (CTrendOld) only draws what
// this model computed. GUI thread; every archive access holds CArchiveLock.
class TrendModel {
public:
    static constexpr int MAX_POINTS = 100;
    static constexpr int POPUP_WIDTH = 180;
    static constexpr int POPUP_HEIGHT = 47;
    static constexpr int SCROLL_MIN = 1;
    static constexpr int SCROLL_MAX = 56;
    static constexpr int SCROLL_START = 36;
    // Value indexes: 0..8 results, 9..28 components, 29..48 user archive channels.
    static constexpr int FIRST_COMPONENT = 9;
    static constexpr int FIRST_USER_CHANNEL = 29;
    static constexpr int VALUE_COUNT = 49;

    struct Rect {
        int left = -1;
        int top = -1;
        int right = -1;
        int bottom = -1;
        int Width() const { return right - left; }
        int Height() const { return bottom - top; }
        bool operator==(const Rect&) const = default;
    };
    // The result of a tap on the plot.
    struct Tap {
        bool inPlot = false; // the tap lay inside the plot rectangle
        bool shown = false;  // a point was hit and its popup is shown
        int point = 0;       // 1 = newest
        int markerX = -1;    // client coordinates of the cross
        int markerY = -1;
        Rect popup;       // place of the popup on the page
        std::string text; // the popup's text (UTF-8)
    };

    // Category 0..6 (the analysis archive of stream category + 1), -1 for none.
    void SetCategory(int category);
    // Value index 0..48, -1 for none.
    void SetValueIndex(int index);
    // Vertical compression 1..56 (clamped).
    void SetScrollPos(int pos);
    int Category() const { return m_category; }
    int ValueIndex() const { return m_valueIndex; }
    int ScrollPos() const { return m_scrollPos; }

    // The plot inside a graph of this client size: 20 px left, 4 top, 4 right, 21 bottom.
    static Rect PlotRect(int clientWidth, int clientHeight);
    // Brings the points up to date for this plot. The archive's values are read again only when
    // the choice, the archive's count or its newest time changed since the last read, so repaints
    // are cheap and a new analysis still shows at the next one.
    void Load(const Rect& plot);
    // Forgets the cached points, so the next Load reads the archive.
    void Invalidate() { m_cacheValid = false; }

    bool HasData() const { return m_hasData; }
    bool Suitable() const { return m_suitable; }
    bool Flat() const { return m_flat; }
    bool IsUserChannel() const { return m_isUserChannel; }
    int PointCount() const { return m_pointCount; }
    int Decimals() const { return m_decimals; }
    double Value(int i) const { return m_values[i]; }
    int PointY(int i) const { return m_pointY[i]; }
    double MinValue() const { return m_minValue; }
    double MidValue() const { return m_midValue; }
    double MaxValue() const { return m_maxValue; }
    int YMinPx() const { return m_yMinPx; }
    int YMidPx() const { return m_yMidPx; }
    int YMaxPx() const { return m_yMaxPx; }
    const Rect& Plot() const { return m_plot; }
    // Pixels between the plot's edge and the band: 5 * trunc(1 + scrollPos * 0.25).
    static int Margin(int scrollPos);
    // Horizontal distance of the points: the plot width / 100.
    int Step() const { return m_plot.Width() / MAX_POINTS; }
    // Whether the value labels are drawn (scroll positions below 56).
    bool LabelsShown() const { return m_scrollPos < SCROLL_MAX; }
    // The label of a band value: "%.6f" cut to the decimals, or the channel variable's format.
    std::string LabelText(double value) const;

    // The value of index in a record; Ho, Wo, Hu and Wu divided by factorHs unless it is 0. A
    // user channel whose stored variable number is not currentNumber reads 0; a value that is
    // not finite reads 0.
    static double RecordValue(const ArchiveRecord& record, int index, float factorHs,
                              std::uint16_t currentNumber);
    // Decimals of index: 4 for DV, 6 for Zn, else 3.
    static int DecimalsOf(int index);
    // floor(v * 10^decimals + 0.5) / 10^decimals.
    static double Round(double value, int decimals);

    // A tap at client point (x, y): the point under it, the marker and the popup, whose value
    // and time come from the one record read for it. Outside the plot nothing changes.
    Tap TapAt(int x, int y);
    // A tap on the page at (x, y): true when it lay on the popup, which is then closed.
    bool PopupTap(int x, int y);
    // Closes the popup and removes the marker.
    void ClearMarker();
    int MarkerX() const { return m_markerX; }
    int MarkerY() const { return m_markerY; }
    const Rect& PopupRect() const { return m_popupRect; }

private:
    struct CacheKey {
        int category = -1;
        int valueIndex = -1;
        std::uint32_t count = 0;
        std::int64_t newestTime = -1;
        float factorHs = 0;
        std::uint16_t channelNumber = 0;
        bool operator==(const CacheKey&) const = default;
    };

    void ReadPoints(const CacheKey& key);
    [[nodiscard]] bool CheckValueType(const ArchiveRecord& newest);
    void ComputeRows();
    std::uint16_t CurrentChannelNumber() const;
    std::string PopupText(int point, const ArchiveRecord& record) const;

    int m_category = -1;
    int m_valueIndex = -1;
    int m_scrollPos = SCROLL_START;
    bool m_hasData = false;
    bool m_suitable = true;
    bool m_flat = false;
    bool m_isUserChannel = false;
    int m_pointCount = 0;
    int m_decimals = 3;
    std::array<double, MAX_POINTS> m_values{};
    std::array<int, MAX_POINTS> m_pointY{};
    double m_minValue = 0;
    double m_midValue = 0;
    double m_maxValue = 0;
    int m_yMinPx = 0;
    int m_yMidPx = 0;
    int m_yMaxPx = 0;
    Rect m_plot;
    const VarDescriptor* m_channelVar = nullptr;
    int m_markerX = -1;
    int m_markerY = -1;
    Rect m_popupRect;
    bool m_cacheValid = false;
    CacheKey m_cacheKey;
};
