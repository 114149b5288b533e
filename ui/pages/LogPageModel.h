#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The log page without widgets: its scroll model over a whole log and the texts of one page of
// entries. The page never loads a whole log; it shows one screenful at a time.

enum class LogChoice { Param = 0, Event = 1 };

// The requests of the page's scroll bar.
enum LogScrollCode {
    LOG_LINE_UP = 0,
    LOG_LINE_DOWN = 1,
    LOG_PAGE_UP = 2,
    LOG_PAGE_DOWN = 3,
    LOG_THUMB_POSITION = 4,
    LOG_THUMB_TRACK = 5,
    LOG_TOP = 6,
    LOG_BOTTOM = 7,
    LOG_END_SCROLL = 8,
};

// The scroll bar that stands for the whole log: minimum 0, maximum count + 1, page rows - 1 (at
// most the range maximum + 1), position the index of the entry in the first row, kept between 0
// and the end position maximum - page.
struct LogScrollInfo {
    int maximum = 1;
    int page = 0;
    int position = 0;
};

class LogScroll {
public:
    // rows: the list's fixed row count (at least 1).
    explicit LogScroll(int rows);

    int Rows() const { return m_rows; }
    const LogScrollInfo& Info() const { return m_info; }
    void SetInfo(const LogScrollInfo& info) { m_info = info; }
    int EndPosition() const;
    bool AtEnd() const { return m_info.position >= m_info.maximum - m_info.page; }

    // The range of a log of count entries, positioned at its end.
    void ToEnd(int count);
    // One request with the thumb's position for 4 and 5; true for the end of scrolling, after
    // which the page is to be refilled at the position.
    bool Scroll(int code, int thumb);

private:
    int m_rows;
    LogScrollInfo m_info;
};

// The number of entries of the log, read on its own: a page read after it may find more.
int LogEntryCount(LogChoice log);

// One list row: parameter log time, variable name ("???" for an unknown number), old and new
// value; event log time and text (the other two empty).
using LogRowTexts = std::array<std::string, 4>;

// Up to n entries from index first, read under the log's own lock; fewer at the end of the log,
// none on a read error.
std::vector<LogRowTexts> ReadLogPage(LogChoice log, std::int64_t first, int n);

// The column widths of the log for the usable list width: the time a 0.32 share, the parameter
// log's name a 0.32 share of the rest and the two values halves of what is left; each share cut to
// whole pixels, the last column the rest.
std::vector<int> LogColumnWidths(LogChoice log, int usableWidth);
