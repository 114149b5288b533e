/*
 * Maps a page identifier to a newly built widget, handing the given parent to its constructor.
 * Nothing is cached, so asking twice for the same page gives two widgets.
 */
#include "app/PageFactory.h"

#include "dsfg/pages/CDlgDSfG1.h"
#include "dsfg/pages/CDlgDSfG2.h"
#include "ui/pages/CDlgDio.h"
#include "ui/pages/CDlgFehler.h"
#include "ui/pages/CDlgLog.h"
#include "ui/pages/CDlgMain.h"
#include "ui/pages/CDlgService.h"
#include "ui/pages/CDlgStatus.h"
#include "ui/vars/CDlgDetail.h"
#include "ui/vars/CDlgUser.h"
#include "views/CDlgArchive.h"
#include "views/CDlgDaten.h"
#include "views/CDlgGrafik.h"
#include "views/CDlgTrends.h"
#include "views/ResultPageTable.h"

QWidget* MakeGcPage(GcPage page, QWidget* parent)
{
    // The result pages name their variables by number: the table is checked once, at the first
    // page made (a failure is logged).
    static const bool tableChecked = CheckResultPageTable();
    (void)tableChecked;
    // The table check above does not decide anything here: pages are made even when it failed.
    switch (page) {
    case GcPage::Main:
        return new CDlgMain(parent);
    case GcPage::Status:
        return new CDlgStatus(parent);
    case GcPage::Daten:
        return new CDlgDaten(parent);
    case GcPage::Archive:
        return new CDlgArchive(parent);
    case GcPage::Trends:
        return new CDlgTrends(parent);
    case GcPage::Grafik:
        return new CDlgGrafik(parent);
    case GcPage::Detail:
        return new CDlgDetail(parent);
    case GcPage::User:
        return new CDlgUser(parent);
    case GcPage::Service:
        return new CDlgService(parent);
    case GcPage::Dio:
        return new CDlgDio(parent);
    case GcPage::Log:
        return new CDlgLog(parent);
    case GcPage::Fehler:
        return new CDlgFehler(parent);
    case GcPage::DSfG1:
        return new CDlgDSfG1(parent);
    case GcPage::DSfG2:
        return new CDlgDSfG2(parent);
    // A value added to GcPage without a case of its own ends here and gives null. Because of this
    // default, compilers usually do not warn about the missing case, so a new page needs its
    // include and its case added together.
    default:
        return nullptr;
    }
}
