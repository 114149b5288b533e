/*
 * Writes what the screen shows as text lines of name, kind, rectangle, enabled flag, text and a
 * sampled colour. DumpScreen picks the window on top and feeds it to a Dumper, whose Widgets and
 * Control call each other down the widget tree, while item views, combo boxes, tabs and menus are
 * taken apart by methods of their own. On the way, Fit gathers a second list of texts that need
 * more room than they have. The live widgets are read during the walk, so it belongs on the GUI
 * thread, and the image should show the same state.
 */
#include "ui/probe/ScreenDump.h"

#include "ui/frame/Artwork.h"
#include "ui/frame/CGcDlg.h"
#include "ui/frame/CPageTabCtrl.h"
#include "ui/probe/QtScreenAccess.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>

#include <algorithm>

namespace {

// A cell's text, or the name of its picture when it shows one without text.
QString CellText(const QAbstractItemModel* model, const QModelIndex& index)
{
    const QString text = model->data(index, Qt::DisplayRole).toString();
    return text.isEmpty() ? model->data(index, PICTURE_ROLE).toString() : text;
}

// Gathers the lines and the misfits side by side over all the calls made on it. It refers to the
// image without copying it, so the image must outlive it. m_unnamed runs on through the whole
// dump, so no two unnamed buttons get the same number.
class Dumper {
public:
    explicit Dumper(const QImage& screen)
        : m_screen(screen)
    {
    }

    void Line(const QString& name, const char* kind, const QRect& global, bool enabled,
              const QString& text)
    {
        // Line breaks become a backslash and an n, so that one entry stays on one line of the
        // dump.
        QString shown = text;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"));
        shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        shown.remove(QLatin1Char('\r'));
        // The shown text is filled in by the last call, together with the colour, so a "%1" inside
        // it is not taken for a place marker.
        m_out += QStringLiteral("%1|%2|%3,%4,%5,%6|%7|%8|%9\n")
                     .arg(name, QLatin1String(kind))
                     .arg(global.x())
                     .arg(global.y())
                     .arg(global.width())
                     .arg(global.height())
                     .arg(enabled ? 1 : 0)
                     .arg(shown, Colour(global));
    }

    void Page(const QString& name) { m_out += QStringLiteral("page|%1\n").arg(name); }

    // Notes a text that needs more room than its control gives it.
    void Fit(const QString& name, const char* kind, int needed, int available, const QString& text)
    {
        // An exact fit is accepted: 80 pixels needed in 80 is not noted, 81 is.
        if (needed > available)
            m_misfits += QStringLiteral("%1|%2|%3|%4|%5\n")
                             .arg(name, QLatin1String(kind))
                             .arg(needed)
                             .arg(available)
                             .arg(text);
    }
    QString Misfits() const { return m_misfits; }

    void Widgets(QWidget* root, const QString& unnamedPrefix);
    void Tabs(CPageTabCtrl* tabs);
    void Menu(QMenu* menu);
    QString Result() const { return m_out; }

private:
    QString Colour(const QRect& r) const
    {
        // Takes the pixel one step inside the corner, past a border one pixel wide: a rectangle at
        // (10, 20) is sampled at (11, 21). An empty rectangle or a point off the image gives "-".
        const QPoint p = r.topLeft() + QPoint(1, 1);
        if (r.isEmpty() || !m_screen.rect().contains(p))
            return QStringLiteral("-");
        return QColor(m_screen.pixel(p)).name().toUpper();
    }
    void Control(QWidget* w, const QString& name);
    void Cells(QAbstractItemView* view, const QString& name);
    void TreeItems(QTreeView* view, const QModelIndex& parent, const QString& path,
                   const QString& name);
    void ComboItems(QComboBox* combo, const QString& name);

