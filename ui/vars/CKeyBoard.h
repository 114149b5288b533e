#pragma once

#include "ui/vars/KeyboardModel.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <memory>

class QLineEdit;

// The touch keyboard: eight pictures of the whole keyboard, one per modifier state, painted once
// per layout; a touch types into the bound line edit by the rules of KeyboardModel and swaps the
// picture when the modifiers change. GUI thread only.
class CKeyBoard : public QWidget {
    Q_OBJECT

public:
    static constexpr int IMAGE_WIDTH = 542;
    static constexpr int IMAGE_HEIGHT = 152;

    explicit CKeyBoard(std::function<std::uint64_t()> clock = {}, QWidget* parent = nullptr);
    ~CKeyBoard() override;

    void SetEdit(QLineEdit* edit);
    // 0 German, 1 US English, 2..8 the national layouts (see GetKeyboardLayout); any other
    // number changes nothing.
    void SetLayout(int number);
    const KeyboardModel& Model() const { return m_model; }
    const QImage& Image(unsigned state) const { return m_images[state & 7]; }
    // The image's top-left corner in the widget (it is centred).
    QPoint ImageOrigin() const;
    // Where a key lies in widget coordinates (tests and the probe tap there).
    QRect KeyRect(const KeyboardKey& key) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void BuildKeyImages();

    KeyboardModel m_model;
    std::unique_ptr<KeyboardTarget> m_target;
    std::array<QImage, 8> m_images;
};
