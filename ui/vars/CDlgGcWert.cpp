/*
 * Shows one variable at a time and writes an edited value back. SetVariable fills the widgets from
 * the descriptor and computes m_controls, the state that ApplyControls copies to the fields,
 * buttons and padlock pictures; touches, the default button and a timer change that state
 * afterwards. Edits stay in the field or choice list until Apply hands them to the checked setters
 * of VarDescriptor and then shows what is stored. The shown value is read under CDataLock. The
 * handlers return at once while no variable is set.
 */
#include "ui/vars/CDlgGcWert.h"

#include "core/CDataLock.h"
#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "platform/files/DevicePath.h"
#include "ui/frame/Artwork.h"
#include "ui/frame/CMsgBox.h"
#include "ui/frame/ColorRef.h"
#include "ui/frame/DialogUnits.h"
#include "ui/frame/GcFonts.h"
#include "ui/vars/CDlgEingabe.h"
#include "ui/vars/VarPageHelpers.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstring>

namespace {

QString Lang(std::uint32_t n)
{
    return QString::fromUtf8(GetLangText(n));
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

const char* PictureFor(VarEditorControls::Picture p)
{
    switch (p) {
    case VarEditorControls::OPEN:
        return "padlock open";
    case VarEditorControls::CLOSED:
        return "padlock closed";
    case VarEditorControls::CODE_OK:
        return "code ok";
    case VarEditorControls::CODE_NO:
        return "code no";
    default:
        return "";
    }
}

} // namespace

CDlgGcWert::CDlgGcWert(QWidget* parent)
    : QDialog(parent)
{
    PrepareScreenDialog(this, "CDlgGcWert");

    DialogTemplate t(this);
    m_path = t.Add<QLabel>(1028, 6, 5, 339, 15);
    m_lock = t.Add<QLabel>(1020, 369, 12, 15, 13);
    m_code = t.Add<QLabel>(1022, 369, 48, 15, 13);
    m_name = t.Add<QLabel>(1010, 6, 27, 138, 11);
    m_value = t.Add<QLineEdit>(1011, 156, 27, 126, 12);
    // Shares its rectangle with the value field; FillFromVariable shows one of the two and hides
    // the other.
    m_choice = t.Add<QComboBox>(1021, 156, 27, 126, 12);
    m_unit = t.Add<QLabel>(1012, 312, 27, 30, 11);
    m_minCaption = t.Add<QLabel>(1013, 6, 43, 75, 11);
    m_min = t.Add<QLabel>(1015, 83, 43, 75, 11);
    m_maxCaption = t.Add<QLabel>(1014, 6, 58, 75, 11);
    m_max = t.Add<QLabel>(1016, 83, 58, 75, 11);
    m_numberCaption = t.Add<QLabel>(1025, 6, 73, 75, 11);
    m_number = t.Add<QLabel>(1026, 83, 73, 75, 11);
    m_protectCaption = t.Add<QLabel>(1029, 170, 43, 50, 11);
    m_protect = t.Add<QLabel>(1109, 222, 43, 120, 11);
    m_positionCaption = t.Add<QLabel>(1027, 170, 58, 50, 11);
    m_position = t.Add<QLabel>(1108, 222, 58, 120, 11);
    m_macroCaption = t.Add<QLabel>(1150, 170, 73, 50, 11);
    m_macro = t.Add<QLabel>(1149, 222, 73, 198, 11);
    m_help = t.Add<QPlainTextEdit>(1019, 6, 84, 414, 44);
    m_back = t.Add<QPushButton>(1008, 6, 129, 90, 15);
    m_accept = t.Add<QPushButton>(1009, 110, 129, 90, 15);
    m_default = t.Add<QPushButton>(1183, 214, 129, 89, 15);
    m_prev = t.Add<QPushButton>(1107, 339, 132, 36, 12, QStringLiteral("-"));
    m_next = t.Add<QPushButton>(1106, 384, 132, 36, 12, QStringLiteral("+"));
    // Enter never presses a button by itself; Escape ends the dialog like "Back".
    for (QPushButton* b : {m_back, m_accept, m_default, m_prev, m_next}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    m_path->setAutoFillBackground(true);
    QPalette yellow = m_path->palette();
    // The number is in COLORREF order with blue in the high byte: 0x32FFFF is red 255, green 255,
    // blue 50.
    yellow.setColor(QPalette::Window, ColorFromRef(0x32FFFF));
    // The label paints its background with Window, the help field with Base; setting both lets one
    // palette serve the two widgets.
    yellow.setColor(QPalette::Base, ColorFromRef(0x32FFFF));
    yellow.setColor(QPalette::Text, Qt::black);
    m_path->setPalette(yellow);
    m_help->setPalette(yellow);
    m_help->setReadOnly(true);
    m_help->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_help->setFont(CreateGcFont(15, 500, "Courier New"));
    m_choice->hide();
    m_value->installEventFilter(this);
    m_choice->installEventFilter(this);

    m_minCaption->setText(Lang(961));
    m_maxCaption->setText(Lang(956));
    m_numberCaption->setText(Lang(965));
    m_positionCaption->setText(Lang(1026));
    m_protectCaption->setText(Lang(1052));
    m_macroCaption->setText(Lang(954));
    m_back->setText(Lang(831));
    m_accept->setText(Lang(820));

    connect(m_back, &QPushButton::clicked, this, [this] { done(0); });
    connect(m_accept, &QPushButton::clicked, this, &CDlgGcWert::Apply);
    connect(m_default, &QPushButton::clicked, this, &CDlgGcWert::OnShowDefault);
    connect(m_next, &QPushButton::clicked, this, &CDlgGcWert::OnNextVariable);
    connect(m_prev, &QPushButton::clicked, this, &CDlgGcWert::OnPrevVariable);
    // The timer starts before any variable is set; UpdateAccessState returns while m_var is null.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &CDlgGcWert::UpdateAccessState);
    timer->start(TIMER_MS);

    // The string is written back only after OK, so a cancelled entry leaves the caller's text as
    // it was.
    m_textEntry = [](QWidget*, QString& text, bool secret) {
        CDlgEingabe entry(nullptr);
        entry.SetSecret(secret);
        entry.SetText(text);
        if (entry.exec() != QDialog::Accepted)
            return false;
        text = entry.GetText();
        return true;
    };
    m_errorSink = [](QWidget* p, const QString& text) {
        CMsgBox box;
        box.CreateCarrier(p);
        box.Show(text, QStringLiteral("Error"), ERROR_MS, MB_ICONINFORMATION, true);
    };
}

void CDlgGcWert::showEvent(QShowEvent* event)
{
    // Over the whole screen at (0, 0), whatever the parent.
    setGeometry(0, 0, 640, 240);
    QDialog::showEvent(event);
}

// Escape and "Back" both end with result 0, even after a successful write; a caller learns of a
// write from Changed().
void CDlgGcWert::reject()
{
    done(0);
}

// The stepping handlers come through here too. A null pointer clears m_var but leaves the widgets
// as they were. m_changed is not reset, so it covers every variable shown during the dialog's
// life.
void CDlgGcWert::SetVariable(const VarDescriptor* var)
{
    m_var = var;
    if (var && std::strcmp(var->GetName(), "SetLocalTime") == 0) {
        // Straight into the value, so no change callback or log entry follows; the two 64-bit
        // values are copied under the data lock.
        CDataLock lock;
        SetTime(Var::SetLocalTime, GetTime(Var::CurrentLocalTime));
    }
    // The lock above has gone out of scope by now; FillFromVariable takes its own.
    if (var)
        FillFromVariable();
}

// Needs a non-null m_var and relies on m_codeword as FillFromVariable last set it.
VarEditorSubject CDlgGcWert::Subject() const
{
    VarEditorSubject s;
    s.classLetter = m_var->classLetter;
    s.hasDefault = m_var->HasDefault();
    s.isCodeword = m_codeword;
    s.isCodewordSetValue = std::strcmp(m_var->GetName(), "CodewortSetValue") == 0;
    return s;
}

void CDlgGcWert::FillFromVariable()
{
    const VarDescriptor& v = *m_var;
    // Must be set before EditorAfterFill is called below, because Subject hands it to the rules.
    m_codeword = std::strcmp(v.GetName(), "Codewort") == 0;
    // Held until the method returns, so that value, limits and lock status are read in one go.
    CDataLock lock;
    if (v.typeLetter == 'M') {
        m_value->hide();
        m_choice->show();
        m_choice->clear();
        std::vector<std::string> texts;
        v.GetChoiceTexts(texts);
        for (const std::string& s : texts)
            m_choice->addItem(Q(s));
        // An 'M' variable stores the index of its choice, so the items must keep the order of
        // GetChoiceTexts. A value past the last text selects nothing: currentIndex() becomes -1
        // and Apply then writes nothing.
        m_choice->setCurrentIndex(GetU16(v));
    } else {
        m_choice->hide();
        m_value->show();
        // Secrets never show in clear: not on the screen, not in the remote display.
        const bool secret = v.typeLetter == 'C' || v.IsSecret();
        m_value->setEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal);
        m_value->setStyleSheet(secret ? QStringLiteral("lineedit-password-character: 42")
                                      : QString());
        m_value->setText(Q(v.FormatValue()));
        // setText leaves the cursor at the end; at position 0 a value too long for the field shows
        // its beginning.
        m_value->setCursorPosition(0);
    }
    m_path->setText(Q(v.GetPath()));
    m_name->setText(Q(v.GetDisplayName()));
    m_unit->setText(Q(v.GetUnitText()));
    m_min->setText(Q(v.FormatMin()));
    m_max->setText(Q(v.FormatMax()));
    m_number->setText(Q(v.FormatNumber()));
    m_position->setText(Q(v.FormatMenuPosition()));
    m_protect->setText(Lang(ProtectionText(v.classLetter)));
    m_macro->setText(QString::fromUtf8(v.GetName()));
    // Replaces the whole control state, so nothing carries over from the variable shown before.
    m_controls =
        EditorAfterFill(Subject(), GetU16(Var::FrontkeyStatus), GetU16(Var::CodewortStatus));
    // The caption's enumerator value is itself the language text number.
    m_default->setText(Lang(static_cast<std::uint32_t>(m_controls.defaultCaption)));
    ApplyControls();
    LoadHelpText();
}

// Copies m_controls to the widgets and decides almost nothing itself. Change m_controls first,
// then call this; a change made only on a widget is overwritten by the next call.
void CDlgGcWert::ApplyControls()
{
    const VarEditorControls& c = m_controls;
    m_value->setReadOnly(c.fieldReadOnly);
    m_value->setEnabled(c.fieldEnabled);
    // A combo box has no read-only mode, so a read-only choice is shown as disabled.
    m_choice->setEnabled(c.fieldEnabled && !c.fieldReadOnly);
    m_accept->setVisible(c.acceptShown);
    m_accept->setEnabled(c.acceptEnabled);
    m_default->setVisible(c.defaultShown);
    m_default->setEnabled(c.defaultEnabled);
    SetPicture(m_lock, PictureFor(c.lockPicture));
    SetPicture(m_code, PictureFor(c.codePicture));
}

// Runs every second, also in the middle of an edit. It leaves the field's text and the chosen item
// alone, so a value not yet applied survives the update.
void CDlgGcWert::UpdateAccessState()
{
    if (!m_var)
        return;
    // Both are single 16-bit values that other threads change; they are read atomically.
    EditorUpdateAccess(m_controls, Subject(), GetU16(Var::FrontkeyStatus),
                       GetU16(Var::CodewortStatus));
    ApplyControls();
}

bool CDlgGcWert::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_value && event->type() == QEvent::MouseButtonPress && m_value->isEnabled()) {
        // The text entry opens once the touch's own events are through, not inside the press.
        QMetaObject::invokeMethod(this, &CDlgGcWert::OnValueTouched, Qt::QueuedConnection);
        // Consumes the press, so the line edit itself never handles it. A press on a disabled
        // field falls through to the base class.
        return true;
    }
    // Taking the focus counts as the start of an edit for the choice list. The event is passed on,
    // so the list still opens and works as usual.
    if (watched == m_choice && event->type() == QEvent::FocusIn && m_choice->isEnabled()) {
        EditorFieldFocused(m_controls);
        ApplyControls();
    }
    return QDialog::eventFilter(watched, event);
}

