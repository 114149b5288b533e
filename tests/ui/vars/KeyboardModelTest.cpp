#include "ui/vars/KeyboardModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A text field in memory.
class StringTarget : public KeyboardTarget {
public:
    std::u16string text;
    int selStart = 0;
    int selEnd = 0;
    std::vector<int> posted;

    void Focus() override {}
    int TextLength() const override { return static_cast<int>(text.size()); }
    void GetSelection(int& start, int& end) const override
    {
        start = selStart;
        end = selEnd;
    }
    void SetSelection(int start, int end) override
    {
        const int n = TextLength();
        selStart = std::clamp(start, 0, n);
        selEnd = std::clamp(end, 0, n);
    }
    void ReplaceSelection(const std::u16string& s) override
    {
        const int a = std::min(selStart, selEnd);
        const int b = std::max(selStart, selEnd);
        text.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a), s);
        selStart = selEnd = a + static_cast<int>(s.size());
    }
    void SetCaret(int position) override
    {
        selStart = selEnd = std::clamp(position, 0, TextLength());
    }
    void PostKey(int vk) override { posted.push_back(vk); }
};

std::u16string U(const char* utf8)
{
    std::u16string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p;) {
        char32_t c = *p++;
        if (c >= 0xC0) {
            const int extra = c >= 0xE0 ? 2 : 1;
            c &= extra == 2 ? 0x0F : 0x1F;
            for (int i = 0; i < extra; ++i)
                c = c << 6 | (*p++ & 0x3F);
        }
        out.push_back(static_cast<char16_t>(c));
    }
    return out;
}

// The key a script token names: a label ("Shift", "Bksp", ...) or the key's normal character.
const KeyboardKey* FindKey(const KeyboardLayout& layout, const std::string& token)
{
    const std::u16string ch = U(token.c_str());
    for (const KeyboardKey& k : layout.keys) {
        if (k.type == KEY_TABLE_END)
            break;
        if (k.type == KEY_CHAR) {
            if (ch.size() == 1 && k.chars[0] == ch[0])
                return &k;
        } else if (k.label && token == k.label) {
            return &k;
        }
    }
    return nullptr;
}

struct Fixture {
    std::uint64_t now = 0;
    StringTarget target;
    KeyboardModel kb{[this] { return now; }};

    explicit Fixture(int layout)
    {
        kb.SetTarget(&target);
        EXPECT_TRUE(kb.SetLayout(layout));
        now = 1000;
    }
    // Touches the keys of a blank-separated script ("_" is the space bar).
    void Type(const std::string& script)
    {
        std::istringstream in(script);
        std::string token;
        while (in >> token) {
            const KeyboardKey* k = FindKey(*kb.Tables(), token == "_" ? " " : token);
            ASSERT_NE(k, nullptr) << token;
            (void)kb.Touch((k->left + k->right) / 2, (k->top + k->bottom) / 2);
        }
    }
};

struct TypingCase {
    const char* name;
    int layout;
    const char* before;
    int selStart, selEnd;
    const char* script;
    const char* after;
    unsigned state;
    const char* pending; // "" for none
};

