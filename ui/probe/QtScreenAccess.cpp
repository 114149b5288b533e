/*
 * Lets other threads look at this program's windows and operate them. Work crosses to the GUI
 * thread as calls queued on m_context: a capture goes through RunOnGui, which waits for the
 * result, while pointer and key input goes through PostToGui, which returns at once.
 * DeliverPointer and DeliverKey then turn the raw input into Qt events and carry the buttons, the
 * grabbing window and the shift state from one call to the next. The application object has to
 * exist before construction, because that is when m_context moves to its thread.
 */
#include "ui/probe/QtScreenAccess.h"

#include "ui/frame/CGcDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <memory>

namespace {

// One table row, found by vk for both the Qt key and the typed text. Letters, digits, number pad
// digits and F1 to F12 have no row, as QtKeyFor computes their keys and TextFor the characters.
struct KeyName {
    std::uint8_t vk;
    int key;
    char16_t text;        // what the key types on the German layout; 0: nothing
    char16_t shiftedText; // the same with Shift held
};

// The virtual keys of the device's German keyboard layout, with what they type.
constexpr KeyName KEYS[] = {
    {0x08, Qt::Key_Backspace, 0, 0},
    {0x09, Qt::Key_Tab, 0, 0},
    {0x0D, Qt::Key_Return, u'\r', u'\r'},
    {0x10, Qt::Key_Shift, 0, 0},
    {0x1B, Qt::Key_Escape, 0, 0},
    {0x20, Qt::Key_Space, u' ', u' '},
    {0x21, Qt::Key_PageUp, 0, 0},
    {0x22, Qt::Key_PageDown, 0, 0},
    {0x23, Qt::Key_End, 0, 0},
    {0x24, Qt::Key_Home, 0, 0},
    {0x25, Qt::Key_Left, 0, 0},
    {0x26, Qt::Key_Up, 0, 0},
    {0x27, Qt::Key_Right, 0, 0},
    {0x28, Qt::Key_Down, 0, 0},
    {0x2D, Qt::Key_Insert, 0, 0},
    {0x2E, Qt::Key_Delete, 0, 0},
    {0x6A, Qt::Key_Asterisk, u'*', u'*'}, // number pad
    {0x6B, Qt::Key_Plus, u'+', u'+'},
    {0x6D, Qt::Key_Minus, u'-', u'-'},
    {0x6E, Qt::Key_Comma, u',', u','},
    {0x6F, Qt::Key_Slash, u'/', u'/'},
    {0xBA, Qt::Key_Udiaeresis, u'\u00FC', u'\u00DC'},
    {0xBB, Qt::Key_Plus, u'+', u'*'},
    {0xBC, Qt::Key_Comma, u',', u';'},
    {0xBD, Qt::Key_Minus, u'-', u'_'},
    {0xBE, Qt::Key_Period, u'.', u':'},
    {0xBF, Qt::Key_NumberSign, u'#', u'\''},
    {0xC0, Qt::Key_Odiaeresis, u'\u00F6', u'\u00D6'},
    {0xDB, Qt::Key_ssharp, u'\u00DF', u'?'},
    {0xDC, Qt::Key_AsciiCircum, u'^', u'\u00B0'},
    {0xDD, Qt::Key_acute, u'\u00B4', u'`'},
    {0xDE, Qt::Key_Adiaeresis, u'\u00E4', u'\u00C4'},
    {0xE2, Qt::Key_Less, u'<', u'>'},
};

// Shift with the digits of the German layout.
constexpr char16_t SHIFTED_DIGITS[] = u"=!\"\u00A7$%&/()";

// Null for a code without a row; the callers turn that into key 0 or an empty text.
const KeyName* FindKey(std::uint8_t vk)
{
    for (const auto& k : KEYS)
        if (k.vk == vk)
            return &k;
    return nullptr;
}

// Qt's codes for digits and capital letters equal their ASCII values, so these pass through
// unchanged. The other ranges are offsets: 0x65 gives Qt::Key_5 and 0x7B gives Qt::Key_F12. Zero
// means unknown, and DeliverKey drops such a key.
int QtKeyFor(std::uint8_t vk)
{
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return vk;
    if (vk >= 0x60 && vk <= 0x69) // number pad digits
        return Qt::Key_0 + (vk - 0x60);
    if (vk >= 0x70 && vk <= 0x7B)
        return Qt::Key_F1 + (vk - 0x70);
    const KeyName* k = FindKey(vk);
    return k ? k->key : 0;
}

// Shift with '7' takes entry 7 of SHIFTED_DIGITS, '/'. The number pad digits ignore Shift, and a
// letter code is its capital, so without Shift 0x41 becomes 'a'.
QString TextFor(std::uint8_t vk, bool shift)
{
    if (vk >= '0' && vk <= '9')
        return QString(QChar(shift ? SHIFTED_DIGITS[vk - '0'] : char16_t(vk)));
    if (vk >= 0x60 && vk <= 0x69)
        return QString(QChar(char16_t(u'0' + (vk - 0x60))));
    if (vk >= 'A' && vk <= 'Z')
        return QString(QChar(shift ? vk : vk + ('a' - 'A')));
    const KeyName* k = FindKey(vk);
    const char16_t c = !k ? 0 : shift ? k->shiftedText : k->text;
    return c ? QString(QChar(c)) : QString();
}

bool OnGuiThread()
{
    return qApp && QThread::currentThread() == qApp->thread();
}

} // namespace

