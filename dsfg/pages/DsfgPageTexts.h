#pragma once

#include <QString>
#include <QStringList>

// Texts both DSfG pages show. GUI thread only.

// "AG n: name" of archive group index 0..24 with the group's configured name.
QString DsfgGroupChoice(int group);
// The configured name of archive group index 0..24.
QString DsfgGroupName(int group);
// "Stream-1" .. "Stream-4" in the current language.
QStringList DsfgStreamNames();