    void FitControl(QWidget* w, const QString& name);
    void FitCell(QAbstractItemView* view, const QModelIndex& index, const QString& name,
                 const QString& text, const QRect& rect);
    void FitLabel(QLabel* label, const QString& name);
    void FitButton(QAbstractButton* button, const QString& name, const char* kind,
                   QStyle::SubElement contents);
    void Gaps(QWidget* parent);

    const QImage& m_screen;
    QString m_out;
    QString m_misfits;
    int m_unnamed = 0;
};

// Screen coordinates match the image, as GrabScreen paints each window at its screen position.
QRect GlobalRect(const QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// Item views give their rectangles relative to the viewport, not to the view with its headers and
// frame.
QRect GlobalRect(const QWidget* viewport, const QRect& local)
{
    return QRect(viewport->mapToGlobal(local.topLeft()), local.size());
}

// The order of the tests matters: check boxes and radio buttons are abstract buttons too, so they
// must be asked for first.
const char* KindOf(const QWidget* w)
{
    if (qobject_cast<const QCheckBox*>(w))
        return "check";
    if (qobject_cast<const QRadioButton*>(w))
        return "radio";
    if (qobject_cast<const QAbstractButton*>(w))
        return "button";
    if (auto* l = qobject_cast<const QLabel*>(w))
        return PictureName(l).isEmpty() ? "label" : "picture";
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w))
        return "edit";
    if (qobject_cast<const QComboBox*>(w))
        return "combo";
    if (qobject_cast<const QTableView*>(w))
        return "table";
    if (qobject_cast<const QTreeView*>(w))
        return "tree";
    if (qobject_cast<const QListView*>(w))
        return "list";
    if (qobject_cast<const QGroupBox*>(w))
        return "group";
    if (qobject_cast<const QAbstractSlider*>(w))
        return "slider";
    if (qobject_cast<const QProgressBar*>(w))
        return "progress";
    if (qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w))
        return "text";
    return "widget";
}