const TypingCase TYPING[] = {
    {"shift holds for one key", 0, "", 0, 0, "Shift a b", "Ab", 0, ""},
    {"caps stays latched", 0, "", 0, 0, "Caps a b", "AB", KB_CAPS, ""},
    {"caps and shift give lower case", 0, "", 0, 0, "Caps Shift a b", "ab", KB_CAPS | KB_SHIFT, ""},
    {"caps shifts digits", 0, "", 0, 0, "Caps 1", "!", KB_CAPS, ""},
    {"caps leaves < and - alone", 0, "", 0, 0, "Caps < -", "<-", KB_CAPS, ""},
    {"caps and shift on <", 0, "", 0, 0, "Caps Shift <", ">", KB_CAPS | KB_SHIFT, ""},
    {"altgr q is the at sign", 0, "", 0, 0, "AltGr q q", "@q", 0, ""},
    {"altgr key without character", 0, "x", 1, 1, "AltGr w", "x", 0, ""},
    {"acute and e compose", 0, "", 0, 0, "´ e", "é", 0, ""},
    {"acute and x do not compose", 0, "", 0, 0, "´ x", "´x", 0, ""},
    {"blank keeps the acute pending", 0, "", 0, 0, "´ _", " ", 0, "´"},
    {"acute twice stays pending", 0, "", 0, 0, "´ ´", "", 0, "´"},
    {"grave through shift", 0, "", 0, 0, "Shift ´ a", "à", 0, ""},
    {"circumflex", 0, "", 0, 0, "^ Shift o", "Ô", 0, ""},
    {"dead key survives modifiers", 0, "", 0, 0, "´ Shift e", "É", 0, ""},
    {"tab is three blanks", 0, "ab", 1, 1, "Tab", "a   b", 0, ""},
    {"typing replaces the selection", 0, "abcd", 1, 3, "x", "axd", 0, ""},
    {"backspace at the start", 0, "ab", 0, 0, "Bksp", "ab", 0, ""},
    {"backspace with a selection takes one character", 0, "abcd", 1, 3, "Bksp", "abd", 0, ""},
    {"del at the end", 0, "ab", 2, 2, "Del", "ab", 0, ""},
    {"del", 0, "abc", 1, 1, "Del", "ac", 0, ""},
    {"left at the start", 0, "ab", 0, 0, "L x", "xab", 0, ""},
    {"right then type", 0, "ab", 0, 0, "R x", "axb", 0, ""},
    {"end, four backspaces, digits", 0, "1687", 0, 4, "End Bksp Bksp Bksp Bksp 1 2 3", "123", 0,
     ""},
    {"home", 0, "ab", 2, 2, "Pos1 x", "xab", 0, ""},
    {"us: caps leaves digits", 1, "", 0, 0, "Caps 1 a", "1A", KB_CAPS, ""},
    {"us: no dead keys", 1, "", 0, 0, "` e", "`e", 0, ""},
    {"us: shifted quote", 1, "", 0, 0, "Shift '", "\"", 0, ""},
    {"us: wide backslash key", 1, "", 0, 0, "\\ Shift \\", "\\|", 0, ""},
    {"polish: dead acute from altgr 9", 2, "", 0, 0, "AltGr 9 e", "é", 0, ""},
    {"polish: dead ogonek", 2, "", 0, 0, "AltGr 6 a Shift ą", "ąę", 0, ""},
    {"polish: the degree sign is the dead ring", 2, "", 0, 0, "AltGr 5 Shift u", "Ů", 0, ""},
    {"polish: dot above", 2, "", 0, 0, "AltGr 8 z", "ż", 0, ""},
    {"polish: grave types directly", 2, "", 0, 0, "AltGr 7 e", "`e", 0, ""},
    {"polish: caps on the letter keys", 2, "", 0, 0, "Caps ż ł 1", "ŻŁ1", KB_CAPS, ""},
    {"czech: acute", 3, "", 0, 0, "´ e", "é", 0, ""},
    {"czech: caron through shift", 3, "", 0, 0, "Shift ´ c Shift ´ Shift e", "čĚ", 0, ""},
    {"czech: breve and double acute on altgr", 3, "", 0, 0, "AltGr č a AltGr é o", "ăő", 0, ""},
    {"czech: no composition", 3, "", 0, 0, "¨ x", "¨x", 0, ""},
    {"czech: caps gives the capital of the number row's letters", 3, "", 0, 0, "Caps ě Shift ě",
     "Ě2", KB_CAPS | KB_SHIFT, ""},
    {"russian", 4, "", 0, 0, "й Shift ц Caps у", "йЦУ", KB_CAPS, ""},
    {"cangjie", 5, "", 0, 0, "手 Shift 手 Caps 田 Shift 田", "手q田W", KB_CAPS | KB_SHIFT, ""},
    {"cangjie: shifted 9 and 0", 5, "", 0, 0, "Shift 9 Shift 0 Shift €", ")(~", 0, ""},
    {"portuguese: accents type directly", 6, "", 0, 0, "´ e ~ a", "´e~a", 0, ""},
    {"spanish: accents type directly", 7, "", 0, 0, "´ e ` a ñ Shift ñ", "´e`añÑ", 0, ""},
    {"turkish: circumflex on shift 3", 8, "", 0, 0, "Shift 3 a", "â", 0, ""},
    {"turkish: acute on altgr", 8, "", 0, 0, "AltGr ş e", "é", 0, ""},
    {"turkish: dotless and dotted i", 8, "", 0, 0, "ı Shift ı i Shift i", "ıIiİ", 0, ""},
    {"turkish: caps keeps the dots", 8, "", 0, 0, "Caps ı i Shift ı i", "Iİıi", KB_CAPS | KB_SHIFT,
     ""},
    {"turkish: shift and altgr", 8, "", 0, 0, "Shift AltGr ı Shift AltGr a", "İÆ", 0, ""},
    {"turkish: y takes no diaeresis", 8, "", 0, 0, "AltGr ğ y", "¨y", 0, ""},
};

