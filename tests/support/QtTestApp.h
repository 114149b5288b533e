#pragma once

#include <QApplication>

// The one QApplication of a widget test program (offscreen, set by the test main).
inline QApplication& QtTestApp()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}
