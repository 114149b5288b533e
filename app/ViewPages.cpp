/*
 * Creates a new widget on each call for a known page; a given parent owns it by Qt's rules.
 */
#include "app/ViewPages.h"

#include "views/CDlgArchive.h"
#include "views/CDlgDaten.h"
#include "views/CDlgTrends.h"
#include "views/ResultPageTable.h"

QWidget* MakeViewPage(GcPage page, QWidget* parent)
{
    // Initialised once, so later calls skip the check; its result does not stop a page.
    static const bool tableChecked = CheckResultPageTable();
    (void)tableChecked;
    switch (page) {
    case GcPage::Daten:
        return new CDlgDaten(parent);
    case GcPage::Archive:
        return new CDlgArchive(parent);
    case GcPage::Trends:
        return new CDlgTrends(parent);
    default:
        return nullptr;
    }
}
