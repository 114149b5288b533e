/*
 * Holds the key tables of the on-screen keyboard and the rules that turn a touch into edits of a
 * KeyboardTarget. The tables are built once, on the first call of GetKeyboardLayout: character
 * data is laid over an ISO or ANSI geometry, strictly in table order. A KeyboardModel points into
 * these shared tables and adds its own modifier bits, waiting dead key and start time. Touch finds
 * the key, updates the modifiers, then edits the target, so a layout must be set before any touch
 * counts.
 */
#include "ui/vars/KeyboardModel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

namespace {

// Each row is 28 high with a gap of 2, hence the pitch of 30; the last row ends at 150, two short
// of the picture's 152.
constexpr int ROW_Y[5] = {2, 32, 62, 92, 122};
constexpr int ROW_H = 28;
constexpr int PITCH = 30;

// The characters of one row of character keys: normal, Shift and AltGr, one UTF-16 unit per key;
// u'\0' marks a key without a character in that state.
struct CharRow {
    // Read by index up to the row's count, so each string needs at least that many units.
    const char16_t* normal;
    const char16_t* shift;
    const char16_t* altGr; // null: none on this row
};

// German (QWERTZ).
constexpr CharRow GERMAN_ROWS[4] = {
    {u"^1234567890ß´", u"°!\"§$%&/()=?`", u"\0\0²³\0\0\0{[]}\\\0"},
    {u"qwertzuiopü+", u"QWERTZUIOPÜ*", u"@\0€\0\0\0\0\0\0\0\0~"},
    {u"asdfghjklöä#", u"ASDFGHJKLÖÄ'", nullptr},
    {u"<yxcvbnm,.-", u">YXCVBNM;:_", u"|\0\0\0\0\0\0µ\0\0\0"},
};
// 13 + 12 + 12 + 11 = 48, the number of character keys MakeIso takes. The counts cannot come from
// the strings, because the AltGr rows contain u'\0' in the middle.
constexpr int GERMAN_COUNTS[4] = {13, 12, 12, 11};

// US English (QWERTY).
constexpr CharRow US_ROWS[4] = {
    {u"`1234567890-=", u"~!@#$%^&*()_+", nullptr},
    {u"qwertyuiop[]\\", u"QWERTYUIOP{}|", nullptr},
    {u"asdfghjkl;'", u"ASDFGHJKL:\"", nullptr},
    {u"zxcvbnm,./", u"ZXCVBNM<>?", nullptr},
};
// 13 + 13 + 11 + 10 = 47, as MakeAnsi takes.
constexpr int US_COUNTS[4] = {13, 13, 11, 10};

// Each pair must be listed in both cases; a pair that is not listed is typed by Compose as two
// characters.
constexpr DeadKeyEntry GERMAN_DEAD[] = {
    {u'â', u'a', u'^'}, {u'Â', u'A', u'^'}, {u'ê', u'e', u'^'}, {u'Ê', u'E', u'^'},
    {u'î', u'i', u'^'}, {u'Î', u'I', u'^'}, {u'ô', u'o', u'^'}, {u'Ô', u'O', u'^'},
    {u'û', u'u', u'^'}, {u'Û', u'U', u'^'}, {u'á', u'a', u'´'}, {u'Á', u'A', u'´'},
    {u'é', u'e', u'´'}, {u'É', u'E', u'´'}, {u'í', u'i', u'´'}, {u'Í', u'I', u'´'},
    {u'ó', u'o', u'´'}, {u'Ó', u'O', u'´'}, {u'ú', u'u', u'´'}, {u'Ú', u'U', u'´'},
    {u'ý', u'y', u'´'}, {u'Ý', u'Y', u'´'}, {u'à', u'a', u'`'}, {u'À', u'A', u'`'},
    {u'è', u'e', u'`'}, {u'È', u'E', u'`'}, {u'ì', u'i', u'`'}, {u'Ì', u'I', u'`'},
    {u'ò', u'o', u'`'}, {u'Ò', u'O', u'`'}, {u'ù', u'u', u'`'}, {u'Ù', u'U', u'`'},
};

// FillChars asks this only for the table that is not German, to decide whether Caps swaps the
// key's two characters.
bool IsLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'ä' || c == u'ö' ||
           c == u'ü' || c == u'Ä' || c == u'Ö' || c == u'Ü';
}

