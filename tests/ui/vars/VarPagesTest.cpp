#include "core/text/LangText.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempDevice.h"
#include "ui/vars/CDlgDetail.h"
#include "ui/vars/CDlgEingabe.h"
#include "ui/vars/CDlgGcWert.h"
#include "ui/vars/CDlgUser.h"
#include "ui/vars/CGcWertTree.h"
#include "ui/vars/CKeyBoard.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

namespace {

class VarPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QtTestApp();
        ResetAllVarsToDefault();
    }

    static const VarDescriptor& Named(const char* name)
    {
        const VarDescriptor* v = FindVarByName(name);
        EXPECT_NE(v, nullptr) << name;
        return *v;
    }

    TempDevice device;
};

template <class W> W* Control(QWidget* parent, int id)
{
    return parent->findChild<W*>(QStringLiteral("c%1").arg(id));
}

// Touches the key of the keyboard that carries `label` or, for a character key, `ch` in state 0.
void TapKey(CKeyBoard* kb, const char* label, char16_t ch = 0)
{
    for (const KeyboardKey& k : kb->Model().Tables()->keys) {
        if (k.type == KEY_TABLE_END)
            break;
        const bool hit = ch ? (k.type == KEY_CHAR && k.chars[0] == ch)
                            : (k.type != KEY_CHAR && k.label && std::strcmp(k.label, label) == 0);
        if (hit) {
            QTest::mouseClick(kb, Qt::LeftButton, Qt::NoModifier, kb->KeyRect(k).center());
            return;
        }
    }
    ADD_FAILURE() << "no key " << label;
}

TEST_F(VarPagesTest, DetailPageTreeRowsAndColours)
{
    CDlgDetail page;
    page.resize(640, 216);
    std::vector<const VarDescriptor*> opened;
    page.SetEditorRunner([&](QWidget*, const VarDescriptor& v) {
        opened.push_back(&v);
        return false;
    });
    ASSERT_TRUE(page.OnInitDialog());
    page.show();
    CGcWertTree* tree = page.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 29);
    int below = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        below += tree->topLevelItem(i)->childCount();
    EXPECT_EQ(below, 191);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    EXPECT_TRUE(tree->topLevelItem(0)->text(0).startsWith(QStringLiteral("01 ")));
    EXPECT_GT(tree->topLevelItem(0)->text(0).size(), 3);

    // Walk every heading once and check each row's colour by its class.
    SetU16(Var::UserLevel, 2);
    std::map<char, int> seen;
    QTableWidget* list = page.List();
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        tree->setCurrentItem(*it);
        for (int row = 0; row < list->rowCount(); ++row) {
            const QString name = list->item(row, 0)->text();
            const auto* var = static_cast<const VarDescriptor*>(
                list->item(row, 0)->data(Qt::UserRole).value<const void*>());
            ASSERT_NE(var, nullptr);
            const QColor want = RowColourForClass(var->classLetter);
            const QBrush got = list->item(row, 1)->background();
            if (want.isValid())
                EXPECT_EQ(got.color(), want) << var->GetName();
            else
                EXPECT_EQ(got.style(), Qt::NoBrush) << var->GetName();
            seen[var->classLetter] += 1;
        }
    }
    for (char c : {'A', 'B', 'E', 'N', 'P'})
        EXPECT_GT(seen[c], 0) << c;
    EXPECT_EQ(RowColourForClass('N'), QColor(0x22, 0xB9, 0xE5));
    EXPECT_EQ(RowColourForClass('B'), QColor(0xFF, 0xFF, 0x32));
    EXPECT_EQ(RowColourForClass('E'), QColor(0xFF, 0x64, 0x64));
    EXPECT_EQ(RowColourForClass('Z'), QColor(0xFF, 0x64, 0x64));

    // A touch on a row opens the editor for its variable; below the last row nothing.
    tree->setCurrentItem(tree->topLevelItem(0));
    ASSERT_GT(list->rowCount(), 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(0, 1)).center());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(QString::fromStdString(opened[0]->GetDisplayName()), list->item(0, 0)->text());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(5, list->viewport()->height() - 2));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(list->selectedItems().isEmpty());
}

