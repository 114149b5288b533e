#pragma once

#include "ui/frame/DialogUnits.h"

#include <QWidget>

// The control of a dialog template by its id ("c<id>"); null when there is none of that kind.
template <class W> W* TemplateControl(QWidget& dialog, int id)
{
    return dialog.findChild<W*>(DialogTemplate::ControlName(id));
}
