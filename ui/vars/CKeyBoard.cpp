/*
 * Paints an on-screen keyboard as eight prepared pictures, one per modifier state, and turns mouse
 * presses into edits of a bound QLineEdit. The typing rules sit in m_model: the widget hands it
 * touches in picture coordinates and then shows the picture that matches its state. The model
 * reaches the line edit through LineEditTarget, which the widget owns and the model only points
 * to. Nothing is painted or typed until SetLayout has accepted a layout, since that call selects
 * the key tables and builds the pictures.
 */
#include "ui/vars/CKeyBoard.h"

#include "ui/frame/GcFonts.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {

// The line edit as the keyboard's target.
class LineEditTarget : public KeyboardTarget {
public:
    explicit LineEditTarget(QLineEdit* edit)
        : m_edit(edit)
    {
    }
    void Focus() override
    {
        if (m_edit)
            m_edit->setFocus();
    }
    int TextLength() const override { return m_edit ? static_cast<int>(m_edit->text().size()) : 0; }
    void GetSelection(int& start, int& end) const override
    {
        start = end = 0;
        if (!m_edit)
            return;
        // selectionEnd is the index just after the last selected character, so end is exclusive;
        // without a selection both values are the caret.
        if (m_edit->hasSelectedText()) {
            start = m_edit->selectionStart();
            end = m_edit->selectionEnd();
        } else {
            start = end = m_edit->cursorPosition();
        }
    }
    void SetSelection(int start, int end) override
    {
        // QLineEdit takes a length, not an end: 4..5 becomes setSelection(4, 1).
        if (m_edit)
            m_edit->setSelection(start, end - start);
    }
    void ReplaceSelection(const std::u16string& text) override
    {
        if (!m_edit)
            return;
        // Empty text means delete. With no selection del() removes the character right of the
        // cursor, so a caller must select what it wants gone first.
        if (text.empty())
            m_edit->del();
        else
            m_edit->insert(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
    }
    void SetCaret(int position) override
    {
        if (m_edit)
            m_edit->setCursorPosition(position);
    }
    void PostKey(int virtualKey) override
    {
        if (!m_edit)
            return;
        // 13 becomes Return; any other value becomes Escape.
        const int key = virtualKey == 13 ? Qt::Key_Return : Qt::Key_Escape;
        // The event queue takes ownership of the event and delivers it from the event loop, after
        // the touch has been handled.
        QCoreApplication::postEvent(m_edit, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    }

private:
    // Turns null when the line edit is destroyed, which is why each method tests it first.
    QPointer<QLineEdit> m_edit;
};

// A key face: a raised key with a light top, darker for a dead key.
void PaintFace(QPainter& p, const QRect& r, bool dead)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, dead ? QColor(0xE8, 0xD8, 0xA0) : QColor(0xF4, 0xF4, 0xF4));
    g.setColorAt(1, dead ? QColor(0xC0, 0xA8, 0x60) : QColor(0xC8, 0xC8, 0xC8));
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

void DrawArrow(QPainter& p, QRect r, unsigned type)
{
    // Leaves an odd size, so the centre is a whole pixel: a 28 x 28 key at 0,0 shrinks to 7..19
    // with centre 13. For KEY_LEFT the tip is then at x 9 and the head's ends at 13,9 and 13,17.
    r.adjust(7, 7, -8, -8);
    p.setPen(QPen(Qt::black, 3));
    const int cx = r.center().x();
    const int cy = r.center().y();
    QPoint tip, tail, a, b;
    switch (type) {
    case KEY_LEFT:
    case KEY_BACKSPACE:
        tip = {r.left() + 2, cy};
        tail = {r.right(), cy};
        a = {tip.x() + 4, cy - 4};
        b = {tip.x() + 4, cy + 4};
        break;
    case KEY_RIGHT:
        tip = {r.right() - 2, cy};
        tail = {r.left(), cy};
        a = {tip.x() - 4, cy - 4};
        b = {tip.x() - 4, cy + 4};
        break;
    case KEY_UP:
        tip = {cx, r.top() + 2};
        tail = {cx, r.bottom()};
        a = {cx - 4, tip.y() + 4};
        b = {cx + 4, tip.y() + 4};
        break;
    default:
        tip = {cx, r.bottom() - 2};
        tail = {cx, r.top()};
        a = {cx - 4, tip.y() - 4};
        b = {cx + 4, tip.y() - 4};
        break;
    }
    p.drawLine(tail, tip);
    p.drawLine(tip, a);
    p.drawLine(tip, b);
}

} // namespace

CKeyBoard::CKeyBoard(std::function<std::uint64_t()> clock, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(clock))
{
    setObjectName(QStringLiteral("CKeyBoard"));
}

CKeyBoard::~CKeyBoard() = default;

void CKeyBoard::SetEdit(QLineEdit* edit)
{
    m_target = std::make_unique<LineEditTarget>(edit);
    // The model keeps a bare pointer, so it must be given the new adapter as soon as the old one
    // is gone.
    m_model.SetTarget(m_target.get());
}

