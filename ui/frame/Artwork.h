#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <string_view>

class QLabel;
class QTableWidgetItem;

// Every picture of the screen is painted here and known by its name ("lamp green",
// "padlock closed", "key enter", ...), so pages show it and the screen probe names it.
// Known names: lamp green|red|yellow|grey|off; status ok|warning|error|run|stop|off;
// padlock open|closed; code ok|no; key up|down|left|right|enter|back|clear|plus|minus.

// The picture at the given size; a null image for an unknown name.
QImage PaintPicture(std::string_view name, QSize size);
bool IsKnownPicture(std::string_view name);

// Shows the picture in the label and records its name in the label's "picture" property.
void SetPicture(QLabel* label, std::string_view name);
// The name recorded by SetPicture; empty when none.
QString PictureName(const QLabel* label);

// The item role that holds a list cell's picture name, which the screen probe reports.
constexpr int PICTURE_ROLE = Qt::UserRole + 0x100;
// Shows the picture as the cell's icon and records its name; false when it already showed it.
bool SetCellPicture(QTableWidgetItem* item, std::string_view name, QSize size);
