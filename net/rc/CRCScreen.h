#pragma once

#include "platform/ScreenAccess.h"
#include "platform/Thread.h"
#include "platform/WakeFd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

// The pointer's picture on the remote display: the arrow of the screen access turned into an AND
// and an XOR mask, drawn into each grab at the last pointer position the client injected (none
// before the first). Update runs on the tick thread, SetPosition on the server thread, Draw on
// the sender thread; the masks and the position are guarded by one lock.
class CRCCursor {
public:
    static constexpr int UPDATE_TIMEOUT_MS = 200;

    // Takes the screen's pointer picture when it changed; keeps the held one when the screen does
    // not answer.
    void Update(ScreenAccess& screen);
    void SetPosition(int x, int y);
    // Combines the masks into image with the hot spot at the position: pixel AND, then XOR.
    void Draw(ScreenImage& image) const;

private:
    mutable std::mutex m_lock; // guards every field below
    CursorImage m_held;        // the picture the masks were made from
    std::vector<std::uint16_t> m_and;
    std::vector<std::uint16_t> m_xor;
    int m_x = -1;
    int m_y = -1;
};

// The screen sender of the remote display: while a client is served, its thread grabs the screen
// every 250 ms, draws the pointer, compares the grab tile by tile (64 x 24 pixels) with what the
// client was sent, and sends each tile's changed rows as one FramebufferUpdate with one RRE or,
// when that is not smaller, raw rectangle, then 0x01 when anything went out. Every tile goes out
// whole in the first cycle of a connection. Pixels are RGB565, little-endian on the wire.
//
// A strip right of or below the tile grid is never sent: the screen's size is a multiple of the
// tile size. A send that fails or takes more than SEND_TIMEOUT_MS ends the sender and sets
// SendFailed(), which the server's input loop watches to end the session.
//
// Start and Stop from the server thread; UpdateCursor from the tick thread.
class CRCScreen {
public:
    static constexpr int TILE_WIDTH = 64;
    static constexpr int TILE_HEIGHT = 24;
    static constexpr std::size_t TILE_PIXELS = TILE_WIDTH * TILE_HEIGHT;
    static constexpr int RECT_HEADER = 12;
    static constexpr int UPDATE_HEADER = 4;
    // The largest message: update header, rectangle header and one raw tile; RRE may write up
    // to its count word more before it gives up.
    static constexpr std::size_t MAX_MESSAGE = UPDATE_HEADER + RECT_HEADER + 4 + TILE_PIXELS * 2;
    static constexpr int CYCLE_MS = 250;
    static constexpr int CAPTURE_TIMEOUT_MS = 1000;
    static constexpr int SEND_TIMEOUT_MS = 10000;

    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    // Sends one message in one piece; false when it did not go out.
    using SendFn = std::function<bool(std::span<const std::uint8_t>)>;

    explicit CRCScreen(ScreenAccess& screen);
    ~CRCScreen();
    CRCScreen(const CRCScreen&) = delete;
    CRCScreen& operator=(const CRCScreen&) = delete;

    // Starts the sender thread for the client socket (which stays the caller's); false when the
    // thread could not be made.
    [[nodiscard]] bool Start(int clientFd);
    // Ends and joins the sender thread; harmless when none runs.
    void Stop();
    // Set when a send failed; cleared by Start.
    const WakeFd& SendFailed() const { return m_sendFailed; }

    void UpdateCursor() { m_cursor.Update(m_screen); }
    CRCCursor& Cursor() { return m_cursor; }

    int TilesX() const { return m_tilesX; }
    int TilesY() const { return m_tilesY; }

    // The sender's steps, for one connection: every tile is sent whole at the next SendChanges.
    void ResetTiles();
    // Compares image (the screen's size) with what was sent, sends the changed bands and then
    // 0x01 when any went out. False when a send failed (the rest of the cycle is not sent).
    [[nodiscard]] bool SendChanges(const ScreenImage& image, const SendFn& send);

    // One rectangle, header and pixels (band: rect.width x rect.height, rows top down), into out
    // (room for RECT_HEADER + width x height x 2 bytes); the byte length.
    static int EncodeRaw(std::span<const std::uint16_t> band, std::uint8_t* out, const Rect& rect);
    // The same in RRE; -1 when that would not be smaller than raw (having written up to 4 bytes
    // more than the raw rectangle takes). Overwrites band's pixels.
    static int EncodeRRE(std::span<std::uint16_t> band, std::uint8_t* out, const Rect& rect);

private:
    void SendLoop(int clientFd);

    ScreenAccess& m_screen;
    CRCCursor m_cursor;
    int m_width;
    int m_height;
    int m_tilesX;
    int m_tilesY;
    WakeFd m_stop;
    WakeFd m_sendFailed;
    WorkerThread m_thread;
    // The sender thread's buffers, made once: what each tile last sent held, which tiles go out
    // whole next, one band, one message.
    std::vector<std::uint16_t> m_cache;
    std::vector<bool> m_sendWhole;
    std::vector<std::uint16_t> m_band;
    std::vector<std::uint8_t> m_message;
};