// Tests in the same order as KindOf, for the same reason. Views and plain containers give an empty
// text; their contents follow as lines of their own.
QString TextOf(const QWidget* w)
{
    if (auto* c = qobject_cast<const QCheckBox*>(w))
        return (c->isChecked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + c->text();
    if (auto* r = qobject_cast<const QRadioButton*>(w))
        return (r->isChecked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + r->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        const QString picture = PictureName(l);
        return picture.isEmpty() ? l->text() : picture;
    }
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->displayText();
    if (auto* e = qobject_cast<const QAbstractSpinBox*>(w))
        return e->text();
    if (auto* c = qobject_cast<const QComboBox*>(w))
        return c->currentText();
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    if (auto* t = qobject_cast<const QTextEdit*>(w))
        return t->toPlainText();
    if (auto* t = qobject_cast<const QPlainTextEdit*>(w))
        return t->toPlainText();
    if (auto* s = qobject_cast<const QAbstractSlider*>(w))
        return QString::number(s->value());
    if (auto* p = qobject_cast<const QProgressBar*>(w))
        return QString::number(p->value());
    return {};
}

void Dumper::Widgets(QWidget* root, const QString& unnamedPrefix)
{
    for (QObject* child : root->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // A child that is a window of its own is not part of this one, and a hidden child is
        // skipped with everything in it.
        if (!w || w->isWindow() || !w->isVisible())
            continue;
        QString name = w->objectName();
        if (name == QLatin1String("qt_msgbox_label"))
            name = QStringLiteral("text");
        // Names that begin with "qt_" are Qt's internal ones and count as none, except the text
        // label of a message box, renamed just above.
        const bool named = !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
        if (auto* tabs = qobject_cast<CPageTabCtrl*>(w)) {
            Tabs(tabs);
            continue;
        }
        // An unnamed button still gets a line, under the prefix and a running number such as "b0".
        // Any other unnamed widget gets none and its children are listed as if they belonged to
        // root, so layout containers leave no trace.
        if (!named && qobject_cast<QAbstractButton*>(w))
            name = unnamedPrefix + QString::number(m_unnamed++);
        else if (!named) {
            Widgets(w, unnamedPrefix);
            continue;
        }
        Control(w, name);
    }
    // Runs once for each parent, since the geometries it compares are relative to that parent and
    // so only comparable among siblings.
    Gaps(root);
}

// The widest line of text in the font.
int TextWidth(const QFontMetrics& fm, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

// A label's plain text on one line; empty for pictures, rich and word-wrapped text.
QString PlainLineText(const QLabel* label)
{
    const QString text = label->text();
    if (text.isEmpty() || !PictureName(label).isEmpty() || label->wordWrap() ||
        text.contains(QLatin1Char('\n')) || label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
        return {};
    return text;
}

// Where a control shows something along its row, in its parent's coordinates: a label's text
// as its alignment places it, any other control its whole width.
std::pair<int, int> Span(const QWidget* w)
{
    // The end of the pair is exclusive. QRect::right() is the last pixel inside, hence the added
    // one.
    const QRect g = w->geometry();
    auto* label = qobject_cast<const QLabel*>(w);
    const QString text = label ? PlainLineText(label) : QString();
    if (!label || text.isEmpty())
        return {g.left(), g.right() + 1};
    const QRect room = label->contentsRect().adjusted(label->margin(), 0, -label->margin(), 0);
    const int width = QFontMetrics(label->font()).horizontalAdvance(text);
    // Resolves the alignment for the layout direction, so that a leading alignment in a
    // right-to-left layout is treated as right. With room from 0 to 99 and a text of 40, the span
    // is 0 to 40 on the left, 60 to 100 on the right and 30 to 70 centred.
    const Qt::Alignment h = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    int start = room.left();
    if (h & Qt::AlignRight)
        start = room.right() + 1 - width;
    else if (h & Qt::AlignHCenter)
        start = room.left() + (room.width() - width) / 2;
    return {g.left() + start, g.left() + start + width};
}

// A label's text that reaches the next control on its row, or comes closer to it than a blank,
// runs into it although each fits its own control.
void Dumper::Gaps(QWidget* parent)
{
    QList<QWidget*> shown;
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // Group boxes are left out because they may surround controls that are their siblings,
        // which would look like a collision.
        if (w && !w->isWindow() && w->isVisible() && !qobject_cast<QGroupBox*>(w))
            shown.push_back(w);
    }
    for (QWidget* w : shown) {
        auto* label = qobject_cast<QLabel*>(w);
        if (!label || PlainLineText(label).isEmpty() || w->objectName().isEmpty())
            continue;
        const auto [start, end] = Span(w);
        const int blank = QFontMetrics(label->font()).horizontalAdvance(QLatin1Char(' '));
        for (QWidget* next : shown) {
            const QRect a = w->geometry();
            const QRect b = next->geometry();
            // The pixel rows both controls cover, zero or negative when they lie apart. Rows 10 to
            // 29 and 20 to 39 share 10, just half of the lower height of 20, and so count as one
            // row; with 9 they would not. Blank labels are passed over too, as there is nothing to
            // run into.
            const int shared = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()) + 1;
            auto* nextLabel = qobject_cast<QLabel*>(next);
            if (next == w || shared * 2 < std::min(a.height(), b.height()) ||
                (nextLabel && PictureName(nextLabel).isEmpty() &&
                 nextLabel->text().trimmed().isEmpty()))
                continue;
            const int nextStart = Span(next).first;
            // Keeps only neighbours that begin at or after this label, so a pair is not measured
            // backwards.
            if (nextStart < start || b.left() < a.left())
                continue;
            // Both widths count from the start of the text. A text from 10 to 60 with a blank of 4
            // needs 54; a neighbour that starts at 62 leaves 52 and is noted, one at 64 is not.
            Fit(w->objectName(), "gap", end + blank - start, nextStart - start,
                PlainLineText(label) + QStringLiteral(" | ") + next->objectName());
        }
    }
}

void Dumper::FitLabel(QLabel* label, const QString& name)
{
    const QString text = label->text();
    // Pictures and rich text are passed over, since the width of the raw string in the label's
    // font says nothing about how they are drawn.
    if (text.isEmpty() || !PictureName(label).isEmpty() || label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
        return;
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                      -label->margin(), -label->margin());
    const QFontMetrics fm(label->font());
    // A wrapped text adapts to the width, so its height at that width is what can be too large.
    // Without wrapping only the widest line is measured.
    if (label->wordWrap()) {
        const QRect need = fm.boundingRect(room, int(label->alignment()) | Qt::TextWordWrap, text);
        Fit(name, "label height", need.height(), room.height(), text);
        return;
    }
    Fit(name, "label", TextWidth(fm, text), room.width(), text);
}

// The text of a button against the room its style gives the text (contents).
void Dumper::FitButton(QAbstractButton* button, const QString& name, const char* kind,
                       QStyle::SubElement contents)
{
    if (button->text().isEmpty())
        return;
    // The style is asked for the contents rectangle, so that the room taken by a frame or a check
    // mark is deducted just as it is when drawn.
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    const QRect room = button->style()->subElementRect(contents, &opt, button);
    Fit(name, kind, TextWidth(QFontMetrics(button->font()), button->text()), room.width(),
        button->text());
}

// Covers labels, the three button kinds, group titles and the current text of a combo box. Other
// controls pass unmeasured; the cells of views are measured in FitCell.
void Dumper::FitControl(QWidget* w, const QString& name)
{
    const QFontMetrics fm(w->font());
    if (auto* label = qobject_cast<QLabel*>(w)) {
        FitLabel(label, name);
    } else if (qobject_cast<QCheckBox*>(w)) {
        FitButton(static_cast<QAbstractButton*>(w), name, "check", QStyle::SE_CheckBoxContents);
    } else if (qobject_cast<QRadioButton*>(w)) {
        FitButton(static_cast<QAbstractButton*>(w), name, "radio", QStyle::SE_RadioButtonContents);
    } else if (qobject_cast<QPushButton*>(w)) {
        FitButton(static_cast<QAbstractButton*>(w), name, "button", QStyle::SE_PushButtonContents);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        if (group->title().isEmpty())
            return;
        QStyleOptionGroupBox opt;
        opt.initFrom(group);
        opt.text = group->title();
        opt.subControls = QStyle::SC_GroupBoxLabel;
        const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &opt,
                                                           QStyle::SC_GroupBoxLabel, group);
        // The title starts some way in, so that offset counts as needed room: a title of 80 that
        // begins at 9 needs 89 of the group's full width.
        Fit(name, "group", label.left() + TextWidth(fm, group->title()), group->width(),
            group->title());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.currentText = combo->currentText();
        const QRect room = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                          QStyle::SC_ComboBoxEditField, combo);
        Fit(name, "combo", TextWidth(fm, combo->currentText()), room.width(), combo->currentText());
    }
}

