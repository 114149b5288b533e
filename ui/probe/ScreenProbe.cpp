/*
 * Plays a script against the live user interface, one line per timer shot. Start loads the lines
 * and sets the first timer, Next takes the line at m_next, and RunLine carries it out and returns
 * the milliseconds to wait before Next runs again. Clicks, drags and keys become injected input,
 * combo box choices are made on the widget itself, and variables are read and written through
 * their descriptors. Problems are logged and yield a delay like any other result, so the chain of
 * timers goes on. Start must have set the output folder before a line that writes a file or a log
 * entry runs.
 */
#include "ui/probe/ScreenProbe.h"

#include "core/links/UiBridge.h"
#include "core/status/StatusCodes.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarInput.h"
#include "ui/frame/CGcDlg.h"
#include "ui/frame/CPageTabCtrl.h"
#include "ui/probe/QtScreenAccess.h"
#include "ui/probe/ScreenDump.h"
#include "ui/vars/CKeyBoard.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTimer>

#include <charconv>
#include <thread>

namespace {

// Handed to each pointer move, press, release and key injection; the double click takes no limit.
constexpr int TIMEOUT_MS = 2000;
// The same text for each secret, so that not even the length of the value shows in vars.txt.
constexpr const char* SECRET_MASK = "********";

// Key names a script may use, with the virtual key code each one injects. Code 0 must stay out of
// the table, because KeyCommand takes 0 as "no key found".
struct NamedKey {
    const char* name;
    std::uint8_t vk;
};

constexpr NamedKey NAMED_KEYS[] = {
    {"Return", 0x0D}, {"Enter", 0x0D},  {"Escape", 0x1B},   {"Tab", 0x09},   {"Backspace", 0x08},
    {"Delete", 0x2E}, {"Space", 0x20},  {"Left", 0x25},     {"Up", 0x26},    {"Right", 0x27},
    {"Down", 0x28},   {"PageUp", 0x21}, {"PageDown", 0x22}, {"Home", 0x24},  {"End", 0x23},
    {"Shift", 0x10},  {"Period", 0xBE}, {"Comma", 0xBC},    {"Minus", 0xBD}, {"Plus", 0xBB},
};

// The output is overwritten even on failure (toInt then gives 0), so a default set by the caller
// survives only when ToInt is not called at all. Test the result before using the number.
bool ToInt(const QString& s, int& out)
{
    bool ok = false;
    out = s.toInt(&ok);
    return ok;
}

// A write as the program's own computations make it: no write permission, no operator.
bool TrustedSet(const VarDescriptor& var, const std::string& text, std::string& error)
{
    // Accepts the text only when the number uses all of it: "12.5" passes, while "12a", " 12" and
    // an empty text fail. from_chars ignores the locale, so the decimal sign is a point whatever
    // the system's language.
    auto number = [&](double& out) {
        const char* end = text.data() + text.size();
        auto r = std::from_chars(text.data(), end, out);
        return r.ec == std::errc() && r.ptr == end;
    };
    double x = 0;
    // The type letter picks the setter and the cast. Whole-number types drop the fraction, so
    // "3.7" is written as 3. When the text is no number or the letter is not listed, the result is
    // false and error stays as it was.
    switch (var.typeLetter) {
    case 'M': {
        // The text is tried as the name of a choice first and only then as a number, so a choice
        // whose name consists of digits wins over the plain value.
        if (auto choice = FindChoiceByText(var, text))
            return VarDescriptor::SetU16(var, *choice, true, &error);
        if (!number(x))
            return false;
        return VarDescriptor::SetU16(var, static_cast<std::uint16_t>(x), true, &error);
    }
    case 'i':
        return number(x) && VarDescriptor::SetU16(var, static_cast<std::uint16_t>(x), true, &error);
    case 'l':
        return number(x) &&
               VarDescriptor::SetInt32(var, static_cast<std::int32_t>(x), true, &error);
    case 'f':
        return number(x) && VarDescriptor::SetFloat(var, static_cast<float>(x), true, &error);
    case 'd':
        return number(x) && VarDescriptor::SetDouble(var, x, true, &error);
    case 'Z':
        return number(x) && VarDescriptor::SetTime(var, static_cast<std::int64_t>(x), true, &error);
    case 'S':
    case 'C':
        return VarDescriptor::SetText(var, text, true, &error);
    default:
        return false;
    }
}

} // namespace

