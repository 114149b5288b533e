#include "ui/frame/Artwork.h"

#include "ui/frame/ColorRef.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTableWidgetItem>

#include <array>

namespace {

struct Lamp {
    std::string_view name;
    COLORREF colour;
};

constexpr std::array<Lamp, 5> LAMPS{{
    {"lamp green", 0x00C800},
    {"lamp red", 0x3232E6},
    {"lamp yellow", 0x00FFFF},
    {"lamp grey", 0xC8D0D4},
    {"lamp off", 0x404040},
}};

struct StatusPicture {
    std::string_view name;
    COLORREF colour;
    char glyph; // 'v' tick, '!' exclamation, 'x' cross, '>' run, 's' stop
};

constexpr std::array<StatusPicture, 6> STATUS{{
    {"status ok", 0x00C800, 'v'},
    {"status warning", 0x00FFFF, '!'},
    {"status error", 0x3232E6, 'x'},
    {"status run", 0xFF6600, '>'},
    {"status stop", 0x808080, 's'},
    {"status off", 0xFF0000, 'x'},
}};

constexpr std::array<std::string_view, 9> KEYS{"key up",    "key down",  "key left",
                                               "key right", "key enter", "key back",
                                               "key clear", "key plus",  "key minus"};

void PaintLamp(QPainter& p, const QRectF& r, COLORREF colour)
{
    const QColor c = ColorFromRef(colour);
    QRadialGradient g(r.center() - QPointF(r.width() / 6, r.height() / 6), r.width() / 2);
    g.setColorAt(0, c.lighter(160));
    g.setColorAt(1, c);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(g);
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
}

void PaintStatus(QPainter& p, const QRectF& r, const StatusPicture& s)
{
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(ColorFromRef(s.colour));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.width() / 5, r.height() / 5);
    const QRectF in = r.adjusted(r.width() / 4, r.height() / 4, -r.width() / 4, -r.height() / 4);
    p.setPen(QPen(Qt::black, qMax(1.5, r.width() / 10), Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    switch (s.glyph) {
    case 'v':
        p.drawPolyline(QPolygonF{{in.left(), in.center().y()},
                                 {in.center().x() - in.width() / 8, in.bottom()},
                                 {in.right(), in.top()}});
        break;
    case '!':
        p.drawLine(QPointF(in.center().x(), in.top()),
                   QPointF(in.center().x(), in.bottom() - in.height() / 3));
        p.drawPoint(QPointF(in.center().x(), in.bottom()));
        break;
    case 'x':
        p.drawLine(in.topLeft(), in.bottomRight());
        p.drawLine(in.topRight(), in.bottomLeft());
        break;
    case '>':
        p.setBrush(Qt::black);
        p.drawPolygon(QPolygonF{in.topLeft(), {in.right(), in.center().y()}, in.bottomLeft()});
        break;
    default:
        p.setBrush(Qt::black);
        p.drawRect(in);
        break;
    }
}

void PaintPadlock(QPainter& p, const QRectF& r, bool open)
{
    const QRectF body(r.left() + r.width() * 0.15, r.top() + r.height() * 0.45, r.width() * 0.7,
                      r.height() * 0.5);
    const QRectF shackle(r.left() + r.width() * 0.28, r.top() + r.height() * 0.08, r.width() * 0.44,
                         r.height() * 0.6);
    p.setPen(QPen(QColor(90, 90, 90), qMax(1.5, r.width() / 9)));
    p.setBrush(Qt::NoBrush);
    QRectF arc = shackle;
    if (open)
        arc.translate(r.width() * 0.22, -r.height() * 0.05);
    p.drawArc(arc, 0, 180 * 16);
    if (!open)
        p.drawLine(QPointF(arc.right(), arc.center().y()), QPointF(arc.right(), body.top()));
    p.drawLine(QPointF(arc.left(), arc.center().y()), QPointF(arc.left(), body.top()));
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(open ? ColorFromRef(0x00C800) : ColorFromRef(0x00C8FF));
    p.drawRect(body);
    p.setBrush(Qt::black);
    p.drawEllipse(body.center(), body.width() / 10, body.width() / 10);
}

void PaintKey(QPainter& p, const QRectF& r, std::string_view name)
{
    p.setPen(QPen(QColor(64, 64, 64), 1));
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(250, 250, 250));
    g.setColorAt(1, QColor(200, 200, 200));
    p.setBrush(g);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    const QRectF in = r.adjusted(r.width() / 4, r.height() / 4, -r.width() / 4, -r.height() / 4);
    const QPointF c = in.center();
    p.setPen(QPen(Qt::black, qMax(1.5, r.width() / 14), Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::black);
    auto arrow = [&](QPointF tip, QPointF a, QPointF b) { p.drawPolygon(QPolygonF{tip, a, b}); };
    if (name == "key up")
        arrow({c.x(), in.top()}, in.bottomLeft(), in.bottomRight());
    else if (name == "key down")
        arrow({c.x(), in.bottom()}, in.topLeft(), in.topRight());
    else if (name == "key left")
        arrow({in.left(), c.y()}, in.topRight(), in.bottomRight());
    else if (name == "key right")
        arrow({in.right(), c.y()}, in.topLeft(), in.bottomLeft());
    else if (name == "key enter") {
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{in.topRight(), {in.right(), c.y()}, {in.left(), c.y()}});
        p.setBrush(Qt::black);
        arrow({in.left(), c.y()}, {c.x() - in.width() / 8, in.top() + in.height() / 4},
              {c.x() - in.width() / 8, in.bottom() - in.height() / 4});
    } else if (name == "key back") {
        p.drawLine(QPointF(in.left(), c.y()), QPointF(in.right(), c.y()));
        arrow({in.left(), c.y()}, {c.x(), in.top()}, {c.x(), in.bottom()});
    } else if (name == "key clear") {
        p.drawLine(in.topLeft(), in.bottomRight());
        p.drawLine(in.topRight(), in.bottomLeft());
    } else if (name == "key plus") {
        p.drawLine(QPointF(in.left(), c.y()), QPointF(in.right(), c.y()));
        p.drawLine(QPointF(c.x(), in.top()), QPointF(c.x(), in.bottom()));
    } else if (name == "key minus") {
        p.drawLine(QPointF(in.left(), c.y()), QPointF(in.right(), c.y()));
    }
}

// The word "Code" with a green tick (released) or a red cross.
void PaintCode(QPainter& p, const QRectF& r, bool released)
{
    QFont f = p.font();
    f.setPixelSize(qMax(6, static_cast<int>(r.height() * 0.45)));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRectF(r.left(), r.top(), r.width(), r.height() / 2), Qt::AlignCenter,
               QStringLiteral("Code"));
    const QRectF m = QRectF(r.left() + r.width() / 4, r.top() + r.height() / 2, r.width() / 2,
                            r.height() / 2 - 1);
    p.setPen(QPen(released ? ColorFromRef(0x00C800) : ColorFromRef(0x3232E6), 2));
    if (released) {
        p.drawPolyline(
            QPolygonF{{m.left(), m.center().y()}, {m.center().x(), m.bottom()}, m.topRight()});
    } else {
        p.drawLine(m.topLeft(), m.bottomRight());
        p.drawLine(m.topRight(), m.bottomLeft());
    }
}

} // namespace

