#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class CKeyBoard;
class QLineEdit;
class QPushButton;

// Text entry: a one-line field above the on-screen keyboard, with OK (the default button) and
// Cancel. Enter and Escape, also from the keyboard's keys, act as OK and Cancel. In secret mode
// every character echoes as '*'. GUI thread only.
class CDlgEingabe : public QDialog {
    Q_OBJECT

public:
    static constexpr int TEMPLATE_ID = 148;

    // clock: the keyboard's millisecond clock (tests inject one); a steady clock when empty.
    explicit CDlgEingabe(QWidget* parent = nullptr, std::function<std::uint64_t()> clock = {});

    void SetText(const QString& text);
    // After OK the text confirmed, otherwise the text handed in.
    const QString& GetText() const { return m_text; }
    void SetSecret(bool secret);

    QLineEdit* Field() const { return m_field; }
    CKeyBoard* Keyboard() const { return m_keyboard; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString m_text;
    QLineEdit* m_field;
    CKeyBoard* m_keyboard;
    QPushButton* m_cancel;
    QPushButton* m_ok;
    bool m_initialised = false;
};