// The dialog and the screen are held by reference and must outlive the probe. The hooks may be
// left empty, as each one is tested before it is called.
ScreenProbe::ScreenProbe(CGcDlg& dialog, QtScreenAccess& screen, ProbeHooks hooks)
    : m_dialog(dialog)
    , m_screen(screen)
    , m_hooks(std::move(hooks))
{
}

bool ScreenProbe::Start(const QString& scriptPath, const QString& outDir, std::string& error)
{
    QFile script(scriptPath);
    if (!script.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = "open \"" + scriptPath.toStdString() + "\": " + script.errorString().toStdString();
        return false;
    }
    // Text mode has already turned CR LF into a single line feed. A line feed at the end of the
    // script gives one last empty line, which Next skips.
    m_lines = QString::fromUtf8(script.readAll()).split(QLatin1Char('\n'));
    if (!QDir().mkpath(outDir)) {
        error = "create folder \"" + outDir.toStdString() + "\": failed";
        return false;
    }
    m_outDir = outDir;
    m_next = 0;
    // The first line runs only when control is back in the event loop, so Start returns before the
    // script has any effect.
    QTimer::singleShot(0, this, &ScreenProbe::Next);
    return true;
}

void ScreenProbe::Next()
{
    // Blank and comment lines are passed over within one call, without a timer. The first real
    // line ends the call, so at most one command runs per shot. When the lines are used up no
    // timer is set and the script is over.
    while (m_next < m_lines.size()) {
        // The index moves on before the line runs, so the quit command can overwrite it from
        // inside RunLine.
        const QString line = m_lines[m_next++].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // A command can lead to the destruction of this probe, for instance through the quit hook.
        // The guarded pointer then turns null and no member is touched after RunLine returns.
        QPointer<ScreenProbe> self = this;
        const int delay = RunLine(line);
        if (self)
            QTimer::singleShot(delay, this, &ScreenProbe::Next);
        return;
    }
}

void ScreenProbe::Log(const QString& text)
{
    // Opened and closed for each entry, so a line is in the file before the script goes on.
    // Appending keeps the entries of earlier runs in the same folder.
    QFile log(m_outDir + QStringLiteral("/probe.log"));
    if (log.open(QIODevice::Append | QIODevice::Text))
        log.write((text + QLatin1Char('\n')).toUtf8());
}

void ScreenProbe::Tap(QPoint global)
{
    (void)m_screen.InjectPointer(global.x(), global.y(), POINTER_LEFT, TIMEOUT_MS);
    (void)m_screen.InjectPointer(global.x(), global.y(), 0, TIMEOUT_MS);
}