KeyboardKey Key(int left, int row, int right, unsigned type, const char* label)
{
    // Only the label's pointer is kept, so callers pass string literals. The characters start as
    // zero, meaning none.
    return KeyboardKey{left, ROW_Y[row], right, ROW_Y[row] + ROW_H, type, label, {}};
}

// The characters of one character key in all eight states. German: Caps gives the Shift
// character except on ^ ´ < -, where it gives the normal one; US: Caps affects letters only.
KeyChars FillChars(char16_t normal, char16_t shift, char16_t altGr, bool german)
{
    // The two states with Shift and AltGr together (3 and 7) are not filled below and stay 0, so
    // such a touch gives no character.
    KeyChars c{};
    c[0] = normal;
    c[KB_SHIFT] = shift;
    c[KB_ALTGR] = altGr;
    bool capsShifts;
    if (german)
        capsShifts = !(normal == u'^' || normal == u'´' || normal == u'<' || normal == u'-');
    else
        capsShifts = IsLetter(normal);
    // Caps swaps the pair or leaves it alone. German 1 gives ! with Caps and 1 with Caps and
    // Shift; US 1 stays 1 with Caps, while US a becomes A.
    c[KB_CAPS] = capsShifts ? shift : normal;
    c[KB_CAPS | KB_SHIFT] = capsShifts ? normal : shift;
    c[KB_CAPS | KB_ALTGR] = altGr;
    return c;
}

// The characters of layouts 0 and 1, row by row, in table order.
std::vector<KeyChars> RowChars(const CharRow* rows, const int* counts, bool german)
{
    std::vector<KeyChars> out;
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < counts[r]; ++i)
            out.push_back(FillChars(rows[r].normal[i], rows[r].shift[i],
                                    rows[r].altGr ? rows[r].altGr[i] : u'\0', german));
    return out;
}

// Appends count character keys of one row from x0, taking their characters from next.
void AddCharKeys(std::vector<KeyboardKey>& keys, int row, int x0, int count, const KeyChars*& next)
{
    // next is the caller's own pointer and moves on by count, so consecutive calls eat through one
    // array. The calls must therefore follow the order of the character data. With x0 = 46 the
    // keys start at 46, 76, 106 and so on.
    for (int i = 0; i < count; ++i) {
        KeyboardKey k = Key(x0 + PITCH * i, row, x0 + PITCH * i + 28, KEY_CHAR, "");
        std::copy(next->begin(), next->end(), k.chars);
        ++next;
        keys.push_back(k);
    }
}

void AddRowOne(std::vector<KeyboardKey>& keys, const KeyChars*& next)
{
    // The 13 keys end at 2 + 30 * 12 + 28 = 390, just before Backspace at 392.
    AddCharKeys(keys, 0, 2, 13, next);
    keys.push_back(Key(392, 0, 448, KEY_BACKSPACE, "Bksp"));
    keys.push_back(Key(452, 0, 480, KEY_INS, "Ins"));
    keys.push_back(Key(482, 0, 510, KEY_HOME, "Pos1"));
    keys.push_back(Key(512, 0, 540, KEY_PGUP, "PgUp"));
}

void AddEditKeysRowTwo(std::vector<KeyboardKey>& keys)
{
    keys.push_back(Key(452, 1, 480, KEY_DEL, "Del"));
    keys.push_back(Key(482, 1, 510, KEY_END, "End"));
    keys.push_back(Key(512, 1, 540, KEY_PGDN, "PgDn"));
}

