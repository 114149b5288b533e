#pragma once

#include "ui/frame/CSplitterDialog.h"
#include "ui/frame/ColorRef.h"

#include <functional>

class CGcWertTree;
class QLabel;
class QTableWidget;
struct VarDescriptor;

// Background of a variable's row by its class: B light yellow, E and Z light red, N blue; the
// list's default (invalid colour) for the others.
QColor RowColourForClass(char classLetter);

// The variable browser: the heading tree on the left, the visible variables of the selected
// heading on the right (name, value, unit), refreshed every second while shown. Touching a row
// opens the variable editor. GUI thread only.
class CDlgDetail : public CSplitterDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 134;
    static constexpr int TIMER_MS = 1000;
    static constexpr int MIN_COLUMN = 50;

    // Runs the editor for a variable modally; true when a value was applied.
    using EditorRunner = std::function<bool(QWidget* parent, const VarDescriptor& var)>;

    explicit CDlgDetail(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void UpdateTexts() override;
    void ShowGroup() override;

    // Replaces the editor (tests); by default the variable editor runs.
    void SetEditorRunner(EditorRunner runner) { m_runEditor = std::move(runner); }
    CGcWertTree* Tree() const { return m_tree; }
    QTableWidget* List() const { return m_list; }
    // One refresh pass of the timer (tests call it directly).
    void OnTimer();

private:
    void RefreshRow(int row);
    void LayoutColumns();
    void OnListClick(int row);
    const VarDescriptor* RowVar(int row) const;

    CGcWertTree* m_tree;
    QTableWidget* m_list;
    QLabel* m_caption;
    SplitterPane m_treePane;
    SplitterPane m_listPane;
    EditorRunner m_runEditor;
};