QWidget* ScreenProbe::FindControl(const QString& id) const
{
    // The id may be written with or without its prefix: "1004" and "c1004" both look for the
    // object name c1004.
    const QString name = id.startsWith(QLatin1Char('c')) ? id : QStringLiteral("c") + id;
    QWidget* window = QtScreenAccess::InputWindow();
    if (!window)
        return nullptr;
    // The same name can occur more than once in the window, so hidden matches are passed over and
    // the first visible one is taken. The search goes through children at any depth, but not the
    // window itself.
    for (QWidget* w : window->findChildren<QWidget*>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

// Gives the screen point to touch: the middle of the control for a negative row, else the middle
// of that row's first column. The control must not be null. ok turns false when the widget is no
// item view, has no model or has too few rows.
QPoint ScreenProbe::ControlPoint(QWidget* w, int row, bool& ok) const
{
    ok = true;
    if (row >= 0) {
        auto* view = qobject_cast<QAbstractItemView*>(w);
        if (!view || !view->model() || row >= view->model()->rowCount()) {
            ok = false;
            return {};
        }
        const QModelIndex index = view->model()->index(row, 0);
        // Scrolling has to come before visualRect, whose result is relative to the viewport and
        // changes with the scroll position. A row out of view would otherwise give a point outside
        // the list.
        view->scrollTo(index);
        return view->viewport()->mapToGlobal(view->visualRect(index).center());
    }
    return w->mapToGlobal(w->rect().center());
}

// Matches the command word together with the number and form of its arguments. A line that fits no
// branch falls through to the "not understood" entry at the end, while tab, choose and post check
// their own arguments. The line must hold at least one word, which Next ensures by skipping blank
// lines.
int ScreenProbe::RunLine(const QString& line)
{
    QStringList args = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString cmd = args.takeFirst();
    int a = 0, b = 0, c = 0, d = 0;
    if (cmd == QLatin1String("wait") && args.size() == 1 && ToInt(args[0], a))
        return a;
    if (cmd == QLatin1String("tab"))
        return TabCommand(args);
    if (cmd == QLatin1String("tap") && args.size() == 2 && ToInt(args[0], a) && ToInt(args[1], b)) {
        Tap(QPoint(a, b));
        return STEP_MS;
    }
    if (cmd == QLatin1String("drag") && args.size() == 4 && ToInt(args[0], a) &&
        ToInt(args[1], b) && ToInt(args[2], c) && ToInt(args[3], d)) {
        (void)m_screen.InjectPointer(a, b, POINTER_LEFT, TIMEOUT_MS);
        // The pointer goes down at the start, moves in eight equal steps with the button held and
        // is released at the end point. Multiplying before dividing makes the last step land
        // exactly there: a distance of 5 gives offsets 0, 1, 1, 2, 3, 3, 4, 5.
        constexpr int STEPS = 8;
        for (int i = 1; i <= STEPS; ++i)
            (void)m_screen.InjectPointer(a + (c - a) * i / STEPS, b + (d - b) * i / STEPS,
                                         POINTER_LEFT, TIMEOUT_MS);
        (void)m_screen.InjectPointer(c, d, 0, TIMEOUT_MS);
        return STEP_MS;
    }
    if ((cmd == QLatin1String("click") && (args.size() == 1 || args.size() == 2)) ||
        (cmd == QLatin1String("dclick") && args.size() == 2)) {
        // Stays -1 when no row is given, which ControlPoint takes as the middle of the control.
        int row = -1;
        if (args.size() == 2 && !ToInt(args[1], row)) {
            Log(QStringLiteral("%1: bad row").arg(line));
            return 0;
        }
        QWidget* w = FindControl(args[0]);
        // ControlPoint is called only for a control that was found, and it may then clear ok
        // itself, so one test covers a missing control and a bad row.
        bool ok = w != nullptr;
        const QPoint p = ok ? ControlPoint(w, row, ok) : QPoint();
        if (!ok) {
            Log(QStringLiteral("%1: no such control or row").arg(line));
            return 0;
        }
        if (cmd == QLatin1String("dclick"))
            m_screen.InjectDoubleClick(p.x(), p.y());
        else
            Tap(p);
        return STEP_MS;
    }
    if (cmd == QLatin1String("choose"))
        return ChooseCommand(args);
    if (cmd == QLatin1String("key") && args.size() == 1)
        return KeyCommand(args[0]);
    if (cmd == QLatin1String("set") && args.size() >= 1) {
        const QString name = args.takeFirst();
        // The words are joined again with single blanks, so a text may have several words. With no
        // words left the value is an empty text, which the numeric types refuse.
        SetCommand(name, args.join(QLatin1Char(' ')));
        return STEP_MS;
    }
    if (cmd == QLatin1String("status") && args.size() == 2 && ToInt(args[0], a) &&
        (args[1] == QLatin1String("on") || args[1] == QLatin1String("off"))) {
        SetStatus(a, args[1] == QLatin1String("on"), -1);
        return 0;
    }
    if (cmd == QLatin1String("post")) {
        PostCommand(args);
        return STEP_MS;
    }
    if (cmd == QLatin1String("var") && args.size() == 1) {
        VarCommand(args[0]);
        return 0;
    }
    if (cmd == QLatin1String("shot") && args.size() == 1) {
        if (!QtScreenAccess::GrabScreen().save(m_outDir + QLatin1Char('/') + args[0] +
                                               QStringLiteral(".png")))
            Log(QStringLiteral("%1: the picture could not be written").arg(line));
        return 0;
    }
    if (cmd == QLatin1String("dump") && args.size() == 1) {
        QString misfits;
        const QString dump = DumpScreen(QtScreenAccess::GrabScreen(), &misfits);
        const QString base = m_outDir + QLatin1Char('/') + args[0];
        QFile out(base + QStringLiteral(".txt"));
        QFile fit(base + QStringLiteral(".fit"));
        // Only a negative count is a failed write. An empty misfit list writes 0 bytes and still
        // counts as success, leaving an empty .fit file.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Text) || out.write(dump.toUtf8()) < 0 ||
            !fit.open(QIODevice::WriteOnly | QIODevice::Text) || fit.write(misfits.toUtf8()) < 0)
            Log(QStringLiteral("%1: the dump could not be written").arg(line));
        return 0;
    }
    if (cmd == QLatin1String("open") && args.size() == 1 && args[0] == QLatin1String("bakeout")) {
        if (m_hooks.openBakeOut)
            m_hooks.openBakeOut();
        else
            Log(QStringLiteral("%1: not available").arg(line));
        return STEP_MS;
    }
    if (cmd == QLatin1String("keyboard") && args.size() == 1) {
        // The shown keyboard (the text entry's) switched to another layout, for its pictures.
        CKeyBoard* keyboard = nullptr;
        for (QWidget* w : QApplication::allWidgets())
            if (auto* k = qobject_cast<CKeyBoard*>(w); k && k->isVisible())
                keyboard = k;
        int layout = -1;
        if (!keyboard) {
            Log(QStringLiteral("%1: no keyboard on the screen").arg(line));
            return 0;
        }
        if (ToInt(args[0], layout))
            keyboard->SetLayout(layout);
        // The layout in force is read back from the keyboard's model, which shows whether the
        // switch took place.
        if (keyboard->Model().Layout() != layout)
            Log(QStringLiteral("%1: refused").arg(line));
        return STEP_MS;
    }
    if (cmd == QLatin1String("quit") && args.isEmpty()) {
        // Moves the index past the last line before the hook runs, so that Next finds nothing more
        // to do if the probe lives on. No member is used after the hook, since it may end the
        // probe.
        m_next = static_cast<int>(m_lines.size());
        if (m_hooks.quit)
            m_hooks.quit();
        return 0;
    }
    Log(QStringLiteral("%1: not understood").arg(line));
    return 0;
}

int ScreenProbe::TabCommand(const QStringList& args)
{
    int tab = 0, item = -1;
    CPageTabCtrl* tabs = m_dialog.TabCtrl();
    // The tab number must be parsed before its range is tested, and the null test on the tab
    // control must precede GetItemCount, so the order of these conditions matters.
    if (args.isEmpty() || args.size() > 2 || !ToInt(args[0], tab) ||
        (args.size() == 2 && !ToInt(args[1], item)) || !tabs || tab < 0 ||
        tab >= tabs->GetItemCount()) {
        Log(QStringLiteral("tab %1: not understood").arg(args.join(QLatin1Char(' '))));
        return 0;
    }
    Tap(tabs->mapToGlobal(tabs->ItemRect(tab).center()));
    if (item >= 0) {
        // The menu opens with the press; its item is touched once it is shown.
        QTimer::singleShot(STEP_MS, this, [this, item] {
            ChooseCommand({QStringLiteral("menu"), QString::number(item)});
        });
        // Covers the wait for the menu and the handling of its item. With a step of 60 ms the item
        // is touched after about 60 ms and the next line runs after about 180 ms.
        return 2 * STEP_MS + STEP_MS;
    }
    return STEP_MS;
}

int ScreenProbe::ChooseCommand(const QStringList& args)
{
    int k = 0;
    if (args.size() != 2 || !ToInt(args[1], k)) {
        Log(QStringLiteral("choose %1: not understood").arg(args.join(QLatin1Char(' '))));
        return 0;
    }
    if (args[0] == QLatin1String("menu")) {
        // An open menu is a popup window of its own, so it is taken from the application and not
        // searched for by name in the input window.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || k < 0 || k >= menu->actions().size()) {
            Log(QStringLiteral("choose menu %1: no open menu with that item").arg(k));
            return 0;
        }
        const QRect r = menu->actionGeometry(menu->actions()[k]);
        Tap(menu->mapToGlobal(r.center()));
        return STEP_MS;
    }
    // The cast passes null through, so a control that was not found and one that is no combo box
    // end in the same log entry.
    auto* combo = qobject_cast<QComboBox*>(FindControl(args[0]));
    if (!combo || k < 0 || k >= combo->count()) {
        Log(QStringLiteral("choose %1 %2: no combo box with that item").arg(args[0]).arg(k));
        return 0;
    }
    combo->setCurrentIndex(k);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice by the user.
    // Emitting it here reaches handlers that listen for that signal, even when the item was
    // already current.
    emit combo->activated(k);
    return STEP_MS;
}

