#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class CGcDlg;
class QtScreenAccess;

// What the probe asks of the application beyond the screen.
struct ProbeHooks {
    std::function<void(int stream, const std::string& path)> postNewChromatogram;
    std::function<void()> quit;
    // Opens the bake-out dialog, which no page opens.
    std::function<void()> openBakeOut;
};

// Runs a line script on the GUI thread against the running program, also while a menu or a
// modal dialog runs its own loop: each line runs from a timer of its own, so a line that opens a
// menu returns to the loop and the next line acts on the menu. Input goes through the screen's
// injection as a touch would. Lines (blank lines and lines starting with # are skipped):
//   wait MS | tab N [K] | tap X Y | drag X1 Y1 X2 Y2 | click ID [ROW] | dclick ID ROW |
//   choose ID K (a combo box's item; ID "menu" for the open menu) | key NAME |
//   set NAME TEXT (a trusted write from another thread, as the program's own computations do) |
//   status CODE on|off | post newchrom S PATH | post parlog|evtlog|resetui |
//   var NAME (NAME|number|text into vars.txt, secrets masked) | shot NAME (NAME.png) |
//   dump NAME (NAME.txt) | open bakeout | quit
// Faults of a line go to probe.log in the output folder; the script goes on.
class ScreenProbe : public QObject {
    Q_OBJECT

public:
    static constexpr int STEP_MS = 60; // after an input line, for its handling

    ScreenProbe(CGcDlg& dialog, QtScreenAccess& screen, ProbeHooks hooks);

    // Reads the script and starts it once the event loop runs; false (with the reason in error)
    // when the script cannot be read or the folder cannot be made.
    [[nodiscard]] bool Start(const QString& scriptPath, const QString& outDir, std::string& error);
    // Runs one line now; the delay before the next line in ms. GUI thread.
    int RunLine(const QString& line);

private:
    void Next();
    void Log(const QString& text);
    void Tap(QPoint global);
    QWidget* FindControl(const QString& id) const;
    QPoint ControlPoint(QWidget* w, int row, bool& ok) const;
    int TabCommand(const QStringList& args);
    int ChooseCommand(const QStringList& args);
    int KeyCommand(const QString& name);
    void SetCommand(const QString& name, const QString& text);
    void VarCommand(const QString& name);
    void PostCommand(const QStringList& args);

    CGcDlg& m_dialog;
    QtScreenAccess& m_screen;
    ProbeHooks m_hooks;
    QStringList m_lines;
    int m_next = 0;
    QString m_outDir;
};
