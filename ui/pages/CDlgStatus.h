#pragma once

#include "ui/frame/CTabDialog.h"

#include <array>
#include <cstdint>
#include <vector>

class QLabel;
class QTimer;

// The analyser status page: the instrument state; per channel the set and actual values of column
// temperature, injector temperature and column pressure and the column state; the pressures of the
// sample gas and the two carrier gases with their supervision pictures. Disabled channels are
// grey, states coloured; while the analyser does not answer the actual values read "0.00" and the
// column states "OFFLINE". GUI thread only.
class CDlgStatus : public CTabDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 132;
    static constexpr int TIMER_MS = 1000;
    static constexpr int CHANNELS = 3;

    explicit CDlgStatus(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void UpdateTexts() override;
    // Timer 1: the values while visible; the pictures and the offline override always.
    void OnTimer();
    void RefreshValues();
    // The y of the blue separator line, 5 pixels above the sample-gas label.
    int SeparatorY() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Field {
        QLabel* label;
        std::uint16_t var; // index of the variable in the store
        int channel;       // 0..2, or -1
        bool state;        // a column-state field
        bool actual;       // an actual value, zeroed while offline
    };

    void AddField(int id, int x, int y, int cx, std::uint16_t var, int channel, bool state,
                  bool actual);
    void SetValueText(const Field& field, const std::array<std::uint16_t, CHANNELS>& enables);
    void ApplyColours(const Field& field, const std::array<std::uint16_t, CHANNELS>& enables);

    std::vector<Field> m_fields;        // in refresh order
    QLabel* m_sampleGasLabel = nullptr; // 1151
    QLabel* m_sampleGasPicture = nullptr;
    QLabel* m_carrierPicture1 = nullptr;
    QLabel* m_carrierPicture2 = nullptr;
    QTimer* m_timer = nullptr;
};
