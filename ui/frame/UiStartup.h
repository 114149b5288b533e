#pragma once

class QApplication;

// Before the application object exists: no platform theme (the screen looks the same on every
// host), and the offscreen platform when there is no display.
void PrepareUiEnvironment();

// After the application object exists (GUI thread): the Fusion style with the compact metrics of
// the 640 x 240 screen (list rows and headers 17 px, scroll bars 13 px, edges 2 px), its own
// palette, the fonts, and LC_NUMERIC back to "C" so numbers never follow the host's locale.
void InitUi(QApplication& app);

constexpr int LIST_ROW_HEIGHT = 17;
constexpr int HEADER_HEIGHT = 17;
constexpr int SCROLL_BAR_EXTENT = 13;
constexpr int EDGE = 2;