void CDlgGcWert::OnValueTouched()
{
    if (!m_var)
        return;
    EditorFieldFocused(m_controls);
    ApplyControls();
    // Tested only now, because EditorFieldFocused works on the state that ApplyControls has just
    // copied to the field.
    if (m_value->isReadOnly())
        return;
    m_accept->setFocus();
    QString text = m_value->text();
    // FillFromVariable put the secret flag into the echo mode, so the entry masks what the field
    // masks.
    const bool secret = m_value->echoMode() == QLineEdit::Password;
    // The result goes only into the field; the variable is not written before Apply.
    if (m_textEntry && m_textEntry(this, text, secret))
        m_value->setText(text);
}

void CDlgGcWert::Apply()
{
    if (!m_var)
        return;
    // Cleared before any of the returns below, and in m_controls as well as on the button, because
    // the next ApplyControls copies m_controls back onto the button.
    m_controls.acceptEnabled = false;
    m_accept->setEnabled(false);
    std::string error;
    bool ok = false;
    if (m_var->typeLetter == 'M') {
        const int index = m_choice->currentIndex();
        // Nothing is selected, either because the list is empty or because the stored value has no
        // text.
        if (index < 0)
            return;
        ok = VarDescriptor::SetU16Checked(*m_var, static_cast<std::uint16_t>(index), &error);
    } else {
        const std::string text = m_value->text().toStdString();
        // The unchanged mask of a secret is not a new value.
        if ((m_codeword || m_var->IsSecret()) && text == MASK)
            return;
        ok = VarDescriptor::SetFromText(*m_var, text, &error);
    }
    // A refusal that brings no error text is not reported; the field just returns to the stored
    // value.
    if (!ok && !error.empty()) {
        if (m_errorSink)
            m_errorSink(this, Q(error));
    } else if (ok) {
        m_changed = true;
    }
    // Done after success and refusal alike: a refused entry disappears, and an accepted one
    // appears the way FormatValue writes it.
    ShowCurrentValue();
}

