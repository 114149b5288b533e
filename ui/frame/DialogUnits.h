#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

// Dialog templates are laid out in dialog units. They convert with the fixed base units 6 x 13
// pixels of the device's dialog font, never with run-time font metrics: the pages mix pixel
// drawing with template controls, and other base units would make them collide.
constexpr int DLU_BASE_X = 6;
constexpr int DLU_BASE_Y = 13;

// a * b / c rounded to the nearest integer, halves away from zero; 0 when c is 0.
int MulDiv(int a, int b, int c);

int DluToPixelsX(int x);
int DluToPixelsY(int y);
// A template rectangle (x, y, width, height in dialog units) in pixels.
QRect DluRect(int x, int y, int cx, int cy);

// Builds the controls of one template: each gets its pixel geometry and the object name
// "c<id>", by which pages, tests and the screen probe address it.
class DialogTemplate {
public:
    explicit DialogTemplate(QWidget* parent)
        : m_parent(parent)
    {
    }

    template <class W, class... Args> W* Add(int id, int x, int y, int cx, int cy, Args&&... args)
    {
        auto* w = new W(std::forward<Args>(args)..., m_parent);
        Place(w, id, x, y, cx, cy);
        return w;
    }

    static QString ControlName(int id) { return QStringLiteral("c%1").arg(id); }

private:
    static void Place(QWidget* w, int id, int x, int y, int cx, int cy);
    QWidget* m_parent;
};
