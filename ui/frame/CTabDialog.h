#pragma once

#include "ui/frame/PageCalls.h"

#include <QWidget>

// The base of the tab pages: a child of the top-level dialog below the tab row, shown and hidden
// only by the navigation. Enter and Escape never end or hide it. The page's object name is its
// class name, which the screen probe reports.
class CTabDialog : public QWidget, public PageCalls {
    Q_OBJECT

public:
    CTabDialog(int templateId, const char* className, QWidget* parent = nullptr);

    int TemplateId() const { return m_templateId; }
    // The page's own set-up, after its creation; returns true.
    virtual bool OnInitDialog() { return true; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_templateId;
};
