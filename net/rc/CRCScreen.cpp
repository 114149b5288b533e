#include "net/rc/CRCScreen.h"

#include "net/rc/RcProtocol.h"
#include "net/rc/RcSocket.h"

#include <algorithm>

namespace {

void PutU16Be(std::uint8_t*& out, int v)
{
    *out++ = static_cast<std::uint8_t>(v >> 8);
    *out++ = static_cast<std::uint8_t>(v);
}

void PutU32Be(std::uint8_t*& out, std::uint32_t v)
{
    PutU16Be(out, static_cast<int>(v >> 16));
    PutU16Be(out, static_cast<int>(v & 0xFFFF));
}

void PutPixel(std::uint8_t*& out, std::uint16_t pixel)
{
    *out++ = static_cast<std::uint8_t>(pixel);
    *out++ = static_cast<std::uint8_t>(pixel >> 8);
}

void PutRectHeader(std::uint8_t*& out, const CRCScreen::Rect& rect, std::uint32_t encoding)
{
    PutU16Be(out, rect.x);
    PutU16Be(out, rect.y);
    PutU16Be(out, rect.width);
    PutU16Be(out, rect.height);
    PutU32Be(out, encoding);
}

std::uint16_t ToRgb565(std::uint32_t argb)
{
    const std::uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

bool SamePicture(const CursorImage& a, const CursorImage& b)
{
    return a.width == b.width && a.height == b.height && a.hotX == b.hotX && a.hotY == b.hotY &&
           a.pixels == b.pixels;
}

} // namespace

void CRCCursor::Update(ScreenAccess& screen)
{
    int x, y;
    {
        std::scoped_lock guard(m_lock);
        x = m_x;
        y = m_y;
    }
    CursorImage picture;
    if (!screen.Cursor(picture, x, y, UPDATE_TIMEOUT_MS) ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height)
        return;
    std::scoped_lock guard(m_lock);
    if (SamePicture(picture, m_held))
        return;
    m_and.resize(picture.pixels.size());
    m_xor.resize(picture.pixels.size());
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        const bool opaque = (picture.pixels[i] >> 24) != 0;
        m_and[i] = opaque ? 0x0000 : 0xFFFF;
        m_xor[i] = opaque ? ToRgb565(picture.pixels[i]) : 0x0000;
    }
    m_held = std::move(picture);
}

void CRCCursor::SetPosition(int x, int y)
{
    std::scoped_lock guard(m_lock);
    m_x = x;
    m_y = y;
}

void CRCCursor::Draw(ScreenImage& image) const
{
    std::scoped_lock guard(m_lock);
    if (m_x < 0 || m_y < 0 || m_and.empty())
        return;
    const int left = m_x - m_held.hotX, top = m_y - m_held.hotY;
    for (int row = 0; row < m_held.height; ++row) {
        const int y = top + row;
        if (y < 0 || y >= image.height)
            continue;
        for (int col = 0; col < m_held.width; ++col) {
            const int x = left + col;
            if (x < 0 || x >= image.width)
                continue;
            const std::size_t mask = static_cast<std::size_t>(row) * m_held.width + col;
            std::uint16_t& pixel = image.pixels[static_cast<std::size_t>(y) * image.width + x];
            pixel = static_cast<std::uint16_t>((pixel & m_and[mask]) ^ m_xor[mask]);
        }
    }
}

CRCScreen::CRCScreen(ScreenAccess& screen)
    : m_screen(screen)
    , m_width(screen.Width())
    , m_height(screen.Height())
    , m_tilesX(m_width / TILE_WIDTH)
    , m_tilesY(m_height / TILE_HEIGHT)
{
}

CRCScreen::~CRCScreen()
{
    Stop();
}

bool CRCScreen::Start(int clientFd)
{
    Stop();
    m_stop.Reset();
    m_sendFailed.Reset();
    return m_thread.Start([this, clientFd] { SendLoop(clientFd); }, "RCScreen");
}

void CRCScreen::Stop()
{
    if (!m_thread.Running())
        return;
    m_stop.Set();
    m_thread.Join();
}

void CRCScreen::ResetTiles()
{
    const std::size_t tiles = static_cast<std::size_t>(m_tilesX) * m_tilesY;
    m_cache.assign(tiles * TILE_PIXELS, 0);
    m_sendWhole.assign(tiles, true);
    m_band.resize(TILE_PIXELS);
    m_message.resize(MAX_MESSAGE);
}

