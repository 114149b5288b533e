#pragma once

#include "platform/ScreenAccess.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>

class QWidget;

// The screen of this program through Qt: capture composes the visible top-level windows in their
// stacking order (the top-level dialog, dialogs, the modal one, menus); input is delivered to the
// window that would receive it on a touch screen (an open menu first, then the modal dialog; a
// touch outside the modal dialog is dropped). Input is queued on the GUI thread and never waits
// for its handling, so a menu or dialog that it opens does not block the caller.
class QtScreenAccess : public ScreenAccess {
public:
    QtScreenAccess();
    ~QtScreenAccess() override;

    int Width() const override;
    int Height() const override;
    [[nodiscard]] bool Capture(ScreenImage& out, int timeoutMs) override;
    [[nodiscard]] bool Cursor(CursorImage& out, int x, int y, int timeoutMs) override;
    [[nodiscard]] bool InjectPointer(int x, int y, std::uint8_t buttons, int timeoutMs) override;
    [[nodiscard]] bool InjectKey(std::uint8_t virtualKey, bool down, int timeoutMs) override;
    const std::string& LastError() const override { return m_error; }

    // GUI thread: the composed screen, 32-bit RGB.
    static QImage GrabScreen();
    // GUI thread: the visible top-level windows from bottom to top.
    static QList<QWidget*> StackedWindows();
    // GUI thread: the window that input reaches now (an open menu, the modal dialog, the top-level
    // dialog).
    static QWidget* InputWindow();
    // A double click at (x, y): press, release, double click, release (queued).
    void InjectDoubleClick(int x, int y);

private:
    // Runs f on the GUI thread: directly there; from another thread, waits at most timeoutMs.
    bool RunOnGui(const std::function<void()>& f, int timeoutMs);
    void PostToGui(std::function<void()> f);
    void DeliverPointer(QPoint global, std::uint8_t buttons, bool doubleClick);
    void DeliverKey(std::uint8_t virtualKey, bool down);

    QObject m_context; // lives on the GUI thread; queued work runs in its thread
    // The input state, touched on the GUI thread only.
    std::uint8_t m_buttons = 0;
    QPoint m_last{-1, -1};
    QPointer<QWidget> m_grab;
    bool m_shift = false;
    std::string m_error;
};