TEST(KeyboardModelTest, TypingRules)
{
    for (const TypingCase& c : TYPING) {
        SCOPED_TRACE(c.name);
        Fixture f(c.layout);
        f.target.text = U(c.before);
        f.target.selStart = c.selStart;
        f.target.selEnd = c.selEnd;
        f.Type(c.script);
        EXPECT_EQ(f.target.text, U(c.after));
        EXPECT_EQ(f.kb.State(), c.state);
        const std::u16string pending = U(c.pending);
        EXPECT_EQ(f.kb.PendingDeadKey(), pending.empty() ? u'\0' : pending[0]);
    }
}

TEST(KeyboardModelTest, EnterAndEscapeArePostedToTheField)
{
    for (int layout : {0, 1}) {
        Fixture f(layout);
        f.target.text = u"ab";
        f.Type("Enter Esc");
        EXPECT_EQ(f.target.posted, (std::vector<int>{13, 27}));
        EXPECT_EQ(f.target.text, u"ab");
    }
    // Both parts of the two-row Enter of the ISO geometry.
    Fixture f(0);
    (void)f.kb.Touch(430, 40);
    (void)f.kb.Touch(430, 75);
    EXPECT_EQ(f.target.posted, (std::vector<int>{13, 13}));
}

TEST(KeyboardModelTest, GuardAndGapsIgnoreTouches)
{
    std::uint64_t now = 5000;
    StringTarget target;
    KeyboardModel kb([&] { return now; });
    kb.SetTarget(&target);
    ASSERT_TRUE(kb.SetLayout(0));
    const KeyboardKey* a = FindKey(*kb.Tables(), "a");
    const KeyboardKey* shift = FindKey(*kb.Tables(), "Shift");
    ASSERT_TRUE(a && shift);
    struct Touch {
        std::uint64_t at;
        int x, y;
        const char16_t* text;
        unsigned state;
    };
    const Touch touches[] = {
        {5499, a->left + 1, a->top + 1, u"", 0}, // inside the guard
        {5500, shift->left + 1, shift->top + 1, u"", KB_SHIFT},
        {5501, 450, 10, u"", KB_SHIFT},           // between Bksp and Ins
        {5502, 1, 1, u"", KB_SHIFT},              // the image's border
        {5503, a->left + 1, a->top + 1, u"A", 0}, // fast touches all count
    };
    for (const Touch& t : touches) {
        now = t.at;
        (void)kb.Touch(t.x, t.y);
        EXPECT_EQ(target.text, t.text) << t.at;
        EXPECT_EQ(kb.State(), t.state) << t.at;
    }
}

