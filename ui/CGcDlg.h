#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class UiBridge;

// The top-level dialog: a 640 x 240 window that runs modally on the GUI thread for the whole
// operating life of the program. Other threads reach it only through its bridge (core/UiBridge.h),
// which the application links and which drops every call while the window does not exist; the
// pages join it with the operator interface.
class CGcDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int WIDTH = 640;
    static constexpr int HEIGHT = 240;
    static constexpr int TIMER_MS = 1000;

    explicit CGcDlg(QWidget* parent = nullptr);
    ~CGcDlg() override;

    // Shows the window and runs it until it is closed or EndModal is called. Returns at once when
    // an end was requested before.
    int DoModal();
    // Ends the modal loop; any thread, also before DoModal runs.
    void EndModal();
    // True while the window exists (between DoModal's start and end).
    bool IsWindow() const { return m_windowExists.load(); }
    // The bridge for the links (ServiceLinks::ui); it lives as long as the dialog. Any thread.
    UiBridge* UiLink() const;

    // The application's idle processing, driven by timer 1 with counts 0..9.
    void SetIdleHandler(std::function<int(int)> onIdle) { m_onIdle = std::move(onIdle); }
    // Where the handler of the new-chromatogram message reads stream and path.
    void SetNewChromatogramSource(std::function<void(int&, std::string&)> source)
    {
        m_chromSource = std::move(source);
    }

    // The handlers of the five application messages (GUI thread).
    void OnAppMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    // Timer 1: one step of the idle-count pattern.
    void OnTimer();
    // Applies the language: 0 German (1031), 1 English (1033); other values keep the locale.
    void SetLanguage(int language);
    void RefreshDetailPage();

    int Lcid() const { return m_lcid; }
    // How many messages of each kind arrived (index message - WM_APP), for the diagnostics.
    int MessageCount(unsigned message) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void reject() override;

private:
    class Bridge;

    std::function<int(int)> m_onIdle;
    std::function<void(int&, std::string&)> m_chromSource;
    int m_idleCount = 0; // -1: the next tick makes no call
    int m_timerId = 0;
    int m_lcid = 1031;
    int m_messageCounts[6] = {};
    std::atomic<bool> m_windowExists{false};
    std::atomic<bool> m_endRequested{false};
    std::unique_ptr<Bridge> m_bridge;
};