QtScreenAccess::QtScreenAccess()
{
    // Queued calls run in the thread that owns their context object, so it must leave the
    // constructing thread for the GUI thread.
    if (qApp)
        m_context.moveToThread(qApp->thread());
}

QtScreenAccess::~QtScreenAccess() = default;

int QtScreenAccess::Width() const
{
    return CGcDlg::WIDTH;
}

int QtScreenAccess::Height() const
{
    return CGcDlg::HEIGHT;
}

// The order comes from the kind of each window: main window, other dialogs, the active modal one,
// popups. GrabScreen paints in this order and DeliverPointer searches in it, so a change here
// alters both.
QList<QWidget*> QtScreenAccess::StackedWindows()
{
    QList<QWidget*> main, dialogs, popups;
    QWidget* modal = QApplication::activeModalWidget();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->width() == 0 || w->height() == 0)
            continue;
        if (w->windowType() == Qt::Popup)
            popups.append(w);
        else if (qobject_cast<CGcDlg*>(w))
            main.append(w);
        else if (w != modal)
            dialogs.append(w);
    }
    QList<QWidget*> order = main + dialogs;
    // The loop kept the modal dialog out of dialogs, so it is added once, above them. A modal
    // popup or main window already has its place in another list.
    if (modal && modal->isVisible() && modal->windowType() != Qt::Popup &&
        !qobject_cast<CGcDlg*>(modal))
        order.append(modal);
    return order + popups;
}

QImage QtScreenAccess::GrabScreen()
{
    QImage screen(CGcDlg::WIDTH, CGcDlg::HEIGHT, QImage::Format_RGB32);
    screen.fill(Qt::black);
    QPainter p(&screen);
    // Painting from bottom to top lets a higher window cover a lower one. What no window covers
    // stays black.
    for (QWidget* w : StackedWindows())
        p.drawPixmap(w->geometry().topLeft(), w->grab());
    return screen;
}

// Decides where keys go. Null when no window is visible.
QWidget* QtScreenAccess::InputWindow()
{
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    const QList<QWidget*> windows = StackedWindows();
    return windows.isEmpty() ? nullptr : windows.last();
}

