/*
 * Checks how SyncDiagnoseLogRows brings a list of rows in line with the log queue and a channel
 * filter, using a plain vector in place of a widget. Each case gives the rows before, the queue
 * and the filter, and expects the rows after, the number of insertions and deletions, and the
 * returned row.
 */
#include "ui/pages/DiagnoseLogRows.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A row is reduced to its sequence number, the identity by which it is matched with a queue entry.
// The counters expose a rebuild that would end with the same rows.
class VectorRows : public DiagnoseLogRows {
public:
    int RowCount() const override { return static_cast<int>(rows.size()); }
    std::uint32_t RowSequence(int row) const override
    {
        return rows[static_cast<std::size_t>(row)];
    }
    void DeleteRow(int row) override
    {
        rows.erase(rows.begin() + row);
        ++deleted;
    }
    // A row equal to RowCount() is valid and appends; later rows move down by one.
    void InsertRow(int row, const LogEntry& entry) override
    {
        rows.insert(rows.begin() + row, entry.sequence);
        ++inserted;
    }
    std::vector<std::uint32_t> rows;
    int inserted = 0;
    int deleted = 0;
};

std::vector<LogEntry> Queue(std::initializer_list<std::pair<std::uint32_t, int>> entries)
{
    std::vector<LogEntry> q;
    for (auto [sequence, channel] : entries)
        q.push_back({0, "x", channel, sequence});
    return q;
}

TEST(DiagnoseLogRows, FollowsTheQueueWithoutRebuildingTheList)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> before;
        std::vector<LogEntry> queue;
        // A channel number, or -1 for every channel.
        int filter;
        std::vector<std::uint32_t> after;
        // The value returned is the index of the last inserted row, or -1 when none was inserted:
        // filling the gaps in {1, 3} inserts at 1 and 3 and gives 3.
        int inserted, deleted, shown;
    };
    const Case cases[] = {
        {"first fill", {}, Queue({{1, 0}, {2, 1}, {3, 0}}), -1, {1, 2, 3}, 3, 0, 2},
        {"nothing new keeps the list",
         {1, 2, 3},
         Queue({{1, 0}, {2, 1}, {3, 0}}),
         -1,
         {1, 2, 3},
         0,
         0,
         -1},
        {"a channel chosen: other rows go, none comes back",
         {1, 2, 3, 4},
         Queue({{1, 0}, {2, 1}, {3, 0}, {4, 1}}),
         0,
         {1, 3},
         0,
         2,
         -1},
        {"back to every channel fills the gaps",
         {1, 3},
         Queue({{1, 0}, {2, 1}, {3, 0}, {4, 1}}),
         -1,
         {1, 2, 3, 4},
         2,
         0,
         3},
        {"dropped entries leave the top, new ones come at the bottom",
         {1, 2, 3},
         Queue({{3, 0}, {4, 0}, {5, 2}}),
         -1,
         {3, 4, 5},
         2,
         2,
         2},
        {"queue emptied", {7, 8}, {}, -1, {}, 0, 2, -1},
        {"sequence numbers wrapping",
         {0xFFFFFFFE, 0xFFFFFFFF},
         Queue({{0xFFFFFFFF, 0}, {0, 0}}),
         -1,
         {0xFFFFFFFF, 0},
         1,
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VectorRows rows;
        rows.rows = c.before;
        EXPECT_EQ(SyncDiagnoseLogRows(rows, c.queue, c.filter), c.shown);
        EXPECT_EQ(rows.rows, c.after);
        EXPECT_EQ(rows.inserted, c.inserted);
        EXPECT_EQ(rows.deleted, c.deleted);
    }
}

} // namespace