// rect is the whole cell, not its visible part, so a cell that is half scrolled out does not count
// as a misfit.
void Dumper::FitCell(QAbstractItemView* view, const QModelIndex& index, const QString& name,
                     const QString& text, const QRect& rect)
{
    QFont font = view->font();
    // A font supplied by the model for this cell replaces the view's, as it does in drawing.
    const QVariant own = index.data(Qt::FontRole);
    if (own.canConvert<QFont>())
        font = own.value<QFont>();
    // The item delegate leaves a margin of the focus frame's width plus one on each side.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    // With a margin of 3, a cell of 100 leaves 94 for text; an icon column of 16 takes a further
    // 19 and leaves 75.
    int room = rect.width() - 2 * margin;
    if (!index.data(Qt::DecorationRole).isNull())
        room -= view->iconSize().width() + margin;
    Fit(name, "cell", TextWidth(QFontMetrics(font), text), room, text);
}

// Writes the control's own line, measures it, then descends by kind. The tree test has to precede
// the one for item views, because a tree is an item view as well.
void Dumper::Control(QWidget* w, const QString& name)
{
    Line(name, KindOf(w), GlobalRect(w), w->isEnabled(), TextOf(w));
    FitControl(w, name);
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        ComboItems(combo, name);
        return;
    }
    if (auto* tree = qobject_cast<QTreeView*>(w)) {
        // A tree whose top rows have no children is really a table, so it falls through to Cells,
        // which lists all its columns. TreeItems names items by path and reads the first column
        // only.
        bool nested = false;
        if (auto* model = tree->model())
            for (int r = 0; r < model->rowCount() && !nested; ++r)
                nested = model->hasChildren(model->index(r, 0));
        if (nested) {
            TreeItems(tree, QModelIndex(), QString(), name);
            return;
        }
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        Cells(view, name);
        return;
    }
    // Other controls may contain more. Their name becomes the prefix for unnamed buttons inside,
    // so with the counter at 2 such a button in "panel" is called "panel.2".
    if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLabel*>(w))
        Widgets(w, name + QStringLiteral("."));
}

