#pragma once

#include <QImage>
#include <QString>

// A text picture of what the operator sees, for the screen probe and for reviews: the first line
// is `page|<class>` (the shown page's class, or the dialog's); then one line per visible control
// of the top-most window:
//   name|kind|x,y,w,h|enabled|text|#RRGGBB
// with screen coordinates, enabled 1 or 0, the text as shown (password echo, pictures by name,
// check boxes after "[x] " or "[ ] ", line breaks as \n) and the colour of the pixel one inside
// the top-left corner of the screen image. Tabs are tabN, menu items menuK, table and list cells
// c<id>[r,c], combo items c<id>[k], tree items c<id>{path}; a message box gives title and text.
// misfits, when given, gets one line per text that needs more room than its control gives it,
// measured in the control's font: name|kind|needed|available|text (labels, buttons, check
// boxes, group titles, combo boxes, tabs and table cells; a cell with a tool tip is shortened on
// purpose and not listed), and kind "gap" for a label whose text comes closer than a blank to
// the next control on its row (text: the label's text, " | " and that control's name).
// GUI thread only.
QString DumpScreen(const QImage& screen, QString* misfits = nullptr);
