/*
 * Lets a page move through a log of any length while holding one screenful of it. LogScroll keeps
 * the range, page size and position as plain numbers: ToEnd sets them from an entry count, Scroll
 * moves the position, and ReadLogPage can fetch the entries from there. A page is copied as raw
 * bytes under the log's lock, then decoded and formatted. Counting and reading are separate steps,
 * so the log may change between them.
 */
#include "ui/pages/LogPageModel.h"

#include "core/text/TextCodec.h"
#include "core/time/TimeConversion.h"
#include "core/vars/VarDescriptor.h"
#include "results/CEventLog.h"
#include "results/CParamLog.h"

#include <algorithm>

LogScroll::LogScroll(int rows)
    : m_rows(std::max(rows, 1))
{
    ToEnd(0);
}

int LogScroll::EndPosition() const
{
    // With 10 rows and 100 entries, maximum is 101 and page 9, so the end is 92: entries 92 to 99
    // fill eight rows and two stay free. A short log would give a negative value, hence the floor
    // of 0.
    return std::max(m_info.maximum - m_info.page, 0);
}

void LogScroll::ToEnd(int count)
{
    m_info.maximum = count + 1;
    // The page never exceeds the range (maximum - minimum + 1).
    m_info.page = std::min(m_rows - 1, m_info.maximum + 1);
    // EndPosition reads maximum and page, so both must be set before this.
    m_info.position = EndPosition();
}

bool LogScroll::Scroll(int code, int thumb)
{
    int& pos = m_info.position;
    bool endScroll = false;
    switch (code) {
    case LOG_LINE_UP:
        --pos;
        break;
    case LOG_LINE_DOWN:
        ++pos;
        break;
    case LOG_PAGE_UP:
        pos -= m_info.page;
        break;
    case LOG_PAGE_DOWN:
        pos += m_info.page;
        break;
    case LOG_THUMB_POSITION:
    case LOG_THUMB_TRACK:
        pos = thumb;
        break;
    case LOG_TOP:
        pos = 0;
        break;
    case LOG_BOTTOM:
        pos = m_info.maximum - m_info.page;
        break;
    case LOG_END_SCROLL:
        endScroll = true;
        break;
    default:
        break;
    }
    // The cases above may overshoot either way; this one clamp corrects them all. The inner limit
    // is never negative, so the result is a valid position even for an empty log.
    pos = std::max(std::min(pos, EndPosition()), 0);
    return endScroll;
}

int LogEntryCount(LogChoice log)
{
    if (log == LogChoice::Param)
        return TheParamLog().Count();
    // The event log's count lives in its header, which only its lock guards.
    CEventLogLock lock;
    return TheEventLog().Count();
}

namespace {

std::string EntryTimeText(std::int64_t utcSeconds)
{
    return FormatDateTime(LocalSecondsFromUtc(utcSeconds), 0, false);
}

std::vector<LogRowTexts> ReadParamPage(std::int64_t first, int n)
{
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(n) * ParamLogEntry::SIZE);
    int k = 0;
    {
        CParamLogLock lock;
        k = TheParamLog().ReadRange(buffer, first, n);
    }
    // Formatted after the lock is left: the writers wait only for the copy.
    std::vector<LogRowTexts> rows;
    for (int r = 0; r < k; ++r) {
        // Entry r starts at byte r * SIZE. The span only views the buffer, which must stay alive
        // while Decode reads it.
        const ParamLogEntry e = ParamLogEntry::Decode(std::span<const std::uint8_t>(
            buffer.data() + static_cast<std::size_t>(r) * ParamLogEntry::SIZE,
            ParamLogEntry::SIZE));
        const VarDescriptor* var = FindVarByNumber(e.number);
        rows.push_back({EntryTimeText(e.time), var ? var->name : "???", Utf16ToUtf8(e.oldText),
                        Utf16ToUtf8(e.newText)});
    }
    return rows;
}

std::vector<LogRowTexts> ReadEventPage(std::int64_t first, int n)
{
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(n) * EventLogEntry::SIZE);
    int k = 0;
    {
        CEventLogLock lock;
        k = TheEventLog().ReadRange(buffer, first, n);
    }
    std::vector<LogRowTexts> rows;
    for (int r = 0; r < k; ++r) {
        const EventLogEntry e = EventLogEntry::Decode(std::span<const std::uint8_t>(
            buffer.data() + static_cast<std::size_t>(r) * EventLogEntry::SIZE,
            EventLogEntry::SIZE));
        rows.push_back({EntryTimeText(e.time), e.TextUtf8(), {}, {}});
    }
    return rows;
}

} // namespace

std::vector<LogRowTexts> ReadLogPage(LogChoice log, std::int64_t first, int n)
{
    // Both readers cast n to an unsigned size for their buffer, so a negative n must stop here.
    if (n <= 0 || first < 0)
        return {};
    return log == LogChoice::Param ? ReadParamPage(first, n) : ReadEventPage(first, n);
}

std::vector<int> LogColumnWidths(LogChoice log, int usableWidth)
{
    const int u = usableWidth;
    const int c0 = static_cast<int>(u * 0.32);
    if (log == LogChoice::Event)
        return {c0, u - c0};
    const int c1 = static_cast<int>((u - c0) * 0.32);
    const int c2 = (u - c0 - c1) / 2;
    // The last column takes what the rounding left over, so the widths add up exactly: 402 gives
    // 128, 87, 93 and 94.
    return {c0, c1, c2, u - c0 - c1 - c2};
}