bool CRCScreen::SendChanges(const ScreenImage& image, const SendFn& send)
{
    if (image.width != m_width || image.height != m_height ||
        image.pixels.size() != static_cast<std::size_t>(m_width) * m_height)
        return true; // not this screen: nothing to compare
    bool sent = false;
    for (int ty = 0; ty < m_tilesY; ++ty) {
        for (int tx = 0; tx < m_tilesX; ++tx) {
            const std::size_t tile = static_cast<std::size_t>(ty) * m_tilesX + tx;
            std::uint16_t* cached = m_cache.data() + tile * TILE_PIXELS;
            auto screenRow = [&](int row) {
                return image.pixels.data() +
                       static_cast<std::size_t>(ty * TILE_HEIGHT + row) * m_width + tx * TILE_WIDTH;
            };
            auto same = [&](int row) {
                return std::equal(screenRow(row), screenRow(row) + TILE_WIDTH,
                                  cached + static_cast<std::size_t>(row) * TILE_WIDTH);
            };
            int first = 0, last = TILE_HEIGHT - 1;
            if (!m_sendWhole[tile]) {
                while (first < TILE_HEIGHT && same(first))
                    ++first;
                while (last > first && same(last))
                    --last;
            }
            m_sendWhole[tile] = false;
            if (first > last)
                continue;
            for (int row = 0; row < TILE_HEIGHT; ++row)
                std::copy(screenRow(row), screenRow(row) + TILE_WIDTH,
                          cached + static_cast<std::size_t>(row) * TILE_WIDTH);
            const Rect rect{tx * TILE_WIDTH, ty * TILE_HEIGHT + first, TILE_WIDTH,
                            last - first + 1};
            const std::size_t bandPixels = static_cast<std::size_t>(rect.width) * rect.height;
            std::span<std::uint16_t> band(m_band.data(), bandPixels);
            const std::uint16_t* from = cached + static_cast<std::size_t>(first) * TILE_WIDTH;
            std::copy(from, from + bandPixels, band.begin());
            std::uint8_t* out = m_message.data();
            *out++ = 0; // FramebufferUpdate
            *out++ = 0;
            PutU16Be(out, 1);
            int length = EncodeRRE(band, out, rect);
            if (length < 0) {
                // The RRE encoder cleared pixels it covered.
                std::copy(from, from + bandPixels, band.begin());
                length = EncodeRaw(band, out, rect);
            }
            if (!send(std::span<const std::uint8_t>(
                    m_message.data(), UPDATE_HEADER + static_cast<std::size_t>(length))))
                return false;
            sent = true;
        }
    }
    if (sent) {
        const std::uint8_t done = RC_FRAME_DONE;
        return send(std::span<const std::uint8_t>(&done, 1));
    }
    return true;
}

int CRCScreen::EncodeRaw(std::span<const std::uint16_t> band, std::uint8_t* out, const Rect& rect)
{
    std::uint8_t* at = out;
    PutRectHeader(at, rect, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(rect.width) * rect.height; ++i)
        PutPixel(at, band[i]);
    return static_cast<int>(at - out);
}

int CRCScreen::EncodeRRE(std::span<std::uint16_t> band, std::uint8_t* out, const Rect& rect)
{
    const int w = rect.width, h = rect.height;
    auto pixel = [&](int x, int y) -> std::uint16_t& {
        return band[static_cast<std::size_t>(y) * w + x];
    };
    // The end column of the run of c that starts at (x, y).
    auto runEnd = [&](int x, int y, std::uint16_t c) {
        int end = x;
        while (end + 1 < w && pixel(end + 1, y) == c)
            ++end;
        return end;
    };
    std::uint8_t* at = out;
    PutRectHeader(at, rect, 2);
    std::uint8_t* countAt = at;
    at += 4;
    const std::uint16_t background = pixel(0, 0);
    PutPixel(at, background);
    std::uint32_t count = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint16_t c = pixel(x, y);
            if (c == background)
                continue;
            const int firstEnd = runEnd(x, y, c);
            int walk = 0, smallestEnd = firstEnd, heightA = 0;
            bool aOpen = true;
            for (int row = y; row < h && pixel(x, row) == c; ++row) {
                const int end = runEnd(x, row, c);
                if (aOpen && end >= firstEnd)
                    ++heightA;
                else
                    aOpen = false;
                smallestEnd = std::min(smallestEnd, end);
                ++walk;
            }
            const int widthA = firstEnd - x + 1, widthB = smallestEnd - x + 1;
            const bool takeA = widthA * heightA > widthB * walk;
            const int subWidth = takeA ? widthA : widthB, subHeight = takeA ? heightA : walk;
            if (2 + 10 * (static_cast<long>(count) + 1) > static_cast<long>(w) * h * 2)
                return -1;
            PutPixel(at, c);
            PutU16Be(at, x);
            PutU16Be(at, y);
            PutU16Be(at, subWidth);
            PutU16Be(at, subHeight);
            ++count;
            for (int row = y; row < y + subHeight; ++row)
                for (int col = x; col < x + subWidth; ++col)
                    pixel(col, row) = background;
        }
    }
    PutU32Be(countAt, count);
    return static_cast<int>(at - out);
}

void CRCScreen::SendLoop(int clientFd)
{
    ResetTiles();
    ScreenImage image;
    const SendFn send = [this, clientFd](std::span<const std::uint8_t> bytes) {
        return RcSendAll(clientFd, bytes, m_stop, SEND_TIMEOUT_MS) == RcIoResult::Ok;
    };
    while (!m_stop.Wait(CYCLE_MS)) {
        if (!m_screen.Capture(image, CAPTURE_TIMEOUT_MS))
            continue; // the user interface is busy: the next cycle tries again
        m_cursor.Draw(image);
        if (!SendChanges(image, send)) {
            m_sendFailed.Set();
            return;
        }
    }
}
