#include "app/PageFactory.h"

#include "views/CDlgGrafik.h"

QWidget* MakeGcPage(GcPage page, QWidget* parent)
{
    switch (page) {
    case GcPage::Grafik:
        return new CDlgGrafik(parent);
    default:
        return nullptr;
    }
}
