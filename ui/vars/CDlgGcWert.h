#pragma once

#include "ui/vars/VarEditorRules.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
struct VarDescriptor;

// The editor of one variable: everything about it, its value field or choice list, the locks'
// state, help, default, and stepping to the next or previous variable. Shown frameless over the
// whole screen, so that the remote display shows it too. Every write goes through the access
// layer, which decides again. GUI thread only.
class CDlgGcWert : public QDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 137;
    static constexpr int TIMER_MS = 1000;
    static constexpr int ERROR_MS = 3000;
    static constexpr const char* MASK = "********";

    // Runs the text entry for `text` (secret: typed characters echo as '*'); true after OK.
    using TextEntry = std::function<bool(QWidget* parent, QString& text, bool secret)>;
    // Shows a refusal (caption "Error", closing itself after ERROR_MS).
    using ErrorSink = std::function<void(QWidget* parent, const QString& text)>;

    explicit CDlgGcWert(QWidget* parent = nullptr);

    // The variable to show; for "SetLocalTime" its value is first set to the current local time.
    void SetVariable(const VarDescriptor* var);
    const VarDescriptor* Variable() const { return m_var; }
    // True once a write was accepted.
    bool Changed() const { return m_changed; }

    void SetTextEntry(TextEntry entry) { m_textEntry = std::move(entry); }
    void SetErrorSink(ErrorSink sink) { m_errorSink = std::move(sink); }

    // Handlers, public for tests.
    void Apply();
    void OnShowDefault();
    void OnNextVariable();
    void OnPrevVariable();
    void OnValueTouched();
    void UpdateAccessState();
    const VarEditorControls& Controls() const { return m_controls; }
    QLineEdit* ValueField() const { return m_value; }
    QComboBox* ChoiceList() const { return m_choice; }
    QPlainTextEdit* HelpField() const { return m_help; }

    void reject() override;
    void accept() override {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FillFromVariable();
    void ApplyControls();
    void LoadHelpText();
    void ShowCurrentValue();
    VarEditorSubject Subject() const;

    const VarDescriptor* m_var = nullptr;
    bool m_changed = false;
    bool m_codeword = false;
    VarEditorControls m_controls;
    TextEntry m_textEntry;
    ErrorSink m_errorSink;

    QLabel* m_path;
    QLabel* m_lock;
    QLabel* m_code;
    QLabel* m_name;
    QLineEdit* m_value;
    QComboBox* m_choice;
    QLabel* m_unit;
    QLabel* m_minCaption;
    QLabel* m_min;
    QLabel* m_maxCaption;
    QLabel* m_max;
    QLabel* m_numberCaption;
    QLabel* m_number;
    QLabel* m_protectCaption;
    QLabel* m_protect;
    QLabel* m_positionCaption;
    QLabel* m_position;
    QLabel* m_macroCaption;
    QLabel* m_macro;
    QPlainTextEdit* m_help;
    QPushButton* m_back;
    QPushButton* m_accept;
    QPushButton* m_default;
    QPushButton* m_prev;
    QPushButton* m_next;
};
