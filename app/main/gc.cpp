// The controller program: gc --root DIR [--log-mirror]
#include "app/CControllerApp.h"
#include "platform/StopSignals.h"
#include "ui/CGcDlg.h"

#include <QApplication>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

constexpr int EXIT_USAGE = 2;

void Usage()
{
    std::cerr << "usage: gc [--root DIR] [--log-mirror]\n"
                 "  --root DIR     the device folder (created when missing; default ./device)\n"
                 "  --log-mirror   write every diagnostic-log line to standard error too\n";
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists, so every thread inherits the blocked stop signals.
    BlockStopSignals();

    AppOptions options;
    if (const char* root = std::getenv("GC_ROOT"))
        options.root = root;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            options.root = argv[++i];
        } else if (std::strcmp(argv[i], "--log-mirror") == 0) {
            options.logMirror = true;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            Usage();
            return 0;
        } else {
            std::cerr << "gc: unknown argument \"" << argv[i] << "\"\n";
            Usage();
            return EXIT_USAGE;
        }
    }

    // Without a display the program runs on the offscreen platform; the network front ends serve
    // as usual.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    int qtArgc = 1;
    QApplication qtApp(qtArgc, argv);
    // Numbers are never formatted after the host's locale.
    std::setlocale(LC_NUMERIC, "C");

    CGcDlg dialog;
    theApp.Configure(options, &dialog);

    StopSignalWatcher stopSignals;
    (void)stopSignals.Start([](int) { theApp.RequestStop(); });

    theApp.InitInstance();
    theApp.ExitInstance();
    stopSignals.Stop();
    return theApp.StartExitCode();
}
