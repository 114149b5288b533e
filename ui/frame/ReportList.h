#pragma once

class QTableView;

// Sets up a read-only list of the pages: no row header, grid, editing, selection or focus, rows of
// the compact height, captions left-aligned and no stretched last column. With minColumnWidth > 0
// no column gets narrower than that, also when the operator drags it.
void SetUpReportList(QTableView* list, int minColumnWidth);
