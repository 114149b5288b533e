#pragma once

#include "ui/frame/CTabDialog.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QTableWidget;
struct VarDescriptor;

// The name the user page shows for a variable: the operator's own name of a monitored input
// (numbers 11010..11050), "Messwert" for the measured inputs 10510..10520 (even), else the
// display name. Read under the data lock.
std::string UserRowName(const VarDescriptor& var);

// The user page: up to twenty variables chosen by number in UserScreen_0..19, with path, name,
// value and unit, refreshed every second; the rows are rebuilt when a choice changed. A double
// touch opens the variable editor. Enter and Escape do nothing here. GUI thread only.
class CDlgUser : public CTabDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 138;
    static constexpr int ROWS = 20;
    static constexpr int TIMER_MS = 1000;

    using EditorRunner = std::function<bool(QWidget* parent, const VarDescriptor& var)>;

    explicit CDlgUser(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void UpdateTexts() override;
    void SetEditorRunner(EditorRunner runner) { m_runEditor = std::move(runner); }
    QTableWidget* List() const { return m_list; }
    // One pass of the timer (tests call it directly).
    void OnTimer();
    void OnListDblClk(int row);

private:
    void RebuildRows();
    void RowTexts(int row);
    void RefreshRow(int row);

    QTableWidget* m_list;
    std::array<std::uint16_t, ROWS> m_numbers{};
    std::array<const VarDescriptor*, ROWS> m_vars{};
    std::array<const VarDescriptor*, ROWS> m_settings{};
    EditorRunner m_runEditor;
};
