#include "ui/pages/DiagnoseLogRows.h"

int SyncDiagnoseLogRows(DiagnoseLogRows& rows, const std::vector<LogEntry>& entries, int filter)
{
    int r = 0;
    bool added = false;
    for (const LogEntry& entry : entries) {
        if (filter != -1 && entry.channel != filter)
            continue;
        // Sequence numbers grow with the queue: a row whose number is below the entry's belongs
        // to an entry that left the queue or the filter. A larger one means this entry is new.
        while (r < rows.RowCount() && rows.RowSequence(r) != entry.sequence &&
               static_cast<std::int32_t>(rows.RowSequence(r) - entry.sequence) < 0)
            rows.DeleteRow(r);
        if (r >= rows.RowCount() || rows.RowSequence(r) != entry.sequence) {
            rows.InsertRow(r, entry);
            added = true;
        }
        ++r;
    }
    while (rows.RowCount() > r)
        rows.DeleteRow(r);
    return added && r > 0 ? r - 1 : -1;
}