TEST_F(VarPagesTest, EditorAppliesThroughTheAccessLayer)
{
    SetU16(Var::Language, 0);
    CDlgGcWert editor;
    QString typed;
    bool secret = true;
    editor.SetTextEntry([&](QWidget*, QString& text, bool s) {
        secret = s;
        text = typed;
        return true;
    });
    std::vector<QString> errors;
    editor.SetErrorSink([&](QWidget*, const QString& e) { errors.push_back(e); });
    const VarDescriptor& rows = Named("NumRowsWebArchive");
    editor.SetVariable(&rows);
    EXPECT_EQ(Control<QLabel>(&editor, 1026)->text(), QStringLiteral("1687"));
    EXPECT_EQ(Control<QLabel>(&editor, 1109)->text(), QString::fromUtf8(GetLangText(1003)));
    EXPECT_EQ(editor.ValueField()->text(), QStringLiteral("4000"));

    struct Step {
        const char* typed;
        const char* shown;
        std::size_t errors;
        bool changed;
    };
    const Step steps[] = {
        {"123", "123", 0, true},
        {"99999", "123", 1, true},
        {"abc", "123", 2, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.typed);
        typed = QString::fromLatin1(s.typed);
        editor.OnValueTouched();
        EXPECT_FALSE(secret);
        EXPECT_EQ(editor.ValueField()->text(), typed);
        editor.Apply();
        EXPECT_EQ(editor.ValueField()->text(), QString::fromLatin1(s.shown));
        EXPECT_EQ(errors.size(), s.errors);
        EXPECT_EQ(editor.Changed(), s.changed);
    }
    EXPECT_EQ(GetU16(rows), 123);
    EXPECT_EQ(errors[0], QString::fromUtf8(GetLangText(960)));
    EXPECT_EQ(errors[1], QString::fromUtf8(GetLangText(942)));
}

TEST_F(VarPagesTest, EditorNeverShowsTheCodeWord)
{
    CDlgGcWert editor;
    bool secret = false;
    int entries = 0;
    editor.SetTextEntry([&](QWidget*, QString& text, bool s) {
        secret = s;
        ++entries;
        EXPECT_EQ(text, QString::fromLatin1(CDlgGcWert::MASK));
        return true; // OK with the mask unchanged
    });
    int errors = 0;
    editor.SetErrorSink([&](QWidget*, const QString&) { ++errors; });
    editor.SetVariable(&Named("Codewort"));
    EXPECT_EQ(editor.ValueField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(editor.ValueField()->displayText(), QStringLiteral("********"));
    EXPECT_FALSE(editor.Controls().defaultShown);
    EXPECT_NE(editor.Controls().codePicture, VarEditorControls::NONE);
    editor.OnValueTouched();
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(secret);
    editor.Apply();
    EXPECT_EQ(errors, 0);
    EXPECT_FALSE(editor.Changed());
}

TEST_F(VarPagesTest, EditorSteps)
{
    // "+" honours the profile, "-" only skips headings (the user profile hides service records).
    CDlgGcWert editor;
    const auto list = GetVarList();
    for (std::uint16_t level : {0}) {
        SCOPED_TRACE(level);
        SetU16(Var::UserLevel, level);
        // A hidden variable with a visible one somewhere before it.
        std::size_t visible = list.size(), hidden = list.size();
        for (std::size_t i = 0; i < list.size() && hidden == list.size(); ++i) {
            if (list[i].typeLetter == 'H')
                continue;
            if (list[i].IsVisibleInProfile())
                visible = i;
            else if (visible != list.size())
                hidden = i;
        }
        ASSERT_LT(hidden, list.size());
        editor.SetVariable(&list[visible]);
        editor.OnNextVariable();
        const VarDescriptor* next = editor.Variable();
        EXPECT_GT(next, &list[hidden]);
        EXPECT_NE(next->typeLetter, 'H');
        EXPECT_TRUE(next->IsVisibleInProfile());
        std::size_t after = hidden + 1;
        while (after < list.size() && list[after].typeLetter == 'H')
            ++after;
        ASSERT_LT(after, list.size());
        editor.SetVariable(&list[after]);
        editor.OnPrevVariable();
        EXPECT_EQ(editor.Variable(), &list[hidden]);
    }

    // At either end of the list nothing changes.
    const VarDescriptor* first = &list[1];
    ASSERT_EQ(list[0].typeLetter, 'H');
    SetU16(Var::UserLevel, 2);
    editor.SetVariable(first);
    editor.OnPrevVariable();
    EXPECT_EQ(editor.Variable(), first);
    const VarDescriptor* last = &list[list.size() - 1];
    editor.SetVariable(last);
    editor.OnNextVariable();
    EXPECT_EQ(editor.Variable(), last);
}

TEST_F(VarPagesTest, EditorHelp)
{
    SetU16(Var::Language, 0);
    const auto folder = device.Map("\\SDCard\\help\\00");
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "GCMode", std::ios::binary)
        << std::string("\xFF\xFE"
                       "B\0e\0t\0r\0i\0e\0b\0\r\0\n\0x\0",
                       22);
    std::ofstream(folder / "GCWorkingStatus", std::ios::binary) << "Betrieb";
    struct HelpCase {
        const char* variable;
        QString text;
    };
    const HelpCase cases[] = {
        {"GCMode", QStringLiteral("Betrieb\nx")},
        {"GCWorkingStatus", QString::fromUtf8(GetLangText(1002))},
        {"NumRowsWebArchive", QString::fromUtf8(GetLangText(977))},
    };
    CDlgGcWert editor;
    for (const HelpCase& c : cases) {
        editor.SetVariable(&Named(c.variable));
        EXPECT_EQ(editor.HelpField()->toPlainText(), c.text) << c.variable;
    }
}