void AddRowFive(std::vector<KeyboardKey>& keys, bool altGr)
{
    keys.push_back(Key(2, 4, 58, KEY_CTRL, "Ctrl"));
    keys.push_back(Key(60, 4, 116, KEY_ALT, "Alt"));
    keys.push_back(Key(118, 4, 332, KEY_SPACE, " "));
    // Without AltGr a second Alt fills the same rectangle, so KB_ALTGR can never be set on such a
    // layout.
    keys.push_back(altGr ? Key(334, 4, 390, KEY_ALTGR, "AltGr") : Key(334, 4, 390, KEY_ALT, "Alt"));
    keys.push_back(Key(392, 4, 448, KEY_CTRL, "Ctrl"));
    keys.push_back(Key(452, 4, 480, KEY_LEFT, "L"));
    keys.push_back(Key(482, 4, 510, KEY_DOWN, "D"));
    keys.push_back(Key(512, 4, 540, KEY_RIGHT, "R"));
}

// The ISO geometry (two-row Enter, a key left of Z, AltGr) with its 48 character keys.
KeyboardLayout MakeIso(const KeyChars* chars, std::span<const DeadKeyEntry> dead)
{
    KeyboardLayout l;
    auto& k = l.keys;
    AddRowOne(k, chars);
    k.push_back(Key(2, 1, 44, KEY_TAB, "Tab"));
    AddCharKeys(k, 1, 46, 12, chars);
    // The two-row Enter: its upper part spans both rows' height in the picture.
    k.push_back(Key(406, 1, 448, KEY_ENTER_UPPER, "Enter"));
    AddEditKeysRowTwo(k);
    k.push_back(Key(2, 2, 58, KEY_CAPS, "Caps"));
    AddCharKeys(k, 2, 60, 12, chars);
    KeyboardKey lower = Key(420, 2, 448, KEY_ENTER_LOWER, "Enter");
    // Starts where the upper part ends instead of at 62, so a touch between the two rows still
    // hits Enter.
    lower.top = 60;
    k.push_back(lower);
    k.push_back(Key(452, 2, 480, KEY_ESC, "Esc"));
    k.push_back(Key(2, 3, 44, KEY_SHIFT, "Shift"));
    AddCharKeys(k, 3, 46, 11, chars);
    k.push_back(Key(376, 3, 448, KEY_SHIFT, "Shift"));
    k.push_back(Key(482, 3, 510, KEY_UP, "U"));
    AddRowFive(k, true);
    // Loops over the keys stop at this entry; it has to stay last.
    k.push_back(KeyboardKey{0, 0, 0, 0, KEY_TABLE_END, "", {}});
    l.deadKeys.assign(dead.begin(), dead.end());
    return l;
}

// The ANSI geometry (one-row Enter, wide left Shift, no AltGr) with its 47 character keys.
KeyboardLayout MakeAnsi(const KeyChars* chars, std::span<const DeadKeyEntry> dead)
{
    KeyboardLayout l;
    auto& k = l.keys;
    AddRowOne(k, chars);
    k.push_back(Key(2, 1, 44, KEY_TAB, "Tab"));
    AddCharKeys(k, 1, 46, 12, chars);
    // The 13th key of the row is wider: it fills the place of the upper Enter.
    AddCharKeys(k, 1, 406, 1, chars);
    // AddCharKeys made it 406 to 434; now it is 42 wide and ends level with Backspace.
    k.back().right = 448;
    AddEditKeysRowTwo(k);
    k.push_back(Key(2, 2, 58, KEY_CAPS, "Caps"));
    AddCharKeys(k, 2, 60, 11, chars);
    k.push_back(Key(390, 2, 448, KEY_ENTER, "Enter"));
    k.push_back(Key(452, 2, 480, KEY_ESC, "Esc"));
    k.push_back(Key(2, 3, 74, KEY_SHIFT, "Shift"));
    AddCharKeys(k, 3, 76, 10, chars);
    k.push_back(Key(376, 3, 448, KEY_SHIFT, "Shift"));
    k.push_back(Key(482, 3, 510, KEY_UP, "U"));
    AddRowFive(k, false);
    k.push_back(KeyboardKey{0, 0, 0, 0, KEY_TABLE_END, "", {}});
    l.deadKeys.assign(dead.begin(), dead.end());
    return l;
}

