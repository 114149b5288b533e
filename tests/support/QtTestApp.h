#pragma once

#include "ui/frame/UiStartup.h"

#include <QApplication>
#include <QInputDevice>

// The one QApplication of a widget test program (offscreen, set by the test main), set up as the
// program sets up its screen: style, palette, fonts. It is never destroyed: its destructor would
// run at exit, after Qt's thread storage is gone, and crash on the loaded fonts.
inline QApplication& QtTestApp()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        PrepareUiEnvironment();
        auto* a = new QApplication(argc, argv);
        InitUi(*a);
        return a;
    }();
    return *app;
}

// The same application for tests that send mouse events with QTest, made after Qt's list of
// input devices: the list is a static that those events fill, and it must outlive the
// application, whose end removes the devices.
inline QApplication& QtPointerTestApp()
{
    (void)QInputDevice::devices();
    return QtTestApp();
}