TEST_F(VarPagesTest, TextEntry)
{
    std::uint64_t now = 0;
    const auto clock = [&] { return now; };
    struct LayoutCase {
        std::uint16_t language;
        int layout;
    };
    for (const LayoutCase c : {LayoutCase{0, 0}, LayoutCase{1, 1}, LayoutCase{2, 1}}) {
        SetU16(Var::Language, c.language);
        CDlgEingabe entry(nullptr, clock);
        EXPECT_EQ(entry.Keyboard()->Model().Layout(), c.layout) << c.language;
    }
    SetU16(Var::Language, 0);
    {
        // Cancel after editing keeps the text handed in; the keyboard's Esc cancels.
        CDlgEingabe entry(nullptr, clock);
        entry.SetText(QStringLiteral("abc"));
        entry.open();
        now = 100;
        TapKey(entry.Keyboard(), nullptr, u'x'); // inside the guard: ignored
        EXPECT_EQ(entry.Field()->text(), QStringLiteral("abc"));
        now = 600;
        TapKey(entry.Keyboard(), "End");
        TapKey(entry.Keyboard(), nullptr, u'x');
        EXPECT_EQ(entry.Field()->text(), QStringLiteral("abcx"));
        TapKey(entry.Keyboard(), "Esc");
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(entry.result(), QDialog::Rejected);
        EXPECT_FALSE(entry.isVisible());
        EXPECT_EQ(entry.GetText(), QStringLiteral("abc"));
    }
    {
        // OK on an empty field, by the keyboard's Enter.
        CDlgEingabe entry(nullptr, clock);
        entry.SetText(QStringLiteral("1687"));
        entry.open();
        now = 2000;
        TapKey(entry.Keyboard(), "End");
        for (int i = 0; i < 4; ++i)
            TapKey(entry.Keyboard(), "Bksp");
        TapKey(entry.Keyboard(), "Enter");
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(entry.result(), QDialog::Accepted);
        EXPECT_EQ(entry.GetText(), QString());
    }
    {
        // Secret mode: typed characters echo as '*'.
        CDlgEingabe entry(nullptr, clock);
        entry.SetSecret(true);
        entry.SetText(QString());
        entry.open();
        now = 4000;
        for (char16_t ch : {u'1', u'2', u'3', u'4'})
            TapKey(entry.Keyboard(), nullptr, ch);
        EXPECT_EQ(entry.Field()->text(), QStringLiteral("1234"));
        EXPECT_EQ(entry.Field()->displayText(), QStringLiteral("****"));
        entry.accept();
        EXPECT_EQ(entry.GetText(), QStringLiteral("1234"));
    }
}