constexpr int ISO_CHAR_KEYS = 48;
constexpr int ANSI_CHAR_KEYS = 47;

std::array<KeyboardLayout, 9> MakeLayouts()
{
    std::array<KeyboardLayout, 9> out;
    // The temporary vector lives until the end of the statement, and MakeIso copies the characters
    // before that.
    out[0] = MakeIso(RowChars(GERMAN_ROWS, GERMAN_COUNTS, true).data(), GERMAN_DEAD);
    out[1] = MakeAnsi(RowChars(US_ROWS, US_COUNTS, false).data(), {});
    for (int n = 2; n < 9; ++n) {
        const KeyboardLayoutData* d = GetKeyboardLayoutData(n);
        // The makers read exactly 48 or 47 entries without checking a bound, so data with another
        // count must not reach them.
        if (!d || d->charCount != (d->iso ? ISO_CHAR_KEYS : ANSI_CHAR_KEYS))
            continue; // left empty: refused by GetKeyboardLayout
        const std::span<const DeadKeyEntry> dead(d->deadKeys,
                                                 static_cast<std::size_t>(d->deadKeyCount));
        out[static_cast<std::size_t>(n)] =
            d->iso ? MakeIso(d->chars, dead) : MakeAnsi(d->chars, dead);
    }
    return out;
}

std::uint64_t SteadyMs()
{
    // A steady clock never steps back when the system time is changed; only differences between
    // two readings matter here.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

} // namespace

const KeyboardLayout* GetKeyboardLayout(int number)
{
    // Built on first use and never changed, so the returned pointers stay valid while the program
    // runs and a model may keep one.
    static const std::array<KeyboardLayout, 9> layouts = MakeLayouts();
    if (number < 0 || number >= static_cast<int>(layouts.size()) ||
        layouts[static_cast<std::size_t>(number)].keys.empty())
        return nullptr;
    return &layouts[static_cast<std::size_t>(number)];
}

KeyboardModel::KeyboardModel(std::function<std::uint64_t()> clock)
    : m_clock(clock ? std::move(clock) : SteadyMs)
{
}

bool KeyboardModel::SetLayout(int number)
{
    const KeyboardLayout* layout = GetKeyboardLayout(number);
    if (!layout)
        return false;
    m_layout = layout;
    m_layoutNumber = number;
    m_state = 0;
    // Touch ignores everything for GUARD_MS from this moment: 499 ms later a touch is dropped, 500
    // ms later it counts.
    m_buildTime = m_clock();
    return true;
}

const KeyboardKey* KeyboardModel::HitTest(int x, int y) const
{
    if (!m_layout)
        return nullptr;
    for (const KeyboardKey& k : m_layout->keys) {
        if (k.type == KEY_TABLE_END)
            break;
        // Right and bottom are exclusive, so the strips between keys hit nothing: x 30 and 31 lie
        // between the first key (2 to 30) and the second (32 to 60).
        if (k.type != KEY_GAP && k.Contains(x, y))
            return &k;
    }
    return nullptr;
}

bool KeyboardModel::IsDeadKey(char16_t ch) const
{
    // 0 means no character and must not match a table entry.
    if (!m_layout || ch == 0)
        return false;
    for (const DeadKeyEntry& e : m_layout->deadKeys)
        if (e.dead == ch)
            return true;
    return false;
}

