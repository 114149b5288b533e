#pragma once

#include "ui/frame/CTabDialog.h"

#include <QString>

#include <array>

class CTrendOld;
class QComboBox;
class QLabel;
class QScrollBar;

// The trend page: the operator picks a stream category and a value (a result, a component or a
// configured user archive channel), and the graph shows its course over the newest analyses. The
// scroll bar sets the graph's vertical compression by single steps or a released thumb. Every
// showing starts without a chosen value. Enter and Escape do nothing here. GUI thread only.
class CDlgTrends : public CTabDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 167;

    explicit CDlgTrends(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void UpdateTexts() override;

    void OnSelchangeCategory();
    void OnSelchangeValue();

    CTrendOld* Trend() const { return m_trend; }
    // The unit text of a value index ("" for none), UnitHs read now.
    QString UnitText(int valueIndex) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OnScrollAction(int action);
    void ApplyScroll(int pos);
    void ResetGraph();

    QComboBox* m_categoryCombo = nullptr;
    QComboBox* m_valueCombo = nullptr;
    QLabel* m_unitLabel = nullptr;
    QScrollBar* m_scrollBar = nullptr;
    CTrendOld* m_trend = nullptr;
    QLabel* m_popup = nullptr;
    std::array<QString, 20> m_channelUnits;
};
