/*
 * Gives the pages a filled background and consumes Enter, keypad Enter and Escape, leaving other
 * keys to QWidget.
 */
#include "ui/frame/CTabDialog.h"

#include <QKeyEvent>

CTabDialog::CTabDialog(int templateId, const char* className, QWidget* parent)
    : QWidget(parent)
    , m_templateId(templateId)
{
    setObjectName(QString::fromLatin1(className));
    setAutoFillBackground(true);
}

void CTabDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // An accepted key is not passed on to the parent, where a dialog would act on it.
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
