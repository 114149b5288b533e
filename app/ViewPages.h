#pragma once

#include "ui/CGcDlg.h"

class QWidget;

// The result pages of the views folder for the dialog's page factory: the data, archive and trend
// pages; null for every other page. The first call checks the result page table once (a failure
// is logged).
QWidget* MakeViewPage(GcPage page, QWidget* parent);
