#pragma once

#include "ui/frame/CGcDlg.h"

class QWidget;

// The pages that exist beyond the framework's stubs, for CGcDlg::SetPageFactory: the widget of
// a page, or null for a page still shown as a stub.
QWidget* MakeGcPage(GcPage page, QWidget* parent);