void Dumper::Cells(QAbstractItemView* view, const QString& name)
{
    QAbstractItemModel* model = view->model();
    if (!model)
        return;
    const QRect visible = view->viewport()->rect();
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            const QModelIndex index = model->index(r, c);
            const QRect rect = view->visualRect(index);
            // Drops cells that are scrolled out or hidden; of a cell partly in view only the
            // visible part is written.
            if (!rect.intersects(visible))
                continue;
            const QString cell = QStringLiteral("%1[%2,%3]").arg(name).arg(r).arg(c);
            const QString text = model->data(index, Qt::DisplayRole).toString();
            Line(cell, "cell", GlobalRect(view->viewport(), rect & visible),
                 (model->flags(index) & Qt::ItemIsEnabled) != 0, CellText(model, index));
            // A cell that carries its whole text as a tool tip is shortened on purpose.
            if (!text.isEmpty() && model->data(index, Qt::ToolTipRole).toString().isEmpty())
                FitCell(view, index, cell, text, rect);
        }
    }
}

// The path joins the texts from the root down, as in name{Root/Branch/Leaf}. Control calls this
// only after it has found a model, which is not tested again here.
void Dumper::TreeItems(QTreeView* view, const QModelIndex& parent, const QString& path,
                       const QString& name)
{
    QAbstractItemModel* model = view->model();
    const QRect visible = view->viewport()->rect();
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex index = model->index(r, 0, parent);
        const QString text = model->data(index, Qt::DisplayRole).toString();
        const QString itemPath = path.isEmpty() ? text : path + QLatin1Char('/') + text;
        const QRect rect = view->visualRect(index);
        if (rect.intersects(visible))
            Line(QStringLiteral("%1{%2}").arg(name, itemPath), "item",
                 GlobalRect(view->viewport(), rect & visible),
                 (model->flags(index) & Qt::ItemIsEnabled) != 0, text);
        // Outside the visibility test on purpose: an expanded item may be scrolled out while its
        // children are in view.
        if (view->isExpanded(index))
            TreeItems(view, index, itemPath, name);
    }
}

void Dumper::ComboItems(QComboBox* combo, const QString& name)
{
    QAbstractItemView* view = combo->view();
    // The choices are listed even while the list is closed. Their rectangle is then empty, which
    // also makes the colour "-"; only an open list gives real positions.
    const bool open = view && view->isVisible();
    for (int k = 0; k < combo->count(); ++k) {
        QRect rect;
        if (open)
            rect = GlobalRect(view->viewport(), view->visualRect(combo->model()->index(k, 0)));
        Line(QStringLiteral("%1[%2]").arg(name).arg(k), "item", rect, true, combo->itemText(k));
    }
}

