#include "views/ChromGraphModel.h"

#include "core/text/LangText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

constexpr std::uint32_t TEXT_SECONDS = 1053;

// A mapped sample or signal value as a count; values beyond the 32-bit range (single precision
// rounds the largest counts up) are clamped instead of converted out of range.
std::int32_t ToCount(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

std::string Format(const char* format, double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

} // namespace

bool ChromGraphModel::Load(std::string_view devicePath)
{
    m_undo.clear();
    m_dragging = false;
    bool ok = CVarianChromDaten::Load(devicePath);
    m_channelShown = {};
    if (!ok)
        return false;
    m_view.x0 = 0;
    m_view.x1 = *std::max_element(m_pointCount.begin(), m_pointCount.end());
    bool first = true;
    for (int s = 0; s < SLOTS; ++s) {
        m_channelShown[static_cast<std::size_t>(s)] = PointCount(s) > 0;
        for (std::int32_t v : Samples(s)) {
            if (first) {
                m_view.min = m_view.max = v;
                first = false;
            }
            m_view.min = std::min(m_view.min, v);
            m_view.max = std::max(m_view.max, v);
        }
    }
    return true;
}

void ChromGraphModel::SetClientSize(int width, int height)
{
    m_width = width;
    m_height = height;
}

ChromGraphModel::Rect ChromGraphModel::Plot() const
{
    return {PLOT_LEFT, PLOT_TOP, m_width - PLOT_RIGHT, m_height - PLOT_BOTTOM};
}

bool ChromGraphModel::HasData() const
{
    return Loaded() && m_view.x1 > 0;
}

bool ChromGraphModel::ChannelShown(int slot) const
{
    return slot >= 0 && slot < SLOTS && m_channelShown[static_cast<std::size_t>(slot)];
}

void ChromGraphModel::SetChannelShown(int slot, bool shown)
{
    // The fourth slot never holds samples and is never shown.
    if (slot >= 0 && slot < CHANNELS)
        m_channelShown[static_cast<std::size_t>(slot)] = shown;
}

int ChromGraphModel::ShownCount() const
{
    return static_cast<int>(std::count(m_channelShown.begin(), m_channelShown.end(), true));
}

ChromGraphModel::Mapping ChromGraphModel::Map() const
{
    Rect p = Plot();
    float w = static_cast<float>(std::max(p.Width(), 1));
    float h = static_cast<float>(std::max(p.Height(), 1));
    Mapping m{};
    // Differences in 64 bits: extreme samples from the file overflow 32.
    m.sx = static_cast<float>(static_cast<std::int64_t>(m_view.x1) - m_view.x0) / w;
    m.ox = static_cast<float>(m_view.x1) - m.sx * static_cast<float>(p.right);
    // A view without signal range is drawn as if its top were one count higher.
    std::int64_t top = m_view.max;
    if (m_view.min >= m_view.max)
        top = static_cast<std::int64_t>(m_view.min) + 1;
    m.sy = h / static_cast<float>(m_view.min - top);
    m.vTop = top;
    return m;
}

double ChromGraphModel::TimeLeft() const
{
    // Taken from the view itself: the same value as the mapped left edge without the
    // single-precision residue that would print as "-0.00".
    return m_view.x0 / SAMPLES_PER_SECOND;
}

double ChromGraphModel::TimeRight() const
{
    return m_view.x1 / SAMPLES_PER_SECOND;
}

std::array<ChromGraphModel::TimeLabel, 5> ChromGraphModel::TimeLabels() const
{
    Rect p = Plot();
    double left = TimeLeft();
    double span = TimeRight() - left;
    int decimals = span >= 1.0 ? 1 : span >= 0.1 ? 2 : 3;
    int tick = static_cast<int>(p.Width() / 4.0);
    std::array<TimeLabel, 5> labels;
    for (int k = 0; k < 5; ++k) {
        auto& l = labels[static_cast<std::size_t>(k)];
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, left + span / 4 * k);
        l.text = buf;
        if (k == 4)
            l.text += std::string(" ") + GetLangText(TEXT_SECONDS);
        l.x = p.left + k * tick;
        l.align = k == 0 ? Align::Left : k == 4 ? Align::Right : Align::Centre;
    }
    return labels;
}

std::string ChromGraphModel::TopLabel() const
{
    return Format("%.0f mV", m_view.max / COUNTS_PER_MV);
}

std::string ChromGraphModel::BottomLabel() const
{
    return Format("%.0f", m_view.min / COUNTS_PER_MV);
}