int ScreenProbe::KeyCommand(const QString& name)
{
    std::uint8_t vk = 0;
    // Three sources are tried in turn, and a later one only while vk is still 0. The table ignores
    // case, so "enter" and "Return" both give 0x0D.
    for (const auto& k : NAMED_KEYS)
        if (name.compare(QLatin1String(k.name), Qt::CaseInsensitive) == 0)
            vk = k.vk;
    // For ASCII letters and digits the virtual key code equals the upper-case character, so "a"
    // gives 0x41. The limit of 128 keeps out letters whose code would be cut off by the cast.
    if (!vk && name.size() == 1 && name[0].isLetterOrNumber() && name[0].unicode() < 128)
        vk = static_cast<std::uint8_t>(name[0].toUpper().unicode());
    // Function keys follow one another from 0x70: "F5" gives 0x70 + 5 - 1 = 0x74. "F13" leaves vk
    // at 0 and is logged as unknown; a lone "F" was already taken as a letter.
    if (!vk && name.size() >= 2 && name.size() <= 3 && name[0] == QLatin1Char('F')) {
        int f = 0;
        if (ToInt(name.mid(1), f) && f >= 1 && f <= 12)
            vk = static_cast<std::uint8_t>(0x70 + f - 1);
    }
    if (!vk) {
        Log(QStringLiteral("key %1: unknown key").arg(name));
        return 0;
    }
    (void)m_screen.InjectKey(vk, true, TIMEOUT_MS);
    (void)m_screen.InjectKey(vk, false, TIMEOUT_MS);
    return STEP_MS;
}