// Needs a non-null m_var. Only the value is refreshed; limits, captions and m_controls stay as
// they are.
void CDlgGcWert::ShowCurrentValue()
{
    CDataLock lock;
    if (m_var->typeLetter == 'M')
        m_choice->setCurrentIndex(GetU16(*m_var));
    else
        m_value->setText(Q(m_var->FormatValue()));
}

// Puts the default into the field or list only; the variable keeps its value until Apply runs.
void CDlgGcWert::OnShowDefault()
{
    if (!m_var)
        return;
    if (m_var->typeLetter == 'M') {
        // For a choice list the default is an item index, held in the integer member of
        // defaultValue.
        if (m_var->HasDefault())
            m_choice->setCurrentIndex(m_var->defaultValue.i);
    } else if (m_var->HasDefault()) {
        m_value->setText(Q(m_var->FormatDefault()));
    }
    m_controls.acceptEnabled = true;
    m_accept->setEnabled(true);
}

// Goes to the first later entry that is neither a heading nor hidden by the profile: with a
// heading and a hidden variable next, it lands on the third entry. If none is left, the current
// variable stays. Text not yet applied is lost, since SetVariable refills the field.
void CDlgGcWert::OnNextVariable()
{
    if (!m_var)
        return;
    for (const VarDescriptor* v = NextVar(m_var); v; v = NextVar(v)) {
        if (v->typeLetter != 'H' && v->IsVisibleInProfile()) {
            SetVariable(v);
            return;
        }
    }
}