std::u16string KeyboardModel::Compose(char16_t dead, char16_t ch) const
{
    if (m_layout) {
        // With the German table ^ and a give â.
        for (const DeadKeyEntry& e : m_layout->deadKeys)
            if (e.dead == dead && e.base == ch)
                return std::u16string(1, e.result);
    }
    // No composition: ^ and x give ^x, while ^ followed by a space or by no character gives ^
    // alone.
    std::u16string text(1, dead);
    if (ch != 0 && ch != u' ')
        text.push_back(ch);
    return text;
}

bool KeyboardModel::Touch(int x, int y)
{
    if (!m_layout || m_clock() - m_buildTime < GUARD_MS)
        return false;
    const KeyboardKey* key = HitTest(x, y);
    if (!key)
        return false;
    const unsigned before = m_state;
    // A second touch on the same modifier switches it off again. This happens before the target is
    // needed, so the pictures follow the modifiers even with no target set.
    if (key->type == KEY_SHIFT)
        m_state ^= KB_SHIFT;
    else if (key->type == KEY_CAPS)
        m_state ^= KB_CAPS;
    else if (key->type == KEY_ALTGR)
        m_state ^= KB_ALTGR;
    if (!m_target)
        return m_state != before;
    // Every key that was hit moves the focus to the target, also one that has no effect below.
    m_target->Focus();
    int start = 0, c = 0;
    // c is the end of the selection, or the caret when nothing is selected; the editing keys below
    // work from it.
    m_target->GetSelection(start, c);

    switch (key->type) {
    case KEY_CHAR:
    case KEY_TAB:
    case KEY_SPACE: {
        std::u16string text;
        if (key->type == KEY_TAB) {
            text = u"   ";
        } else if (key->type == KEY_SPACE) {
            text = u" ";
        } else {
            const char16_t ch = key->chars[m_state & 7];
            // A dead key types nothing yet and waits in m_pending. The modifiers are still
            // released below: Shift and the German ´ key leave ` waiting with state 0, and a touch
            // on a then types à.
            if (IsDeadKey(ch)) {
                m_pending = ch;
            } else if (m_pending != 0) {
                text = Compose(m_pending, ch);
                m_pending = 0;
            } else if (ch != 0) {
                text.push_back(ch);
            }
        }
        // ReplaceSelection takes empty text as a deletion, so a waiting dead key or a key without
        // a character must not get there.
        if (!text.empty())
            m_target->ReplaceSelection(text);
        // Shift and AltGr hold for one key, unless Caps is latched.
        if (m_state != 0 && (m_state & KB_CAPS) == 0)
            m_state = 0;
        break;
    }
    case KEY_ESC:
        m_target->PostKey(27);
        break;
    case KEY_ENTER:
    case KEY_ENTER_UPPER:
    case KEY_ENTER_LOWER:
        m_target->PostKey(13);
        break;
    case KEY_BACKSPACE:
        // Deletes the character before the caret (the selection's end), also when a selection
        // exists; nothing at the start.
        if (c > 0) {
            m_target->SetSelection(c - 1, c);
            m_target->ReplaceSelection(u"");
        }
        break;
    case KEY_DEL:
        // At the end of the text there is nothing to the right to delete.
        if (c < m_target->TextLength()) {
            m_target->SetSelection(c, c + 1);
            m_target->ReplaceSelection(u"");
        }
        break;
    case KEY_LEFT:
        // Moves from the selection's end and stays within 0 and the text length.
        m_target->SetCaret(c > 0 ? c - 1 : 0);
        break;
    case KEY_RIGHT:
        m_target->SetCaret(c < m_target->TextLength() ? c + 1 : c);
        break;
    case KEY_HOME:
        m_target->SetCaret(0);
        break;
    case KEY_END:
        m_target->SetCaret(m_target->TextLength());
        break;
    // Ctrl, Alt, Ins, PgUp, PgDn, Up and Down only give the target the focus; the modifier keys
    // did their work above.
    default:
        break;
    }
    // Also true when a typed character released Shift: before is 1, m_state is 0. With Caps
    // latched the state stays and this is false.
    return m_state != before;
}
