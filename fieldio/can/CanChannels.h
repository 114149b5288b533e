#pragma once

#include "platform/Thread.h"
#include "platform/can/CanMessage.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The serial ports 0..3 (COM1..COM4) that are UART channels of the I/O board. The controller
// exchanges whole messages with the board, each cut into CAN frames; the port's ComMode_<n>
// decides what a channel carries:
//
//   port  ComMode                         sends                         receives
//   0     1, 2 (Modbus RTU, ASCII)        framed, first 613, next 614   framed, 611 / 612
//   1     1 (Wago coupler)                framed, 633 / 634             framed, 631 / 632
//   2     2, 3 (Modbus RTU, ASCII)        framed, 623 / 624             framed, 621 / 622
//   2     4 (Kvqbus)                      plain, 913                    nothing
//   3     2 (Kvqbus)                      plain, 914                    nothing
//
// In every other mode a channel carries nothing through these functions. Commands to the board go
// on the 29-bit identifier 0x15080000 + number; the board's frames are matched on the low 16 bits
// of theirs.
//
// Framed messages have 1..255 bytes: each frame carries the count r of message bytes from its
// first payload byte to the end, then up to 7 payload bytes. Plain messages (Kvqbus) go in frames
// of 8 data bytes without a count, the last one shorter, with no size limit.
//
// Threads: received frames arrive on the CAN receive thread through CanChannelOnFrame; the other
// functions may be called from any thread. Writing only queues frames for the CAN send thread.

enum class CanChannelMode { Receive = 1, TransmitOnly = 2 };

// Binds a channel's user. Receive on port 0..2: the port's queue is emptied and event (null:
// none) is set once for each complete message received from now on; true. Receive on another
// port: false. TransmitOnly: true, nothing else (the Kvqbus ports only write). Any other mode:
// false. A receiving user binds null before it destroys its event; once that call returns, the
// old event is not touched again. One Set per message: after a wake, read until nothing is left.
[[nodiscard]] bool CanChannelOpen(int port, Event* event, CanChannelMode mode);

// Sends bytes as one message, as the port's ComMode prescribes, through CanSend. The frames of one
// message stay together in the send queue even when several threads write. True when every frame
// was queued, and when the mode sends nothing or bytes is empty (nothing is sent then). False for
// a port outside 0..3, for a framed message of 256 bytes or more (nothing is sent), or when
// CanSend refuses a frame.
[[nodiscard]] bool CanChannelWrite(int port, std::span<const std::uint8_t> bytes);

// While the port's mode receives (port 0: ComMode_0 1 or 2; port 1: ComMode_1 1; port 2:
// ComMode_2 2 or 3): the oldest complete message, copied into buffer, and its length; a message
// longer than buffer is dropped and 0 returned. Otherwise, and when nothing is queued: 0.
[[nodiscard]] std::size_t CanChannelRead(int port, std::span<std::uint8_t> buffer);

// CanChannelRead that waits up to timeoutMs for a message that fits, or until stop (a
// manual-reset event) is set; 0 at the time-out or stop. The mode is checked when the read
// begins: while it does not receive, the call waits out the time-out (or the stop) and returns 0,
// so a reading loop never spins.
[[nodiscard]] std::size_t CanChannelReadWait(int port, std::span<std::uint8_t> buffer,
                                             int timeoutMs, const Event& stop);

// Under the conditions of CanChannelRead: discards the port's queued messages (a message still
// being received stays).
void CanChannelFlush(int port);

// Takes one frame received from the I/O board: the frames numbered 611 and 612 (port 0, first and
// further frames), 631 and 632 (port 1) and 621 and 622 (port 2), matched on the low 16 bits of
// the identifier, go to that port's reassembly whatever its mode; every other frame is ignored.
// The CAN receive thread only (one thread at a time).
void CanChannelOnFrame(const CanMessage& msg);

// The frames of a framed message on the command numbers first and next (the identifiers
// 0x15080000 + number). Empty for an empty message or one of more than 255 bytes.
std::vector<CanMessage> CanChannelFramedFrames(std::span<const std::uint8_t> bytes,
                                               std::uint16_t first, std::uint16_t next);
// The frames of a plain message on command number number: 8 data bytes each, the last shorter.
std::vector<CanMessage> CanChannelPlainFrames(std::span<const std::uint8_t> bytes,
                                              std::uint16_t number);
