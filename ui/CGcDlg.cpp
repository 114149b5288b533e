/*
 * Runs the top-level dialog as one modal loop on the GUI thread and lets other threads reach it
 * through queued calls. Bridge calls and EndModal post events that the loop in DoModal delivers,
 * so message handlers, language changes and timer ticks run one after another and can share plain
 * members. The two flags that may be read or set from other threads are atomic.
 */
#include "ui/CGcDlg.h"

#include "core/links/ServiceLinks.h"
#include "core/links/UiBridge.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <QPointer>
#include <QTimerEvent>

#include <cassert>

// Queues every call onto the GUI thread; drops it while the dialog has no window.
class CGcDlg::Bridge : public UiBridge {
public:
    explicit Bridge(CGcDlg* dlg)
        : m_dlg(dlg)
    {
    }
    void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override
    {
        if (!m_dlg->IsWindow())
            return;
        QPointer<CGcDlg> dlg = m_dlg;
        // The event carries copies of the arguments and the caller does not wait, so anything
        // lParam points to must outlive the delivery.
        QMetaObject::invokeMethod(
            m_dlg,
            [dlg, message, wParam, lParam] {
                if (dlg)
                    dlg->OnAppMessage(message, wParam, lParam);
            },
            Qt::QueuedConnection);
    }
    void SetLanguage() override
    {
        if (!m_dlg->IsWindow())
            return;
        QPointer<CGcDlg> dlg = m_dlg;
        QMetaObject::invokeMethod(
            m_dlg,
            [dlg] {
                // The language is read on delivery, not when the call is queued, so several
                // pending changes all apply the latest value.
                if (dlg)
                    dlg->SetLanguage(GetU16(Var::Language));
            },
            Qt::QueuedConnection);
    }
    void RefreshDetailPage() override
    {
        if (!m_dlg->IsWindow())
            return;
        QPointer<CGcDlg> dlg = m_dlg;
        QMetaObject::invokeMethod(
            m_dlg,
            [dlg] {
                if (dlg)
                    dlg->RefreshDetailPage();
            },
            Qt::QueuedConnection);
    }

private:
    CGcDlg* m_dlg;
};

CGcDlg::CGcDlg(QWidget* parent)
    : QDialog(parent)
    , m_bridge(std::make_unique<Bridge>(this))
{
    setWindowTitle("GC");
    setFixedSize(WIDTH, HEIGHT);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
}

CGcDlg::~CGcDlg()
{
    // Whoever linked the bridge unlinks it first: a post may be using it.
    assert(Links().ui != m_bridge.get());
}

UiBridge* CGcDlg::UiLink() const
{
    return m_bridge.get();
}

int CGcDlg::DoModal()
{
    // The flag is never cleared: after one EndModal, each later DoModal returns 0 without showing
    // the window.
    if (m_endRequested.load())
        return 0;
    m_windowExists = true;
    m_idleCount = 0;
    m_timerId = startTimer(TIMER_MS);
    // An end requested between the check above and now is already queued.
    int result = exec();
    killTimer(m_timerId);
    m_timerId = 0;
    m_windowExists = false;
    return result;
}

void CGcDlg::EndModal()
{
    // The flag must be set before the event is posted. If DoModal's check misses the flag, the
    // event comes later and reaches the new loop; in reverse order it could be consumed early and
    // the request lost.
    m_endRequested = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isVisible())
                done(0);
        },
        Qt::QueuedConnection);
}

void CGcDlg::OnAppMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    (void)wParam;
    (void)lParam;
    // WM_APP itself is excluded, so element 0 of the counters stays unused.
    if (message > WM_APP && message <= WM_GC_RESETUI)
        ++m_messageCounts[message - WM_APP];
    if (message == WM_GC_NEWCHROM && m_chromSource) {
        int stream = 6;
        std::string path;
        m_chromSource(stream, path);
    }
}

int CGcDlg::MessageCount(unsigned message) const
{
    if (message > WM_APP && message <= WM_GC_RESETUI)
        return m_messageCounts[message - WM_APP];
    return 0;
}

void CGcDlg::OnTimer()
{
    // The silent tick after a finished round. If the handler keeps returning nonzero, ten ticks
    // pass counts 0 to 9, the eleventh only resets, and the twelfth starts again at 0. A zero
    // return ends the round early.
    if (m_idleCount < 0) {
        m_idleCount = 0;
        return;
    }
    int more = m_onIdle ? m_onIdle(m_idleCount) : 0;
    m_idleCount = (more && m_idleCount < 9) ? m_idleCount + 1 : -1;
}

void CGcDlg::SetLanguage(int language)
{
    if (language == 0)
        m_lcid = 1031;
    else if (language == 1)
        m_lcid = 1033;
}

void CGcDlg::RefreshDetailPage() {}

void CGcDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape never close the top-level dialog.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CGcDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timerId)
        OnTimer();
    else
        QDialog::timerEvent(event);
}

void CGcDlg::reject()
{
    // Reached by the window's close button: that ends the program in order.
    done(0);
}
