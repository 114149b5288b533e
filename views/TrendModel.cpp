/*
 * Turns the newest records of an archive into one trend curve and answers taps on it. The setters
 * choose archive and value and drop the marker; Load then reads the points, newest first, unless
 * its cache key is unchanged, and lays them out as pixel rows in the given plot. A new scroll
 * position only lays out the cached points again. TapAt works on the plot and rows that Load left,
 * so Load comes first; it rereads the tapped record for the popup, which PopupTap closes.
 */
#include "views/TrendModel.h"

#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "results/ArchiveSet.h"
#include "results/CArchiveLock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// "%.6f" with the last 6 - decimals characters cut off: truncation, not rounding.
std::string CutFixed(double value, int decimals)
{
    char text[64];
    const int written = std::snprintf(text, sizeof text, "%.6f", value);
    // snprintf returns the length the full text would need, which for a huge value can exceed the
    // buffer.
    std::size_t length =
        written > 0 ? std::min(static_cast<std::size_t>(written), sizeof text - 1) : 0;
    // With 3 decimals 38.1239 prints as 38.123900, loses three characters and becomes 38.123.
    const std::size_t cut = static_cast<std::size_t>(std::clamp(6 - decimals, 0, 6));
    if (length > cut)
        length -= cut;
    return std::string(text, length);
}

// Equality as far as six decimals show: 1.0000001 and 1.0000002 count as the same. ComputeRows
// uses it to avoid scaling by a vanishing difference.
bool PrintsAlike(double a, double b)
{
    char ta[64];
    char tb[64];
    std::snprintf(ta, sizeof ta, "%.6f", a);
    std::snprintf(tb, sizeof tb, "%.6f", b);
    return std::string(ta) == tb;
}

CRingArchive<ArchiveRecord>* TrendArchive(int category)
{
    // Category 0 is archive index 1; a negative category means none is chosen. Callers check for
    // null.
    return category < 0 ? nullptr : GetArchive(ARCHIVE_ALL, category + 1);
}

} // namespace

void TrendModel::SetCategory(int category)
{
    m_category = category;
    m_suitable = true;
    ClearMarker();
}

void TrendModel::SetValueIndex(int index)
{
    m_valueIndex = index;
    m_suitable = true;
    ClearMarker();
}

void TrendModel::SetScrollPos(int pos)
{
    // The position changes only the margin, so the cached values are laid out again without
    // touching the archive.
    m_scrollPos = std::clamp(pos, SCROLL_MIN, SCROLL_MAX);
    if (m_cacheValid)
        ComputeRows();
}

TrendModel::Rect TrendModel::PlotRect(int clientWidth, int clientHeight)
{
    return Rect{20, 4, clientWidth - 4, clientHeight - 21};
}

int TrendModel::Margin(int scrollPos)
{
    // The cast truncates before the multiplication, so the margin grows in steps of 5 px: position
    // 7 gives 2.75, hence 2 and 10 px.
    return 5 * static_cast<int>(1 + scrollPos * 0.25);
}

int TrendModel::DecimalsOf(int index)
{
    if (index == 3)
        return 4;
    if (index == 6)
        return 6;
    return 3;
}

double TrendModel::Round(double value, int decimals)
{
    // Halves go up, also below zero: with 0 decimals 2.5 becomes 3 and -2.5 becomes -2. A result
    // that is not finite becomes 0, so it cannot spoil the minimum and maximum.
    const double f = std::pow(10.0, decimals);
    const double r = std::floor(value * f + 0.5) / f;
    return std::isfinite(r) ? r : 0.0;
}

// Ho, Wo, Hu and Wu are divided by factorHs unless that is 0. An index outside the known ranges,
// or a value that is not finite, yields 0.
double TrendModel::RecordValue(const ArchiveRecord& record, int index, float factorHs,
                               std::uint16_t currentNumber)
{
    // The divisions in single precision, as the shown archive copies have them.
    auto divided = [factorHs](float v) { return factorHs != 0 ? v / factorHs : v; };
    float v = 0;
    switch (index) {
    case 0:
        v = divided(record.Ho);
        break;
    case 1:
        v = divided(record.Wo);
        break;
    case 2:
        v = record.Rhon;
        break;
    case 3:
        v = record.DV;
        break;
    case 4:
        v = divided(record.Hu);
        break;
    case 5:
        v = divided(record.Wu);
        break;
    case 6:
        v = record.Zn;
        break;
    case 7:
        v = record.Mz;
        break;
    case 8:
        v = record.UnNormSum;
        break;
    default:
        if (index >= FIRST_COMPONENT && index < FIRST_USER_CHANNEL) {
            v = record.Conc[index - FIRST_COMPONENT];
        } else if (index >= FIRST_USER_CHANNEL && index < VALUE_COUNT) {
            const int j = index - FIRST_USER_CHANNEL;
            // A user slot can be assigned to another variable over time. The record keeps the
            // number it was written with, and its value counts only if that is the current one.
            v = record.UserReg[j] == currentNumber ? record.User[j] : 0.0f;
        }
    }
    return std::isfinite(v) ? static_cast<double>(v) : 0.0;
}

