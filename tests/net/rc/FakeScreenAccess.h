#pragma once

#include "platform/ScreenAccess.h"

#include <mutex>
#include <random>
#include <vector>

// A screen for the remote display's tests: an image the test paints, and a record of what was
// injected. Any thread.
class FakeScreenAccess : public ScreenAccess {
public:
    struct Pointer {
        int x, y;
        std::uint8_t buttons;
    };
    struct Key {
        std::uint8_t vk;
        bool down;
    };

    FakeScreenAccess(int width, int height)
        : m_width(width)
        , m_height(height)
    {
        m_image.width = width;
        m_image.height = height;
        m_image.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    }
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    bool Capture(ScreenImage& out, int) override
    {
        std::scoped_lock guard(m_lock);
        if (m_noise)
            for (auto& p : m_image.pixels)
                p = static_cast<std::uint16_t>(m_random());
        out = m_image;
        ++m_captures;
        return true;
    }
    bool Cursor(CursorImage& out, int, int, int) override
    {
        std::scoped_lock guard(m_lock);
        out = m_cursor;
        return true;
    }
    bool InjectPointer(int x, int y, std::uint8_t buttons, int) override
    {
        std::scoped_lock guard(m_lock);
        m_pointers.push_back({x, y, buttons});
        return true;
    }
    bool InjectKey(std::uint8_t vk, bool down, int) override
    {
        std::scoped_lock guard(m_lock);
        m_keys.push_back({vk, down});
        return true;
    }
    const std::string& LastError() const override { return m_error; }

    void Fill(int x, int y, int w, int h, std::uint16_t colour)
    {
        std::scoped_lock guard(m_lock);
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col)
                m_image.pixels[static_cast<std::size_t>(row) * m_width + col] = colour;
    }
    // Every capture a new screen of noise, so every cycle sends every tile raw.
    void SetNoise(bool on)
    {
        std::scoped_lock guard(m_lock);
        m_noise = on;
    }
    void SetCursor(const CursorImage& cursor)
    {
        std::scoped_lock guard(m_lock);
        m_cursor = cursor;
    }
    ScreenImage Image()
    {
        std::scoped_lock guard(m_lock);
        return m_image;
    }
    std::vector<Pointer> Pointers()
    {
        std::scoped_lock guard(m_lock);
        return m_pointers;
    }
    std::vector<Key> Keys()
    {
        std::scoped_lock guard(m_lock);
        return m_keys;
    }
    // Forgets every pointer and key injected so far.
    void ForgetInjected()
    {
        std::scoped_lock guard(m_lock);
        m_pointers.clear();
        m_keys.clear();
    }
    int Captures()
    {
        std::scoped_lock guard(m_lock);
        return m_captures;
    }

private:
    std::mutex m_lock; // guards every field below
    int m_width;
    int m_height;
    ScreenImage m_image;
    CursorImage m_cursor;
    std::vector<Pointer> m_pointers;
    std::vector<Key> m_keys;
    int m_captures = 0;
    bool m_noise = false;
    std::minstd_rand m_random;
    std::string m_error;
};
