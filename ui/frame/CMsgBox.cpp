/*
 * Turns MB_* flags into a QMessageBox and runs it modally, with an optional single-shot timer that
 * rejects it. The box lives on the stack of Show, so Box() is non-null only while exec runs. A
 * hidden carrier widget, when created beforehand, leads to the owner window.
 */
#include "ui/frame/CMsgBox.h"

#include <QMessageBox>
#include <QTimer>

namespace {

QMessageBox::Icon IconOf(unsigned type)
{
    // The icon sits in bits 4 to 7 and the buttons in bits 0 to 3: type 0x34 gives Warning here
    // and Yes and No in ButtonsOf.
    switch (type & 0xF0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

QMessageBox::StandardButtons ButtonsOf(unsigned type)
{
    switch (type & 0x0F) {
    case MB_OKCANCEL:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNO:
        return QMessageBox::Yes | QMessageBox::No;
    default:
        return QMessageBox::Ok;
    }
}

} // namespace

CMsgBox::~CMsgBox()
{
    // The QPointer is null if the parent has already destroyed the carrier, so it is not deleted
    // twice.
    delete m_carrier.data();
}

void CMsgBox::CreateCarrier(QWidget* parent)
{
    if (m_carrier)
        return;
    m_carrier = new QWidget(parent);
    m_carrier->setObjectName(QStringLiteral("Hi"));
    m_carrier->setGeometry(0, 0, 0, 0);
    m_carrier->hide();
}

void CMsgBox::Show(const QString& text, const QString& caption, int timeMs, unsigned type,
                   bool autoClose)
{
    m_caption = caption;
    QWidget* owner = m_carrier ? m_carrier->window() : nullptr;
    QMessageBox box(IconOf(type), caption, text, ButtonsOf(type), owner);
    box.setObjectName(QStringLiteral("CMsgBox"));
    m_box = &box;
    // Declared after the box and so destroyed before it: the timeout cannot reach a dead box.
    QTimer timer;
    if (autoClose) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &box, [&box] { box.reject(); });
        timer.start(timeMs);
    }
    (void)box.exec();
    m_box = nullptr;
}