TEST(KeyboardModelTest, OnlyLayoutsZeroToEightExist)
{
    Fixture f(8);
    for (int n : {-1, 9, 100}) {
        EXPECT_FALSE(f.kb.SetLayout(n)) << n;
        EXPECT_EQ(f.kb.Layout(), 8) << n;
        EXPECT_EQ(GetKeyboardLayout(n), nullptr) << n;
    }
    for (int n = 0; n <= 8; ++n) {
        EXPECT_TRUE(f.kb.SetLayout(n)) << n;
        EXPECT_EQ(f.kb.Layout(), n);
    }
}

// The n-th character key (from 0) of a row (1..4).
const KeyboardKey& CharKey(const KeyboardLayout& layout, int row, int n)
{
    static const KeyboardKey none{};
    for (const KeyboardKey& k : layout.keys)
        if (k.type == KEY_CHAR && k.top == 2 + 30 * (row - 1) && n-- == 0)
            return k;
    return none;
}

struct CharCase {
    int layout, row, key;
    unsigned state;
    const char* ch; // "" for none
};

const CharCase CHARS[] = {
    {2, 3, 10, 0, "ą"},
    {2, 3, 10, 1, "ę"},
    {2, 3, 10, KB_CAPS, "Ą"},
    {2, 2, 10, 0, "ż"},
    {2, 2, 10, 1, "ń"},
    {2, 1, 0, 0, "˙"},
    {2, 1, 0, 1, "˛"},
    {2, 2, 2, KB_ALTGR, "€"},
    {2, 3, 0, KB_ALTGR | KB_SHIFT, ""},
    {3, 1, 2, 0, "ě"},
    {3, 1, 2, 1, "2"},
    {3, 1, 2, KB_CAPS, "Ě"},
    {3, 1, 2, KB_CAPS | KB_SHIFT, "2"},
    {3, 3, 9, 0, "ů"},
    {3, 1, 12, 0, "´"},
    {3, 1, 12, 1, "ˇ"},
    {3, 1, 8, KB_ALTGR, "˙"},
    {3, 2, 2, KB_ALTGR | KB_CAPS, "€"},
    {4, 2, 0, 0, "й"},
    {4, 2, 0, 1, "Й"},
    {4, 1, 0, 0, "ё"},
    {4, 1, 3, 1, "№"},
    {4, 2, 12, 1, "/"},
    {4, 2, 0, KB_ALTGR, ""},
    {5, 2, 0, 0, "手"},
    {5, 2, 0, KB_CAPS, "手"},
    {5, 2, 0, KB_CAPS | KB_SHIFT, "Q"},
    {5, 4, 0, 0, "Ｚ"},
    {5, 4, 6, 0, "一"},
    {5, 3, 8, 1, "l"},
    {5, 1, 0, 0, "€"},
    {6, 3, 9, 0, "ç"},
    {6, 2, 11, 0, "´"},
    {6, 2, 11, 1, "`"},
    {6, 3, 11, 0, "~"},
    {6, 4, 0, 0, "<"},
    {6, 1, 2, KB_ALTGR, "@"},
    {7, 3, 9, 0, "ñ"},
    {7, 3, 9, KB_CAPS, "Ñ"},
    {7, 1, 0, 0, "º"},
    {7, 1, 12, 0, "¡"},
    {7, 1, 12, 1, "¿"},
    {7, 2, 3, KB_ALTGR, "¶"},
    {8, 2, 7, 0, "ı"},
    {8, 2, 7, 1, "I"},
    {8, 2, 7, KB_ALTGR | KB_SHIFT, "İ"},
    {8, 3, 10, 0, "i"},
    {8, 3, 10, 1, "İ"},
    {8, 3, 0, KB_ALTGR | KB_SHIFT, "Æ"},
    {8, 3, 1, KB_ALTGR | KB_SHIFT, ""},
    {8, 2, 10, 0, "ğ"},
    {8, 4, 8, 0, "ö"},
};