void Dumper::Tabs(CPageTabCtrl* tabs)
{
    for (int i = 0; i < tabs->GetItemCount(); ++i) {
        const QRect r = tabs->ItemRect(i);
        // The selected tab is told apart by its kind, not by its name, so "tab0" stays the first
        // tab whichever is chosen.
        Line(QStringLiteral("tab%1").arg(i), i == tabs->GetCurSel() ? "tab selected" : "tab",
             QRect(tabs->mapToGlobal(r.topLeft()), r.size()), tabs->isEnabled(), tabs->TabText(i));
        Fit(QStringLiteral("tab%1").arg(i), "tab",
            TextWidth(QFontMetrics(tabs->font()), tabs->TabText(i)), r.width(), tabs->TabText(i));
    }
}

void Dumper::Menu(QMenu* menu)
{
    int k = 0;
    for (QAction* a : menu->actions()) {
        const QRect r = menu->actionGeometry(a);
        // Every action takes a number, separators included, so the number is the position in
        // actions() and not among the entries with text.
        Line(QStringLiteral("menu%1").arg(k++), "menu item",
             QRect(menu->mapToGlobal(r.topLeft()), r.size()), a->isEnabled(), a->text());
    }
}

// An object name that begins with 'C' is taken as the class name. Otherwise the meta-object
// answers, which for a class without Q_OBJECT names its nearest base that has it.
QString ClassOf(QWidget* w)
{
    const QString name = w->objectName();
    if (name.startsWith(QLatin1Char('C')))
        return name;
    return QString::fromLatin1(w->metaObject()->className());
}

} // namespace

QString DumpScreen(const QImage& screen, QString* misfits)
{
    Dumper d(screen);
    // Its destructor hands over the misfits at whichever return is taken. It must be declared
    // after d, so that it is destroyed first and d is still alive when it is read.
    struct Report {
        Dumper& d;
        QString* misfits;
        ~Report()
        {
            if (misfits)
                *misfits = d.Misfits();
        }
    } report{d, misfits};
    QWidget* popup = QApplication::activePopupWidget();
    QList<QWidget*> windows = QtScreenAccess::StackedWindows();
    QWidget* top = nullptr;
    // The list runs from bottom to top, so the last window that is no popup is the uppermost one.
    for (QWidget* w : windows)
        if (w->windowType() != Qt::Popup)
            top = w;
    if (top) {
        // The main window is named after its current page, any other window after itself.
        auto* main = qobject_cast<CGcDlg*>(top);
        if (main && main->TabCtrl() && main->TabCtrl()->CurrentPage())
            d.Page(ClassOf(main->TabCtrl()->CurrentPage()));
        else
            d.Page(ClassOf(top));
    }
    // An open menu is dumped alone, below the page line of the window under it. A popup that is no
    // menu, such as the list of a combo box, does not stop here; ComboItems shows it within its
    // window.
    if (auto* menu = qobject_cast<QMenu*>(popup)) {
        d.Menu(menu);
        return d.Result();
    }
    if (!top)
        return d.Result();
    // The title bar is not a child widget, so the walk would miss the title; it gets a line of its
    // own.
    if (auto* box = qobject_cast<QMessageBox*>(top))
        d.Line(QStringLiteral("title"), "title", GlobalRect(box), true, box->windowTitle());
    // Of the main window only the tabs and the current page are dumped, not its other children.
    // Without a tab control or a page the result ends with what has been gathered so far.
    if (auto* main = qobject_cast<CGcDlg*>(top)) {
        if (main->TabCtrl())
            d.Tabs(main->TabCtrl());
        if (QWidget* page = main->TabCtrl() ? main->TabCtrl()->CurrentPage() : nullptr)
            d.Widgets(page, QStringLiteral("b"));
        return d.Result();
    }
    d.Widgets(top, QStringLiteral("b"));
    return d.Result();
}
