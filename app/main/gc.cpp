// The controller program: gc --root DIR [--log-mirror] [--dsfg-trace]
#include "app/CControllerApp.h"
#include "app/PageFactory.h"
#include "dsfg/DsfgTrace.h"
#include "net/web/WebFront.h"
#include "platform/StopSignals.h"
#include "platform/SystemInfo.h"
#include "ui/frame/CGcDlg.h"
#include "ui/frame/UiStartup.h"
#include "ui/pages/CDlgAusheizen.h"
#include "ui/probe/QtScreenAccess.h"
#include "ui/probe/ScreenProbe.h"

#include <QApplication>
#include <QLatin1String>
#include <QString>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace {

constexpr int EXIT_USAGE = 2;

void Usage()
{
    std::cerr << "usage: gc [--root DIR] [--log-mirror] [--dsfg-trace] [--ui-script FILE --ui-out "
                 "DIR]\n"
                 "  --root DIR       the device folder (created when missing; default ./device)\n"
                 "  --log-mirror     write every diagnostic-log line to standard error too\n"
                 "  --dsfg-trace     write the DSfG stack's trace lines to standard error\n"
                 "  --ui-script FILE run the screen probe's script on the running screen\n"
                 "  --ui-out DIR     where the probe writes its pictures, dumps and vars.txt\n";
}

// The bake-out dialog's register writes, through the analysis controller's link.
class AnalyserRegisters : public BakeOutRegisters {
public:
    bool WriteReal(const std::string& name, double value) override
    {
        return theApp.WriteAnalyserRegister(name, value, false);
    }
    bool WriteInteger(const std::string& name, std::int32_t value) override
    {
        return theApp.WriteAnalyserRegister(name, value, true);
    }
};

// Qt keeps per-user runtime files in XDG_RUNTIME_DIR and complains on the console where none is
// set (a service, a container, a shell without a login session): the program then gets a folder
// of its own in the device folder's run/, made only for the user as Qt requires. Where it cannot
// be made, Qt's own fallback applies.
void ProvideRuntimeFolder(const std::filesystem::path& root)
{
    const char* given = std::getenv("XDG_RUNTIME_DIR");
    if (given != nullptr && *given != '\0')
        return;
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::absolute(root / "run" / "xdg-runtime", ec);
    if (ec)
        return;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    if (!ec)
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

QtMessageHandler g_qtMessages = nullptr;

// The offscreen platform, on which the program runs without a display, cannot raise a window or
// grab the keyboard, and Qt says so each time the dialogs ask: notes about the platform that was
// chosen, not about the program, so they stay off the console.
void DropOffscreenPlatformNotes(QtMsgType type, const QMessageLogContext& context,
                                const QString& text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("This plugin does not support")))
        return;
    g_qtMessages(type, context, text);
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists, so every thread inherits the blocked stop signals.
    BlockStopSignals();
    // The web server's bounds hold three descriptors for each connection; the rest of the program
    // fits in the usual 1 024.
    constexpr std::uint64_t DESCRIPTORS = WebFront::DESCRIPTORS + 1024;
    if (RaiseDescriptorLimit(DESCRIPTORS) < DESCRIPTORS)
        std::cerr << "gc: fewer open files allowed than the " << DESCRIPTORS
                  << " the web server's bounds need\n";

    AppOptions options;
    const char* uiScript = nullptr;
    const char* uiOut = nullptr;
    if (const char* root = std::getenv("GC_ROOT"))
        options.root = root;
    for (int i = 1; i < argc; ++i) {
        const bool takesValue = std::strcmp(argv[i], "--root") == 0 ||
                                std::strcmp(argv[i], "--ui-script") == 0 ||
                                std::strcmp(argv[i], "--ui-out") == 0;
        if (takesValue && i + 1 == argc) {
            std::cerr << "gc: " << argv[i] << ": no value after it\n";
            Usage();
            return EXIT_USAGE;
        }
        if (std::strcmp(argv[i], "--root") == 0) {
            options.root = argv[++i];
        } else if (std::strcmp(argv[i], "--ui-script") == 0) {
            uiScript = argv[++i];
        } else if (std::strcmp(argv[i], "--ui-out") == 0) {
            uiOut = argv[++i];
        } else if (std::strcmp(argv[i], "--log-mirror") == 0) {
            options.logMirror = true;
        } else if (std::strcmp(argv[i], "--dsfg-trace") == 0) {
            DsfgTraceToStderr();
        } else if (std::strcmp(argv[i], "--help") == 0) {
            Usage();
            return 0;
        } else {
            std::cerr << "gc: unknown argument \"" << argv[i] << "\"\n";
            Usage();
            return EXIT_USAGE;
        }
    }

    if ((uiScript == nullptr) != (uiOut == nullptr)) {
        std::cerr << "gc: --ui-script and --ui-out go together\n";
        Usage();
        return EXIT_USAGE;
    }

    if (options.root.empty()) {
        std::cerr << "gc: the device folder's name is empty\n";
        Usage();
        return EXIT_USAGE;
    }
    // Before the GUI library starts, so that a folder that cannot be used is the only thing said.
    if (const int code = CControllerApp::MakeDeviceFolder(options.root))
        return code;

    // Without a display the program runs on the offscreen platform; the network front ends serve
    // as usual.
    PrepareUiEnvironment();
    ProvideRuntimeFolder(options.root);

    int qtArgc = 1;
    QApplication qtApp(qtArgc, argv);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        g_qtMessages = qInstallMessageHandler(&DropOffscreenPlatformNotes);
    // Also sets numbers back to the C locale: they never follow the host's locale.
    InitUi(qtApp);

    CGcDlg dialog;
    dialog.SetPageFactory(MakeGcPage);
    QtScreenAccess screen;
    options.screen = &screen;
    theApp.Configure(options, &dialog);

    ScreenProbe probe(
        dialog, screen,
        {[](int stream, const std::string& path) { theApp.PostNewChromatogram(stream, path); },
         [] { theApp.RequestStop(); },
         [&dialog] {
             static AnalyserRegisters registers;
             auto* bakeOut = new CDlgAusheizen(&dialog, &registers);
             bakeOut->setAttribute(Qt::WA_DeleteOnClose);
             bakeOut->open();
         }});
    if (uiScript) {
        std::string error;
        if (!probe.Start(QString::fromLocal8Bit(uiScript), QString::fromLocal8Bit(uiOut), error)) {
            std::cerr << "gc: " << error << "\n";
            return EXIT_USAGE;
        }
    }

    StopSignalWatcher stopSignals;
    (void)stopSignals.Start([](int) { theApp.RequestStop(); });

    theApp.InitInstance();
    theApp.ExitInstance();
    stopSignals.Stop();
    return theApp.StartExitCode();
}