TEST(KeyboardModelTest, NationalLayoutsPlaceTheirCharacters)
{
    for (const CharCase& c : CHARS) {
        SCOPED_TRACE(testing::Message()
                     << c.layout << " row " << c.row << " key " << c.key << " state " << c.state);
        const KeyboardLayout* l = GetKeyboardLayout(c.layout);
        ASSERT_NE(l, nullptr);
        const std::u16string ch = U(c.ch);
        EXPECT_EQ(CharKey(*l, c.row, c.key).chars[c.state], ch.empty() ? u'\0' : ch[0]);
    }
}

TEST(KeyboardModelTest, DeadKeyTables)
{
    struct Case {
        int layout;
        const char* deadKeys;
        std::size_t rows;
    };
    const Case cases[] = {
        {0, "^´`", 32},
        {1, "", 0},
        {2, "^¨°´·¸ˇ˘˛˝", 74},
        {3, "^`¨°´¸ˇ˘˙˛˝", 116},
        {4, "", 0},
        {5, "", 0},
        {6, "", 0},
        {7, "", 0},
        {8, "^`~¨´", 46},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const KeyboardLayout& l = *GetKeyboardLayout(c.layout);
        EXPECT_EQ(l.deadKeys.size(), c.rows);
        std::u16string dead;
        for (const DeadKeyEntry& e : l.deadKeys) {
            EXPECT_TRUE(e.result != 0 && e.base != 0 && e.dead != 0);
            if (dead.find(e.dead) == std::u16string::npos)
                dead.push_back(e.dead);
        }
        EXPECT_EQ(dead, U(c.deadKeys));
        // Every dead key is on some key.
        for (char16_t d : dead) {
            bool typed = false;
            for (const KeyboardKey& k : l.keys)
                typed = typed ||
                        (k.type == KEY_CHAR && std::find(k.chars, k.chars + 8, d) != k.chars + 8);
            EXPECT_TRUE(typed) << static_cast<int>(d);
        }
    }
}

TEST(KeyboardModelTest, KeysLieInTheImageWithoutOverlap)
{
    for (int layout = 0; layout <= 8; ++layout) {
        SCOPED_TRACE(layout);
        const KeyboardLayout& l = *GetKeyboardLayout(layout);
        ASSERT_FALSE(l.keys.empty());
        EXPECT_EQ(l.keys.back().type, KEY_TABLE_END);
        int characters = 0;
        for (std::size_t i = 0; i + 1 < l.keys.size(); ++i) {
            const KeyboardKey& k = l.keys[i];
            EXPECT_GE(k.left, 0);
            EXPECT_GE(k.top, 0);
            EXPECT_LE(k.right, 542);
            EXPECT_LE(k.bottom, 152);
            characters += k.type == KEY_CHAR;
            for (std::size_t j = i + 1; j + 1 < l.keys.size(); ++j) {
                const KeyboardKey& o = l.keys[j];
                const bool overlap =
                    k.left < o.right && o.left < k.right && k.top < o.bottom && o.top < k.bottom;
                EXPECT_FALSE(overlap) << i << " " << j;
            }
        }
        const bool iso = layout == 0 || layout == 2 || layout == 3 || layout >= 6;
        EXPECT_EQ(characters, iso ? 48 : 47);
        // Same geometry, same keys: the rectangles and types of German or US English.
        const KeyboardLayout& same = *GetKeyboardLayout(iso ? 0 : 1);
        ASSERT_EQ(l.keys.size(), same.keys.size());
        for (std::size_t i = 0; i < l.keys.size(); ++i) {
            const KeyboardKey& a = l.keys[i];
            const KeyboardKey& b = same.keys[i];
            EXPECT_TRUE(a.left == b.left && a.top == b.top && a.right == b.right &&
                        a.bottom == b.bottom && a.type == b.type)
                << i;
        }
        const bool altGr = std::any_of(l.keys.begin(), l.keys.end(),
                                       [](const KeyboardKey& k) { return k.type == KEY_ALTGR; });
        EXPECT_EQ(altGr, iso);
    }
}

} // namespace
