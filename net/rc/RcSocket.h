#pragma once

#include "platform/WakeFd.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Whole-message sends and receives on a non-blocking client socket of the remote display, each
// bounded by a time-out and ended early by a stop descriptor.

enum class RcIoResult { Ok, Closed, Timeout, Stopped, Error };

// Sends all bytes, waiting for room at most timeoutMs in all.
RcIoResult RcSendAll(int fd, std::span<const std::uint8_t> bytes, const WakeFd& stop,
                     int timeoutMs);
// Receives exactly out.size() bytes within timeoutMs in all, whatever pieces they arrive in;
// received says how many came (fewer than asked unless Ok).
RcIoResult RcReceiveExact(int fd, std::span<std::uint8_t> out, std::size_t& received,
                          const WakeFd& stop, int timeoutMs);