std::uint16_t TrendModel::CurrentChannelNumber() const
{
    if (m_valueIndex < FIRST_USER_CHANNEL || m_valueIndex >= VALUE_COUNT)
        return 0;
    return GetU16(VarFamily::UserArchivModReg[m_valueIndex - FIRST_USER_CHANNEL]);
}

void TrendModel::Load(const Rect& plot)
{
    m_plot = plot;
    CacheKey key;
    key.category = m_category;
    key.valueIndex = m_valueIndex;
    key.factorHs = GetF32(Var::FactorHs);
    key.channelNumber = CurrentChannelNumber();
    {
        CArchiveLock lock;
        CRingArchive<ArchiveRecord>* archive = TrendArchive(m_category);
        if (archive != nullptr && m_valueIndex >= 0) {
            key.count = archive->Count();
            // The time is part of the key because the count alone stays the same once a full ring
            // overwrites its oldest entry.
            key.newestTime = key.count > 0 ? archive->EntryTime(key.count - 1) : -1;
        }
        // Still under the lock, so the points read belong to the count and time in the key.
        if (!m_cacheValid || !(key == m_cacheKey))
            ReadPoints(key);
    }
    m_cacheKey = key;
    m_cacheValid = true;
    // Runs on a cache hit too, since the plot may have a new size.
    if (m_hasData && m_suitable)
        ComputeRows();
}

// Under CArchiveLock.
void TrendModel::ReadPoints(const CacheKey& key)
{
    // Everything is cleared first, so that an early return leaves an empty trend and not the
    // previous one.
    m_pointCount = 0;
    m_values.fill(0);
    m_pointY.fill(0);
    m_flat = false;
    m_hasData = false;
    m_isUserChannel = false;
    m_channelVar = nullptr;
    CRingArchive<ArchiveRecord>* archive = TrendArchive(m_category);
    if (archive == nullptr || m_valueIndex < 0 || key.count == 0)
        return;
    const std::int64_t c = key.count;
    const int n = static_cast<int>(std::min<std::int64_t>(c, MAX_POINTS));
    ArchiveRecord record;
    // A newest record that cannot be read means there is nothing sound to show.
    if (archive->Read(record, c - 1) < 0 || !CheckValueType(record))
        return;
    m_pointCount = n;
    m_decimals = DecimalsOf(m_valueIndex);
    for (int i = 0; i < n; ++i) {
        if (archive->Read(record, c - 1 - i) < 0)
            continue; // a record that cannot be read counts as 0
        const double v = RecordValue(record, m_valueIndex, key.factorHs, key.channelNumber);
        // User channels stay unrounded because their variable's own format decides the decimals.
        m_values[i] = m_isUserChannel ? v : Round(v, m_decimals);
    }
    m_hasData = true;
}

// The newest record decides for the whole curve. A slot without a known variable only fails, while
// an unsuitable type also clears m_suitable, which keeps the two cases apart.
bool TrendModel::CheckValueType(const ArchiveRecord& newest)
{
    m_suitable = true;
    m_isUserChannel = m_valueIndex >= FIRST_USER_CHANNEL && m_valueIndex < VALUE_COUNT;
    if (!m_isUserChannel)
        return true;
    const std::uint16_t number = newest.UserReg[m_valueIndex - FIRST_USER_CHANNEL];
    m_channelVar = number == 0 ? nullptr : FindVarByNumber(number);
    if (m_channelVar == nullptr)
        return false;
    const char type = m_channelVar->typeLetter;
    if (type == 'C' || type == 'H' || type == 'M' || type == 'S' || type == 'Z') {
        m_suitable = false;
        return false;
    }
    return true;
}