void ChromGraphModel::Curve(int slot, std::vector<Point>& points) const
{
    points.clear();
    if (!HasData() || !ChannelShown(slot))
        return;
    auto samples = Samples(slot);
    Rect p = Plot();
    Mapping m = Map();
    auto count = static_cast<float>(samples.size());
    for (int px = p.left; px < p.right; ++px) {
        float i = static_cast<float>(px) * m.sx + m.ox;
        // Truncated toward zero, so anything above -1 is sample 0.
        if (!(i > -1.0f && i < count))
            continue;
        auto index = static_cast<std::size_t>(std::max(i, 0.0f));
        if (index >= samples.size())
            continue;
        // Rows are taken from the distance to the top, not as v * sy + (top - sy * vTop): with
        // large counts and a narrow view the two products would cancel in single precision.
        float y = static_cast<float>(p.top) +
                  m.sy * static_cast<float>(static_cast<std::int64_t>(samples[index]) - m.vTop);
        y = std::clamp(y, -ROW_LIMIT, ROW_LIMIT);
        points.push_back({px, static_cast<int>(y)});
    }
}

ChromGraphModel::Point ChromGraphModel::Clamp(int x, int y) const
{
    Rect p = Plot();
    return {std::clamp(x, p.left, std::max(p.left, p.right)),
            std::clamp(y, p.top, std::max(p.top, p.bottom))};
}

void ChromGraphModel::Press(int x, int y)
{
    if (!HasData())
        return;
    m_dragging = true;
    m_dragAnchor = m_dragPoint = Clamp(x, y);
}

void ChromGraphModel::Move(int x, int y)
{
    if (m_dragging)
        m_dragPoint = Clamp(x, y);
}

double ChromGraphModel::SecondsAt(int x) const
{
    // The same scale as the curves: the plot width spans the view.
    Rect p = Plot();
    return TimeLeft() + (x - p.left) * (TimeRight() - TimeLeft()) / std::max(p.Width(), 1);
}

std::u16string ChromGraphModel::PeakLabelAt(int x) const
{
    if (ShownCount() != 1)
        return u" ";
    int slot = static_cast<int>(std::find(m_channelShown.begin(), m_channelShown.end(), true) -
                                m_channelShown.begin());
    std::u16string name(m_peaks.NameAt(slot, SecondsAt(x)));
    return name.empty() ? u" " : name;
}

ChromGraphModel::Release ChromGraphModel::ReleaseAt(int x, int y)
{
    Release r;
    if (!m_dragging)
        return r;
    m_dragging = false;
    m_dragPoint = Clamp(x, y);
    int dx = std::abs(m_dragPoint.x - m_dragAnchor.x);
    int dy = std::abs(m_dragPoint.y - m_dragAnchor.y);
    // A tap looks the peak up in the view it was made in.
    if (dx <= CLICK_TOLERANCE)
        r.peakLabel = PeakLabelAt(m_dragPoint.x);
    if (dx <= CLICK_TOLERANCE && dy <= CLICK_TOLERANCE)
        return r;

    Rect p = Plot();
    Mapping m = Map();
    float sv = static_cast<float>(static_cast<std::int64_t>(m_view.min) - m_view.max) /
               static_cast<float>(std::max(p.Height(), 1));
    auto sample = [&](int px) { return ToCount(static_cast<float>(px) * m.sx + m.ox); };
    // As for the rows: the distance from the top edge, added to the top value in double.
    auto value = [&](int py) {
        return ToCount(static_cast<double>(m_view.max) + static_cast<float>(py - p.top) * sv);
    };
    View next;
    next.x0 = sample(std::min(m_dragAnchor.x, m_dragPoint.x));
    next.x1 = sample(std::max(m_dragAnchor.x, m_dragPoint.x));
    next.min = value(std::max(m_dragAnchor.y, m_dragPoint.y));
    next.max = value(std::min(m_dragAnchor.y, m_dragPoint.y));
    // A view shorter than the minimum span would be taken back before it is drawn, leaving the
    // stack as it was: it is never entered.
    if ((static_cast<std::int64_t>(next.x1) - next.x0) / SAMPLES_PER_SECOND < MIN_SPAN_SECONDS)
        return r;
    if (m_undo.size() >= UNDO_DEPTH)
        m_undo.pop_front();
    m_undo.push_back(m_view);
    m_view = next;
    r.zoomed = true;
    return r;
}

ChromGraphModel::UndoResult ChromGraphModel::UndoZoom()
{
    if (m_undo.empty())
        return UndoResult::Nothing;
    m_view = m_undo.back();
    m_undo.pop_back();
    return m_undo.empty() ? UndoResult::Emptied : UndoResult::Stepped;
}