void ScreenProbe::SetCommand(const QString& name, const QString& text)
{
    const VarDescriptor* var = FindVarByName(name.toStdString());
    if (!var) {
        Log(QStringLiteral("set %1: no such variable").arg(name));
        return;
    }
    bool ok = false;
    std::string error;
    const std::string value = text.toStdString();
    // From a thread of its own, as the program's own computations write.
    std::thread writer([&] { ok = TrustedSet(*var, value, error); });
    // The thread works on references to the locals above, so it must end before they go and before
    // ok and error are read. The GUI thread stands still meanwhile, so the write must not wait for
    // it.
    writer.join();
    if (!ok)
        Log(QStringLiteral("set %1: refused %2").arg(name, QString::fromStdString(error)));
}

void ScreenProbe::VarCommand(const QString& name)
{
    const VarDescriptor* var = FindVarByName(name.toStdString());
    // Stands for an unknown variable, so each var line of the script leaves a line in vars.txt and
    // the two can be compared in order.
    QString line = name + QStringLiteral("|-|-");
    // A secret's value is not even formatted: the condition picks the mask before FormatValue
    // would be called.
    if (var)
        line = QStringLiteral("%1|%2|%3")
                   .arg(name)
                   .arg(var->number)
                   .arg(QString::fromStdString(var->IsSecret() ? std::string(SECRET_MASK)
                                                               : var->FormatValue()));
    QFile out(m_outDir + QStringLiteral("/vars.txt"));
    if (!out.open(QIODevice::Append | QIODevice::Text) ||
        out.write((line + QLatin1Char('\n')).toUtf8()) < 0)
        Log(QStringLiteral("var %1: vars.txt could not be written").arg(name));
}

void ScreenProbe::PostCommand(const QStringList& args)
{
    // value(0) gives an empty string for an empty list, so a bare "post" ends in the last branch
    // instead of reading past the end.
    const QString what = args.value(0);
    int stream = 0;
    // Exactly three words are needed, so a path with a blank in it does not match and is logged.
    if (what == QLatin1String("newchrom") && args.size() == 3 && ToInt(args[1], stream)) {
        if (m_hooks.postNewChromatogram)
            m_hooks.postNewChromatogram(stream, args[2].toStdString());
    } else if (what == QLatin1String("parlog") && args.size() == 1) {
        PostToGcDlg(WM_GC_PARLOG);
    } else if (what == QLatin1String("evtlog") && args.size() == 1) {
        PostToGcDlg(WM_GC_EVTLOG);
    } else if (what == QLatin1String("resetui") && args.size() == 1) {
        PostToGcDlg(WM_GC_RESETUI);
    } else {
        Log(QStringLiteral("post %1: not understood").arg(args.join(QLatin1Char(' '))));
    }
}