void TrendModel::ComputeRows()
{
    const int margin = Margin(m_scrollPos);
    m_yMaxPx = m_plot.top + margin;
    m_yMinPx = m_plot.bottom - margin;
    m_yMidPx = m_yMinPx + (m_yMaxPx - m_yMinPx) / 2;
    if (m_pointCount == 0)
        return;
    // The band comes from the points themselves, so negative values and values above any fixed
    // start get a real band.
    m_minValue = m_values[0];
    m_maxValue = m_values[0];
    for (int i = 1; i < m_pointCount; ++i) {
        m_minValue = std::min(m_minValue, m_values[i]);
        m_maxValue = std::max(m_maxValue, m_values[i]);
    }
    // A flat curve is drawn on the middle row; the scale below would divide by zero or nearly so.
    if (PrintsAlike(m_minValue, m_maxValue)) {
        m_midValue = m_minValue;
        m_flat = true;
        std::fill_n(m_pointY.begin(), m_pointCount, m_yMidPx);
        return;
    }
    m_flat = false;
    m_midValue = (m_maxValue - m_minValue) / 2 + m_minValue;
    // Rows grow downwards, so the scale is negative. With rows 9 to 99 for values 20 to 10, s is
    // -9 and o is 189; the value 15 lands on row 54.
    const double s = (m_yMaxPx - m_yMinPx) / (m_maxValue - m_minValue);
    const double o = m_yMaxPx - s * m_maxValue;
    for (int i = 0; i < m_pointCount; ++i)
        m_pointY[i] = static_cast<int>(std::floor(s * m_values[i] + o + 0.5));
}

std::string TrendModel::LabelText(double value) const
{
    if (m_isUserChannel && m_channelVar != nullptr)
        return m_channelVar->FormatFloat(static_cast<float>(value));
    return CutFixed(value, m_decimals);
}

std::string TrendModel::PopupText(int point, const ArchiveRecord& record) const
{
    std::string text =
        "Analyse Nr.: " + std::to_string(point) + "\nVom: " + FormatTime(record.time) + "\nWert: ";
    const double v =
        RecordValue(record, m_valueIndex, GetF32(Var::FactorHs), CurrentChannelNumber());
    if (m_isUserChannel)
        return text + (m_channelVar != nullptr ? m_channelVar->FormatFloat(static_cast<float>(v))
                                               : std::string());
    // Rounding comes first because CutFixed only truncates.
    return text + CutFixed(Round(v, m_decimals), m_decimals);
}

TrendModel::Tap TrendModel::TapAt(int x, int y)
{
    Tap tap;
    if (x < m_plot.left || x >= m_plot.right || y < m_plot.top || y >= m_plot.bottom)
        return tap;
    tap.inPlot = true;
    const int step = Step();
    // Rounds to the nearest point: with a step of 10, an offset of 47 gives point 5. Point 1, the
    // newest, lies one step right of the edge, so 0 is a miss.
    const int p =
        step > 0 ? static_cast<int>((x - m_plot.left) / static_cast<double>(step) + 0.5) : 0;
    if (!m_hasData || !m_suitable || p < 1 || p > m_pointCount) {
        ClearMarker();
        return tap;
    }
    ArchiveRecord record;
    bool read = false;
    {
        CArchiveLock lock;
        CRingArchive<ArchiveRecord>* archive = TrendArchive(m_category);
        const std::int64_t c = archive != nullptr ? archive->Count() : 0;
        // Count and read share one lock, so c - p stays valid between them; c may be below p if
        // the archive has shrunk since Load.
        read = c >= p && archive->Read(record, c - p) >= 0;
    }
    m_markerX = m_plot.left + step * p;
    m_markerY = m_pointY[p - 1];
    // A row of 0 counts as not laid out. The marker position is still returned, but shown stays
    // false.
    if (!read || m_markerY == 0) {
        m_popupRect = Rect{};
        tap.markerX = m_markerX;
        tap.markerY = m_markerY;
        tap.point = p;
        return tap;
    }
    // The popup opens towards the plot's centre: with the plot from 20 to 420, a marker at 100
    // puts its left edge at 120, one at 300 at 110.
    const int px = m_markerX < m_plot.left + m_plot.Width() / 2 ? m_markerX + 20 : m_markerX - 190;
    const int py = m_markerY < m_plot.top + m_plot.Height() / 2 ? m_markerY + 51 : m_markerY - 28;
    m_popupRect = Rect{px, py, px + POPUP_WIDTH, py + POPUP_HEIGHT};
    tap.shown = true;
    tap.point = p;
    tap.markerX = m_markerX;
    tap.markerY = m_markerY;
    tap.popup = m_popupRect;
    tap.text = PopupText(p, record);
    return tap;
}

bool TrendModel::PopupTap(int x, int y)
{
    // A negative left edge counts as no popup. The right and bottom edges belong to the popup
    // here, unlike those of the plot in TapAt.
    if (m_popupRect.left < 0 || x < m_popupRect.left || x > m_popupRect.right ||
        y < m_popupRect.top || y > m_popupRect.bottom)
        return false;
    ClearMarker();
    return true;
}

void TrendModel::ClearMarker()
{
    m_markerX = -1;
    m_markerY = -1;
    m_popupRect = Rect{};
}
