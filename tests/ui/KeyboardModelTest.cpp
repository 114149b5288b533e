/*
 * Drives the on-screen keyboard model by touching key rectangles and checks what reaches a text
 * field in memory. A script is split into tokens, FindKey looks each one up in the active layout,
 * and Type touches the middle of that key, so the geometry is exercised along with the typing
 * rules. Time comes from a variable the tests set, which makes the guard after a layout change
 * exact. Further tests check the key tables themselves.
 */
#include "ui/KeyboardModel.h"

#include <gtest/gtest.h>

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
    // Sorts the two ends first, since SetSelection keeps a reversed pair as it is. With "abcd",
    // selection 1 to 3 and "x", two characters from index 1 give way, leaving "axd" and the caret
    // at 2; an empty selection just inserts.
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

// Decodes UTF-8 of up to three bytes a character, which must be well formed. For "é", bytes C3 A9,
// the lead byte leaves 3 and the next adds six bits: 3 * 64 + 0x29 = 0xE9.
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
        // Character keys match only by their unshifted character, so a capital needs Shift in the
        // script, and "L" or "R" falls through to the label of that name.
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
    // Declared after now and target, so it is built last and destroyed first. Its clock reads now
    // through this, so a Fixture must stay where it was made.
    KeyboardModel kb{[this] { return now; }};

    explicit Fixture(int layout)
    {
        kb.SetTarget(&target);
        EXPECT_TRUE(kb.SetLayout(layout));
        // The layout was set at time 0, so 1000 puts the scripted touches past the guard of 500
        // that GuardAndGapsIgnoreTouches pins down.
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

// Each row gets a new fixture, and state is what remains after the last key. Shift alone drops
// after one character ("Shift a b" gives "Ab" and 0), but together with Caps it stays set.
// Backspace does not delete the selection: with "abcd" and 1 to 3 it removes the c before the end
// and gives "abd".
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
        // A row's "" stands for no pending key, which the model reports as a zero character.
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
    // No Fixture here, as its constructor moves the clock past the guard. The layout is set at
    // 5000, so 5499 is still ignored and 5500 is the first time that counts.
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
    // The rows share one keyboard, so their order matters: the Shift from 5500 must survive two
    // touches that hit no key before it makes the A.
    for (const Touch& t : touches) {
        now = t.at;
        (void)kb.Touch(t.x, t.y);
        EXPECT_EQ(target.text, t.text) << t.at;
        EXPECT_EQ(kb.State(), t.state) << t.at;
    }
}

TEST(KeyboardModelTest, OnlyLayoutsZeroAndOneExist)
{
    // Starting on 1 shows that a refused number leaves the layout alone and does not fall back to
    // 0.
    Fixture f(1);
    for (int n : {-1, 2, 5, 8, 9}) {
        EXPECT_FALSE(f.kb.SetLayout(n)) << n;
        EXPECT_EQ(f.kb.Layout(), 1) << n;
    }
}

TEST(KeyboardModelTest, KeysLieInTheImageWithoutOverlap)
{
    for (int layout : {0, 1}) {
        SCOPED_TRACE(layout);
        const KeyboardLayout& l = *GetKeyboardLayout(layout);
        ASSERT_FALSE(l.keys.empty());
        EXPECT_EQ(l.keys.back().type, KEY_TABLE_END);
        int characters = 0;
        // The last entry is the end mark, not a key, so both loops stop before it.
        for (std::size_t i = 0; i + 1 < l.keys.size(); ++i) {
            const KeyboardKey& k = l.keys[i];
            EXPECT_GE(k.left, 0);
            EXPECT_GE(k.top, 0);
            EXPECT_LE(k.right, 542);
            EXPECT_LE(k.bottom, 152);
            characters += k.type == KEY_CHAR;
            for (std::size_t j = i + 1; j + 1 < l.keys.size(); ++j) {
                const KeyboardKey& o = l.keys[j];
                // Strict comparisons let neighbours share an edge: a key ending at 30 and one
                // starting at 30 do not overlap.
                const bool overlap =
                    k.left < o.right && o.left < k.right && k.top < o.bottom && o.top < k.bottom;
                EXPECT_FALSE(overlap) << i << " " << j;
            }
        }
        EXPECT_EQ(characters, layout == 0 ? 48 : 47);
    }
}

} // namespace
