#pragma once

#include "ui/pages/BakeOutSequence.h"

#include <QDialog>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The bake-out dialog: when five start conditions hold and the operator confirmed the set-points,
// it drives the analyser through bake-out, cool-down and equilibration by writing column
// temperatures, pressures and the TCD power. The writes of a phase run on a worker thread of the
// dialog, so a slow analyser never blocks the screen; their result is applied when they finish.
// Any end of the dialog during a run (close, Escape, a reset of the screen, shut-down) first puts
// the measurement set-points back and switches the TCD power on. No page opens it.
class CDlgAusheizen : public QDialog {
    Q_OBJECT

public:
    // registers may be null: every write then fails.
    explicit CDlgAusheizen(QWidget* parent = nullptr, BakeOutRegisters* registers = nullptr);
    ~CDlgAusheizen() override;

    void OnTimer();
    void OnConfirmSettings(bool checked);
    void OnStartCancel();
    void OnCloseWindow();

    bool ConditionsMet() const { return m_conditionsMet; }
    bool SettingsConfirmed() const { return m_confirmed; }
    const BakeOutSequence& Sequence() const { return m_sequence; }
    // Waits until the queued register writes are done and their results applied (tests).
    void WaitForWrites();

    void done(int result) override;

private:
    void SetTexts();
    bool CheckConditions();
    void ShowSetPoints();
    void StartBakeOut();
    void ShowActualValues(int remaining);
    void SetHighlight(bool on);
    void UpdateStartButton();
    void Queue(const BakeOutWrites& writes);
    void WorkerLoop();
    void OnWritesDone(BakeOutWrites::Kind kind, bool pressuresOk);
    void RestoreAfterEarlyEnd();

    BakeOutRegisters* m_registers;
    BakeOutSequence m_sequence;
    bool m_conditionsMet = false;
    bool m_confirmed = false;
    bool m_highlight = false;

    QGroupBox* m_groupConditions;
    QGroupBox* m_groupSettings;
    QGroupBox* m_groupStatus;
    QCheckBox* m_confirm;
    QPushButton* m_startCancel;
    QPushButton* m_close;
    QProgressBar* m_progress;
    QTimer* m_timer;

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<BakeOutWrites> m_jobs;
    int m_busy = 0; // queued or running jobs whose result is not applied yet
    bool m_stop = false;
    std::thread m_worker;
};