TEST_F(VarPagesTest, KeyboardImages)
{
    CKeyBoard kb([] { return std::uint64_t{0}; });
    kb.SetLayout(0);
    const QColor fill(0x99, 0x99, 0x99);
    struct Probe {
        unsigned state;
        int x, y; // in the image
        bool shownAsFill;
    };
    const Probe probes[] = {
        {0, 0, 0, true},     // border
        {0, 450, 16, true},  // gap between Bksp and Ins
        {5, 515, 100, true}, // below PgDn, right of the up arrow
        {0, 16, 16, false},  // the ^ key
    };
    for (const Probe& p : probes) {
        const QImage& image = kb.Image(p.state);
        ASSERT_EQ(image.size(), QSize(CKeyBoard::IMAGE_WIDTH, CKeyBoard::IMAGE_HEIGHT));
        EXPECT_EQ(image.pixelColor(p.x, p.y) == fill, p.shownAsFill) << p.x << "," << p.y;
    }
    // A latched modifier is drawn inverted in its own images only.
    const QPoint shift(6, 96), caps(6, 66);
    EXPECT_NE(kb.Image(KB_SHIFT).pixelColor(shift), kb.Image(0).pixelColor(shift));
    EXPECT_EQ(kb.Image(KB_SHIFT).pixelColor(caps), kb.Image(0).pixelColor(caps));
    EXPECT_NE(kb.Image(KB_CAPS).pixelColor(caps), kb.Image(0).pixelColor(caps));
    // A layout number outside 0..8 keeps the images.
    const QImage before = kb.Image(0);
    kb.SetLayout(9);
    EXPECT_EQ(kb.Image(0), before);
    EXPECT_EQ(kb.Model().Layout(), 0);
}

TEST_F(VarPagesTest, UserPageRows)
{
    SetU16(Var::Language, 0);
    SetU16(*FindVarByName("UserScreen_0"), 1687);
    SetU16(*FindVarByName("UserScreen_1"), 10510);
    SetU16(*FindVarByName("UserScreen_2"), 0);
    SetU16(*FindVarByName("UserScreen_3"), 11020);
    SetU16(*FindVarByName("UserScreen_4"), 4); // a number no variable has
    SetText(*FindVarByName("MonitoredValue_1"), "Druck A");
    CDlgUser page;
    page.resize(640, 216);
    std::vector<const VarDescriptor*> opened;
    page.SetEditorRunner([&](QWidget*, const VarDescriptor& v) {
        opened.push_back(&v);
        return true;
    });
    ASSERT_TRUE(page.OnInitDialog());
    page.show();
    QTableWidget* list = page.List();
    ASSERT_EQ(list->rowCount(), 20);
    const auto cell = [&](int row, int column) { return list->item(row, column)->text(); };
    EXPECT_EQ(cell(1, 1), QStringLiteral("Messwert"));
    EXPECT_EQ(cell(3, 1), QStringLiteral("Druck A"));
    EXPECT_EQ(cell(0, 2), QStringLiteral("4000"));
    for (int row : {2, 4})
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(cell(row, c), QStringLiteral("--")) << row << " " << c;
    EXPECT_EQ(list->item(0, 0)->background().color(), QColor(0x22, 0xB9, 0xE5));

    // A renamed monitored value shows only at the next rebuild (or language change).
    SetText(*FindVarByName("MonitoredValue_1"), "Druck B");
    SetU16(Var::NumRowsWebArchive, 123);
    page.OnTimer();
    EXPECT_EQ(cell(3, 1), QStringLiteral("Druck A"));
    EXPECT_EQ(cell(0, 2), QStringLiteral("123"));
    SetU16(*FindVarByName("UserScreen_2"), 1687);
    page.OnTimer();
    EXPECT_EQ(cell(3, 1), QStringLiteral("Druck B"));
    EXPECT_EQ(cell(2, 2), QStringLiteral("123"));

    // English keeps "Messwert".
    SetU16(Var::Language, 1);
    page.UpdateTexts();
    EXPECT_EQ(cell(1, 1), QStringLiteral("Messwert"));

    // A double touch opens the editor on a row with a variable only.
    page.OnListDblClk(0);
    page.OnListDblClk(4);
    page.OnListDblClk(-1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->GetNumber(), 1687);

    // Enter and Escape leave the page shown.
    QTest::keyClick(&page, Qt::Key_Return);
    QTest::keyClick(&page, Qt::Key_Escape);
    EXPECT_TRUE(page.isVisible());
}

} // namespace