bool IsKnownPicture(std::string_view name)
{
    for (const auto& l : LAMPS)
        if (l.name == name)
            return true;
    for (const auto& s : STATUS)
        if (s.name == name)
            return true;
    for (auto k : KEYS)
        if (k == name)
            return true;
    return name == "padlock open" || name == "padlock closed" || name == "code ok" ||
           name == "code no";
}

QImage PaintPicture(std::string_view name, QSize size)
{
    if (!IsKnownPicture(name) || size.isEmpty())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, size.width(), size.height());
    for (const auto& l : LAMPS)
        if (l.name == name)
            PaintLamp(p, r, l.colour);
    for (const auto& s : STATUS)
        if (s.name == name)
            PaintStatus(p, r, s);
    if (name == "padlock open" || name == "padlock closed")
        PaintPadlock(p, r, name == "padlock open");
    if (name.starts_with("key "))
        PaintKey(p, r, name);
    if (name == "code ok" || name == "code no")
        PaintCode(p, r, name == "code ok");
    return image;
}

void SetPicture(QLabel* label, std::string_view name)
{
    const QString n = QString::fromUtf8(name.data(), static_cast<int>(name.size()));
    if (label->property("picture").toString() == n)
        return;
    label->setProperty("picture", n);
    label->setPixmap(QPixmap::fromImage(PaintPicture(name, label->size())));
}

QString PictureName(const QLabel* label)
{
    return label->property("picture").toString();
}

bool SetCellPicture(QTableWidgetItem* item, std::string_view name, QSize size)
{
    const QString n = QString::fromUtf8(name.data(), static_cast<int>(name.size()));
    if (item->data(PICTURE_ROLE).toString() == n)
        return false;
    item->setData(PICTURE_ROLE, n);
    item->setIcon(QIcon(QPixmap::fromImage(PaintPicture(name, size))));
    return true;
}
