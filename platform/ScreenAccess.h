#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The screen as the remote display and the screen probe see it: capture of what is shown, and
// injection of pointer and key input as if the operator touched the screen. The implementation
// lives with the user interface (which owns the screen); it runs every operation on the GUI
// thread, so any thread may call these. Calls from another thread wait for the GUI thread at
// most timeoutMs and fail after that.

// 16 bits per pixel, RGB565 (red 0xF800, green 0x07E0, blue 0x001F), rows top to bottom.
struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> pixels;
};

// The pointer's picture: ARGB pixels (alpha 0 transparent) and its hot spot.
struct CursorImage {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<std::uint32_t> pixels;
};

enum PointerButton : std::uint8_t {
    POINTER_LEFT = 0x01,
    POINTER_MIDDLE = 0x02,
    POINTER_RIGHT = 0x04,
};

class ScreenAccess {
public:
    virtual ~ScreenAccess() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Everything on the screen: the top-level dialog, open dialogs and menus.
    [[nodiscard]] virtual bool Capture(ScreenImage& out, int timeoutMs) = 0;
    [[nodiscard]] virtual bool Cursor(CursorImage& out, int x, int y, int timeoutMs) = 0;
    // The pointer at (x, y) in screen pixels with the buttons held (PointerButton bits); a change
    // of a button is a press or release there, a changed position a move.
    [[nodiscard]] virtual bool InjectPointer(int x, int y, std::uint8_t buttons, int timeoutMs) = 0;
    // A key by its virtual-key code (0x0D Enter, 0x1B Escape, 0x25..0x28 arrows, '0'..'9',
    // 'A'..'Z', ...), pressed or released.
    [[nodiscard]] virtual bool InjectKey(std::uint8_t virtualKey, bool down, int timeoutMs) = 0;
    virtual const std::string& LastError() const = 0;
};
