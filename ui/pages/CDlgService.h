#pragma once

#include "ui/frame/CTabDialog.h"

#include <atomic>
#include <memory>
#include <thread>

class Event;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

// The service page: service functions that run only while the calibration lock is open
// (commissioning, leaving for the shell, restart, the analyser's error log, the multilevel import,
// the block checksums), the user functions (touch calibration), the diagnostic log and the display
// contrast.
class CDlgService : public CTabDialog {
    Q_OBJECT

public:
    enum ServiceFunction {
        NoFunction,
        Commissioning,
        LeaveToShell,
        Restart,
        FetchErrorLog,
        ImportMultilevel,
        BlockCrcs,
    };

    explicit CDlgService(QWidget* parent = nullptr);
    ~CDlgService() override;

    bool OnInitDialog() override;
    void UpdateTexts() override;

    // BN_CLICKED of the two Execute buttons and the diagnosis button.
    void ExecuteServiceFunction();
    void ExecuteUserFunction();
    void OnDiagnose();
    // Timer 1 and showing the page: the service Execute button follows the calibration lock (and
    // stays disabled while an error-log fetch runs).
    void OnTimer();
    // The multilevel import; the status code raised (240 or 241).
    int LoadMultilevelFile();
    // Whether an error-log fetch is running on its worker thread.
    bool FetchRunning() const { return m_fetchRunning.load(); }
    // Ends a running fetch and waits for its thread (shut-down).
    void StopFetch();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnServiceSelChange();
    void SetDisplayContrast(int position);
    void StartErrorLogFetch();
    void OnFetchDone();

    QLabel* m_serviceCaption;
    QComboBox* m_serviceList;
    QPushButton* m_serviceExecute;
    QLabel* m_userCaption;
    QComboBox* m_userList;
    QPushButton* m_userExecute;
    QLabel* m_contrastCaption;
    QSlider* m_contrast;
    QLabel* m_dark;
    QLabel* m_light;
    QPushButton* m_diagnose;
    QLabel* m_warning;
    QTimer* m_timer;

    std::unique_ptr<Event> m_fetchStop;
    std::thread m_fetchThread;
    std::atomic<bool> m_fetchRunning{false};
};
