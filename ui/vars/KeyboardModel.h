#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// Key types of the on-screen keyboard.
enum KeyType : unsigned {
    KEY_GAP = 0,
    KEY_CHAR = 1,
    KEY_ESC = 2,
    KEY_TAB = 3,
    KEY_CTRL = 4,
    KEY_SHIFT = 5,
    KEY_CAPS = 6,
    KEY_ALT = 7,
    KEY_BACKSPACE = 8,
    KEY_ENTER = 9,
    KEY_ENTER_UPPER = 10,
    KEY_ENTER_LOWER = 11,
    KEY_DEL = 12,
    KEY_ALTGR = 13,
    KEY_LEFT = 14,
    KEY_RIGHT = 15,
    KEY_UP = 16,
    KEY_DOWN = 17,
    KEY_SPACE = 18,
    KEY_INS = 19,
    KEY_HOME = 20,
    KEY_PGUP = 21,
    KEY_END = 22,
    KEY_PGDN = 23,
    KEY_TABLE_END = 24,
};

// Modifier bits of the keyboard's state (0..7), one image each.
constexpr unsigned KB_SHIFT = 1;
constexpr unsigned KB_ALTGR = 2;
constexpr unsigned KB_CAPS = 4;

// One key: its rectangle in the 542 x 152 image (right and bottom exclusive), type, label for
// keys that are not character keys, and its character per state (0 for none).
struct KeyboardKey {
    int left, top, right, bottom;
    unsigned type;
    const char* label;
    char16_t chars[8];

    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// A composition: dead key followed by base gives result.
struct DeadKeyEntry {
    char16_t result;
    char16_t base;
    char16_t dead;
};

struct KeyboardLayout {
    std::vector<KeyboardKey> keys;
    std::vector<DeadKeyEntry> deadKeys;
};

// The characters of one character key, by state.
using KeyChars = std::array<char16_t, 8>;

// A national layout as data: the characters of its character keys in table order (48 in the ISO
// geometry, 47 in the ANSI one) and its dead-key table.
struct KeyboardLayoutData {
    int number;
    bool iso;
    const KeyChars* chars;
    int charCount;
    const DeadKeyEntry* deadKeys;
    int deadKeyCount;
};

// Layouts 2..8: Polish (214), Czech, Russian, Cangjie, Portuguese, Spanish and Turkish Q (generated
// from data/KeyboardLayouts.tsv); null for any other number.
const KeyboardLayoutData* GetKeyboardLayoutData(int number);

// The key and dead-key tables of layouts 0..8 (0 German and 1 US English, then the national
// layouts above); null for any other number.
const KeyboardLayout* GetKeyboardLayout(int number);

// The text field the keyboard types into.
class KeyboardTarget {
public:
    virtual ~KeyboardTarget() = default;
    virtual void Focus() = 0;
    virtual int TextLength() const = 0;
    virtual void GetSelection(int& start, int& end) const = 0;
    // Selects start..end (clamped to the text), then replaces the selection.
    virtual void SetSelection(int start, int end) = 0;
    virtual void ReplaceSelection(const std::u16string& text) = 0;
    virtual void SetCaret(int position) = 0;
    // A key press of Return (13) or Escape (27) delivered to the field later.
    virtual void PostKey(int virtualKey) = 0;
};

// The typing rules of the on-screen keyboard, without any widget: which key a point hits, the
// latching modifiers, dead keys and what each key does to the target. GUI thread only.
class KeyboardModel {
public:
    static constexpr std::uint64_t GUARD_MS = 500;

    // The clock in milliseconds; a steady clock unless a test injects one.
    explicit KeyboardModel(std::function<std::uint64_t()> clock = {});

    void SetTarget(KeyboardTarget* target) { m_target = target; }
    // Selects a layout 0..8, resets the state and starts the guard; any other number changes
    // nothing and returns false.
    bool SetLayout(int number);
    int Layout() const { return m_layoutNumber; }
    const KeyboardLayout* Tables() const { return m_layout; }

    // A touch at image coordinates. Returns true when the modifier state (the image) changed.
    bool Touch(int x, int y);

    unsigned State() const { return m_state; }
    char16_t PendingDeadKey() const { return m_pending; }
    // The first key in table order, other than a gap, that contains the point; null for none.
    const KeyboardKey* HitTest(int x, int y) const;
    bool IsDeadKey(char16_t ch) const;
    std::u16string Compose(char16_t dead, char16_t ch) const;

private:
    std::function<std::uint64_t()> m_clock;
    const KeyboardLayout* m_layout = nullptr;
    int m_layoutNumber = -1;
    KeyboardTarget* m_target = nullptr;
    unsigned m_state = 0;
    char16_t m_pending = 0;
    std::uint64_t m_buildTime = 0;
};