void CDlgGcWert::OnPrevVariable()
{
    if (!m_var)
        return;
    // Only headings are skipped here: stepping back is not filtered by the profile (the profile
    // only hides; every write still passes the access layer).
    for (const VarDescriptor* v = PrevVar(m_var); v; v = PrevVar(v)) {
        // As a result this can land on a variable that OnNextVariable passes over.
        if (v->typeLetter != 'H') {
            SetVariable(v);
            return;
        }
    }
}

void CDlgGcWert::LoadHelpText()
{
    const std::string device = HelpDevicePath(GetU16(Var::Language), m_var->GetName());
    HelpText help;
    std::filesystem::path file;
    // If the path cannot be mapped, no file is read and the switch acts on the freshly constructed
    // HelpText.
    if (DevicePath::Map(device, file))
        help = ReadHelpFile(file);
    // Each outcome sets some text, so the help of the variable shown before does not stay behind.
    switch (help.kind) {
    case HelpText::MISSING:
        m_help->setPlainText(Lang(977));
        break;
    case HelpText::NOT_UNICODE:
        m_help->setPlainText(Lang(1002));
        break;
    case HelpText::TEXT:
        // The length is passed explicitly, so the text needs no terminating zero.
        m_help->setPlainText(
            QString::fromUtf16(help.text.data(), static_cast<qsizetype>(help.text.size())));
        break;
    }
}
