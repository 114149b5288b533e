#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QMessageBox;
class QTimer;

constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_OKCANCEL = 0x01;
constexpr unsigned MB_YESNO = 0x04;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;

// A message box that can close itself after a time, so that an informational message never
// blocks an unattended screen. Used as a local object for one message: CreateCarrier with the
// calling page, then Show. The timer closes this object's own box, never another window with the
// same caption. GUI thread only.
class CMsgBox {
public:
    static constexpr int CARRIER_ID = 1000;

    CMsgBox() = default;
    ~CMsgBox();
    CMsgBox(const CMsgBox&) = delete;
    CMsgBox& operator=(const CMsgBox&) = delete;

    // Creates the invisible carrier window once; later calls do nothing.
    void CreateCarrier(QWidget* parent);
    // Shows a modal box (type flags MB_*) and returns when the operator or, with autoClose, the
    // timer after timeMs closed it. The box's answer is not used.
    void Show(const QString& text, const QString& caption, int timeMs, unsigned type,
              bool autoClose);
    const QString& Caption() const { return m_caption; }
    // The box while it is shown, else null.
    QMessageBox* Box() const { return m_box; }

private:
    QString m_caption;
    QPointer<QWidget> m_carrier;
    QPointer<QMessageBox> m_box;
};
