/*
 * Gives a table view the shared look and behaviour of the pages' lists.
 */
#include "ui/frame/ReportList.h"

#include "ui/frame/UiStartup.h"

#include <QHeaderView>
#include <QTableView>

void SetUpReportList(QTableView* list, int minColumnWidth)
{
    list->verticalHeader()->hide();
    list->setShowGrid(false);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    // Fixed keeps rows from being resized by hand or to their contents, so the default size set
    // next stays in force.
    list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list->verticalHeader()->setDefaultSectionSize(LIST_ROW_HEIGHT);
    QHeaderView* header = list->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStretchLastSection(false);
    if (minColumnWidth > 0)
        header->setMinimumSectionSize(minColumnWidth);
}