// True means that f has finished, false that it has not run and will not, so f may capture locals
// by reference, as Capture does. Once f has started, the call can last longer than timeoutMs.
bool QtScreenAccess::RunOnGui(const std::function<void()>& f, int timeoutMs)
{
    if (!qApp) {
        m_error = "no user interface";
        return false;
    }
    // Waiting here for a queued call would block the very loop that has to run it.
    if (OnGuiThread()) {
        f();
        return true;
    }
    // f refers to the caller's frame: once the caller stopped waiting, it must not run.
    struct Done {
        std::mutex lock; // guards the fields below
        std::condition_variable cv;
        bool started = false;
        bool done = false;
        bool abandoned = false;
    };
    // Shared, because after a timeout the queued call outlives this frame and still has to read
    // abandoned.
    auto done = std::make_shared<Done>();
    QMetaObject::invokeMethod(
        &m_context,
        [f, done] {
            {
                // Testing abandoned and setting started under one lock means that the caller and
                // the queued call cannot both win: either f runs and is waited for, or it is given
                // up.
                std::scoped_lock guard(done->lock);
                if (done->abandoned)
                    return;
                done->started = true;
            }
            // f runs without the lock, so that a caller whose time is up can wake and read
            // started.
            f();
            std::scoped_lock guard(done->lock);
            done->done = true;
            done->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock guard(done->lock);
    if (!done->cv.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [&] { return done->done; })) {
        if (done->started) {
            // Begun already: its end is near and cannot be left behind.
            done->cv.wait(guard, [&] { return done->done; });
            return true;
        }
        // The lock is held again after the wait, so the queued call cannot start between the test
        // of started and this line.
        done->abandoned = true;
        m_error =
            "screen: the user interface did not answer within " + std::to_string(timeoutMs) + " ms";
        return false;
    }
    return true;
}

// Even on the GUI thread f is only queued. The caller does not wait, so f has to hold copies of
// what it needs.
void QtScreenAccess::PostToGui(std::function<void()> f)
{
    QMetaObject::invokeMethod(&m_context, std::move(f), Qt::QueuedConnection);
}

// Only the painting runs on the GUI thread; the conversion to 16-bit pixels is done by the caller.
// On failure out is left as it was.
bool QtScreenAccess::Capture(ScreenImage& out, int timeoutMs)
{
    QImage image;
    if (!RunOnGui([&image] { image = GrabScreen(); }, timeoutMs))
        return false;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB16);
    out.width = rgb.width();
    out.height = rgb.height();
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    // Copied line by line, because QImage pads each line to a multiple of four bytes: three pixels
    // of 16 bits take 8 bytes, not 6.
    for (int y = 0; y < out.height; ++y) {
        const auto* line = reinterpret_cast<const std::uint16_t*>(rgb.constScanLine(y));
        std::copy(line, line + out.width, out.pixels.begin() + std::size_t(y) * out.width);
    }
    return true;
}

bool QtScreenAccess::Cursor(CursorImage& out, int x, int y, int timeoutMs)
{
    (void)x;
    (void)y;
    (void)timeoutMs;
    // The arrow; touch screens show no other.
    constexpr int W = 12, H = 19;
    QImage arrow(W, H, QImage::Format_ARGB32);
    arrow.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&arrow);
        const QPolygon shape{{0, 0}, {0, 16}, {4, 12}, {7, 18}, {9, 17}, {6, 11}, {11, 11}};
        p.setPen(Qt::white);
        p.setBrush(Qt::black);
        p.drawPolygon(shape);
    }
    out.width = W;
    out.height = H;
    out.hotX = 0;
    out.hotY = 0;
    out.pixels.resize(W * H);
    for (int row = 0; row < H; ++row)
        for (int col = 0; col < W; ++col)
            out.pixels[row * W + col] = arrow.pixel(col, row);
    return true;
}

// buttons is the full set of buttons now held, not a change; DeliverPointer works out presses and
// releases from it. True means queued, not that a window received it.
bool QtScreenAccess::InjectPointer(int x, int y, std::uint8_t buttons, int timeoutMs)
{
    (void)timeoutMs;
    if (!qApp) {
        m_error = "no user interface";
        return false;
    }
    PostToGui([this, x, y, buttons] { DeliverPointer(QPoint(x, y), buttons, false); });
    return true;
}

void QtScreenAccess::InjectDoubleClick(int x, int y)
{
    // All four steps form one queued call, so other queued input cannot come between them unless a
    // step runs an event loop of its own.
    PostToGui([this, x, y] {
        DeliverPointer(QPoint(x, y), POINTER_LEFT, false);
        DeliverPointer(QPoint(x, y), 0, false);
        DeliverPointer(QPoint(x, y), POINTER_LEFT, true);
        DeliverPointer(QPoint(x, y), 0, false);
    });
}

