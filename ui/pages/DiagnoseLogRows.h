#pragma once

#include "core/log/DiagnosticLog.h"

#include <cstdint>
#include <vector>

// The rows of the diagnostic log list, brought into line with a copy of the log queue without
// rebuilding them, so that the operator's scroll position survives a refresh with nothing new.
class DiagnoseLogRows {
public:
    virtual ~DiagnoseLogRows() = default;
    virtual int RowCount() const = 0;
    virtual std::uint32_t RowSequence(int row) const = 0;
    virtual void DeleteRow(int row) = 0;
    virtual void InsertRow(int row, const LogEntry& entry) = 0;
};

// Walks the entries (oldest first) that pass the filter (-1: every channel): rows of entries that
// left the queue or no longer pass are deleted, missing ones inserted in place, rows after the last
// entry removed. Returns the row to scroll into view (the last one) when rows were added, else -1.
int SyncDiagnoseLogRows(DiagnoseLogRows& rows, const std::vector<LogEntry>& entries, int filter);