void CKeyBoard::SetLayout(int number)
{
    // A refused number leaves the model's layout as it was, so the existing pictures still match
    // it.
    if (!m_model.SetLayout(number))
        return;
    BuildKeyImages();
    update();
}

QPoint CKeyBoard::ImageOrigin() const
{
    return QPoint((width() - IMAGE_WIDTH) / 2, (height() - IMAGE_HEIGHT) / 2);
}

QRect CKeyBoard::KeyRect(const KeyboardKey& key) const
{
    return QRect(key.left, key.top, key.right - key.left, key.bottom - key.top)
        .translated(ImageOrigin());
}

void CKeyBoard::BuildKeyImages()
{
    const KeyboardLayout* layout = m_model.Tables();
    if (!layout)
        return;
    const QFont large = CreateGcFont(18, 700, "Tahoma");
    const QFont small = CreateGcFont(12, 700, "Tahoma");
    // s holds the KB_ bits themselves, so it indexes both a key's chars and m_images.
    for (unsigned s = 0; s < 8; ++s) {
        QImage image(IMAGE_WIDTH, IMAGE_HEIGHT, QImage::Format_RGB32);
        image.fill(QColor(0x99, 0x99, 0x99));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        bool enterDrawn = false;
        for (const KeyboardKey& k : layout->keys) {
            if (k.type == KEY_TABLE_END)
                break;
            const QRect r(k.left, k.top, k.right - k.left, k.bottom - k.top);
            // One face of 58 pixels (y 32 to 90) stands for both Enter parts. The last character
            // key of the next row (x 390 to 418) comes later in the table and is painted over the
            // lower left of this face (from x 406), which gives Enter its stepped shape.
            if (k.type == KEY_ENTER_UPPER && !enterDrawn) {
                enterDrawn = true;
                PaintFace(p, QRect(k.left, k.top, r.width(), 58), false);
                p.setFont(large);
                p.setPen(Qt::black);
                p.drawText(QRect(k.left, k.top, r.width(), 28), Qt::AlignCenter,
                           QString::fromLatin1(k.label));
                continue;
            }
            if (k.type == KEY_GAP || k.type == KEY_ENTER_UPPER || k.type == KEY_ENTER_LOWER)
                continue;
            const int w = r.width();
            // These are the widths the two geometries produce. A key of another width would stay
            // unpainted yet still react to touches, so extend the list with the tables.
            if (w != 28 && w != 42 && w != 56 && w != 58 && w != 72 && w != 214)
                continue;
            const char16_t ch = k.type == KEY_CHAR ? k.chars[s] : u'\0';
            // The face depends on the character of this state: the German ^ key is dark without
            // Shift but light with it, as ° is not a dead key.
            PaintFace(p, r, w == 28 && k.type == KEY_CHAR && m_model.IsDeadKey(ch));
            // Relies on the order of KeyType: KEY_INS to KEY_PGDN are consecutive, as are KEY_LEFT
            // to KEY_DOWN below.
            const bool smallFont =
                k.type == KEY_ESC || k.type == KEY_DEL || (k.type >= KEY_INS && k.type <= KEY_PGDN);
            p.setFont(smallFont ? small : large);
            p.setPen(Qt::black);
            if (k.type == KEY_CHAR) {
                if (ch != 0)
                    p.drawText(r, Qt::AlignCenter, QString(QChar(ch)));
            } else if (k.type == KEY_BACKSPACE) {
                DrawArrow(p, r.adjusted(0, 0, -14, 0), KEY_BACKSPACE);
            } else if (k.type >= KEY_LEFT && k.type <= KEY_DOWN) {
                DrawArrow(p, r, k.type);
            } else {
                p.drawText(r, Qt::AlignCenter, QString::fromLatin1(k.label));
            }
            const bool latched = (k.type == KEY_SHIFT && (s & KB_SHIFT)) ||
                                 (k.type == KEY_ALTGR && (s & KB_ALTGR)) ||
                                 (k.type == KEY_CAPS && (s & KB_CAPS));
            if (latched) {
                // XOR with white inverts the finished key, label included. The normal mode must be
                // restored, or the next keys would be XORed too.
                p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
                p.fillRect(r, Qt::white);
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            }
        }
        // Painting has to end before the image is shared with m_images.
        p.end();
        m_images[s] = image;
    }
}

void CKeyBoard::paintEvent(QPaintEvent*)
{
    const QImage& image = m_images[m_model.State() & 7];
    // Null until the first layout is accepted.
    if (image.isNull())
        return;
    QPainter p(this);
    p.drawImage(ImageOrigin(), image);
}

void CKeyBoard::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint() - ImageOrigin();
    // True only when the modifier state changed; typed text alone needs no new picture.
    if (m_model.Touch(at.x(), at.y()))
        update();
    event->accept();
}