bool QtScreenAccess::InjectKey(std::uint8_t virtualKey, bool down, int timeoutMs)
{
    (void)timeoutMs;
    if (!qApp) {
        m_error = "no user interface";
        return false;
    }
    PostToGui([this, virtualKey, down] { DeliverKey(virtualKey, down); });
    return true;
}

void QtScreenAccess::DeliverPointer(QPoint global, std::uint8_t buttons, bool doubleClick)
{
    // The window that took a press keeps the pointer until the last button is up, so a drag that
    // leaves it still ends there. If that window is deleted, m_grab turns null and a new target is
    // sought.
    QWidget* target = m_grab;
    if (!target) {
        // Menus take every touch; a touch outside the modal dialog reaches nothing.
        if (QWidget* popup = QApplication::activePopupWidget()) {
            target = popup;
        } else if (QWidget* modal = QApplication::activeModalWidget()) {
            target = modal->geometry().contains(global) ? modal : nullptr;
        } else {
            // The list runs from bottom to top, so the last match is the uppermost window.
            for (QWidget* w : StackedWindows())
                if (w->geometry().contains(global))
                    target = w;
        }
    }
    const std::uint8_t changed = buttons ^ m_buttons;
    const bool moved = global != m_last;
    m_last = global;
    // The state is recorded even when nothing receives it; otherwise a button held outside a
    // dialog would count as a fresh press once the pointer enters it.
    if (!target || !target->windowHandle()) {
        m_buttons = buttons;
        return;
    }
    // Turns null if a handler deletes the window during one of the events below.
    QPointer<QWidget> keep = target;
    QWindow* window = target->windowHandle();
    const QPointF local = global - target->geometry().topLeft();
    auto qtButtons = [](std::uint8_t mask) {
        Qt::MouseButtons b;
        if (mask & POINTER_LEFT)
            b |= Qt::LeftButton;
        if (mask & POINTER_MIDDLE)
            b |= Qt::MiddleButton;
        if (mask & POINTER_RIGHT)
            b |= Qt::RightButton;
        return b;
    };
    // The move goes first and with the old buttons, so the window knows the new position before a
    // press or release arrives there.
    if (moved) {
        QMouseEvent ev(QEvent::MouseMove, local, local, QPointF(global), Qt::NoButton,
                       qtButtons(m_buttons), Qt::NoModifier);
        QCoreApplication::sendEvent(window, &ev);
    }
    for (std::uint8_t bit : {POINTER_LEFT, POINTER_MIDDLE, POINTER_RIGHT}) {
        if (!(changed & bit))
            continue;
        const bool press = buttons & bit;
        // Buttons and grab are updated before the event is sent: its handler may run a nested loop
        // that delivers the release, which must find the press recorded. It also gives Qt the
        // expected mask, with the button on a press and without it on a release.
        m_buttons = static_cast<std::uint8_t>((m_buttons & ~bit) | (buttons & bit));
        if (press)
            m_grab = keep;
        else if (!m_buttons)
            m_grab = nullptr;
        const QEvent::Type type = !press        ? QEvent::MouseButtonRelease
                                  : doubleClick ? QEvent::MouseButtonDblClick
                                                : QEvent::MouseButtonPress;
        QMouseEvent ev(type, local, local, QPointF(global), Qt::MouseButton(qtButtons(bit).toInt()),
                       qtButtons(m_buttons), Qt::NoModifier);
        // A press may open a menu or a dialog that runs its own loop here.
        if (keep && keep->windowHandle())
            QCoreApplication::sendEvent(keep->windowHandle(), &ev);
    }
}

void QtScreenAccess::DeliverKey(std::uint8_t virtualKey, bool down)
{
    // Shift sends no event of its own; it only changes the modifier and text of the keys that
    // follow.
    if (virtualKey == 0x10) {
        m_shift = down;
        return;
    }
    const int key = QtKeyFor(virtualKey);
    QWidget* target = InputWindow();
    if (!key || !target || !target->windowHandle())
        return;
    QKeyEvent ev(down ? QEvent::KeyPress : QEvent::KeyRelease, key,
                 m_shift ? Qt::ShiftModifier : Qt::NoModifier, TextFor(virtualKey, m_shift));
    // Sent to the window, from which Qt passes it on to the widget with the focus.
    QCoreApplication::sendEvent(target->windowHandle(), &ev);
}
