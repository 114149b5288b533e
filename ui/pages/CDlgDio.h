#pragma once

#include "ui/frame/CTabDialog.h"

#include <string_view>

class QLabel;
class QTableWidget;
class QTimer;

// The digital I/O page: the 20 digital inputs with their warning texts and a lamp that shows
// whether each input's warning condition holds, and the 12 outputs with their functions and a
// lamp that shows whether each is switched on. Refreshed every second while visible; texts and
// lamps are written only when they change. GUI thread only.
class CDlgDio : public CTabDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 151;
    static constexpr int TIMER_MS = 1000;
    static constexpr int INPUTS = 20;
    static constexpr int OUTPUTS = 12;

    explicit CDlgDio(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void UpdateTexts() override;
    // Timer 1: the refresh, while the page is visible.
    void OnTimer();
    void Refresh();

    // An input's lamp: grey while its mode is off, red while the input is in its warning state,
    // else green.
    static std::string_view InputLamp(int mode, int input, int polarity);

    QTableWidget* Inputs() const { return m_inputs; }
    QTableWidget* Outputs() const { return m_outputs; }

private:
    void SetUpList(QTableWidget* list);

    QTableWidget* m_inputs;
    QTableWidget* m_outputs;
    QLabel* m_inputCaption;
    QLabel* m_outputCaption;
    QTimer* m_timer;
};
