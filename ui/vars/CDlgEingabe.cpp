/*
 * Runs a text entry whose result, m_text, is kept apart from the field being edited. SetText fills
 * both, accept copies the field into m_text, and a cancelled dialog leaves m_text alone, so the
 * caller then reads back the text it handed in.
 */
#include "ui/vars/CDlgEingabe.h"

#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "ui/frame/DialogUnits.h"
#include "ui/vars/CKeyBoard.h"
#include "ui/vars/VarPageHelpers.h"

#include <QLineEdit>
#include <QPushButton>

CDlgEingabe::CDlgEingabe(QWidget* parent, std::function<std::uint64_t()> clock)
    : QDialog(parent)
{
    PrepareScreenDialog(this, "CDlgEingabe");

    DialogTemplate t(this);
    m_field = t.Add<QLineEdit>(1157, 32, 12, 363, 12);
    m_keyboard = t.Add<CKeyBoard>(1158, 32, 30, 363, 96, std::move(clock));
    // The captions are the template's and are not translated.
    m_cancel = t.Add<QPushButton>(2, 6, 129, 90, 15, QStringLiteral("Abbrechen"));
    m_ok = t.Add<QPushButton>(1, 110, 129, 90, 15, QStringLiteral("OK"));
    m_cancel->setAutoDefault(false);
    m_ok->setAutoDefault(true);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &CDlgEingabe::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CDlgEingabe::reject);
    m_keyboard->SetEdit(m_field);
    // Layout 0 (German) for language 0, US English for every other language.
    m_keyboard->SetLayout(GetU16(Var::Language) == 0 ? 0 : 1);
}

void CDlgEingabe::showEvent(QShowEvent* event)
{
    setGeometry(0, 0, 640, 240);
    // Only the first show loads and selects the text, so that the first character typed replaces
    // it; a later show keeps the field as it is.
    if (!m_initialised) {
        m_initialised = true;
        m_field->setText(m_text);
        m_field->selectAll();
        m_field->setFocus();
    }
    QDialog::showEvent(event);
}

void CDlgEingabe::SetText(const QString& text)
{
    m_text = text;
    m_field->setText(text);
}

void CDlgEingabe::SetSecret(bool secret)
{
    m_field->setEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal);
    m_field->setStyleSheet(secret ? QStringLiteral("lineedit-password-character: 42") : QString());
}

void CDlgEingabe::accept()
{
    // Copied before the base call ends the dialog, so that GetText is already current when exec()
    // returns.
    m_text = m_field->text();
    QDialog::accept();
}
