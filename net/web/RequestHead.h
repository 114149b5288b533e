#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Where a request's head ends in the bytes a client sent so far, as the HTTP library reads it: the
// head runs to the first empty line ("\r\n\r\n", or "\n\n" from a client that ends its lines
// with LF alone).

// The head's length, the empty line included; 0 while it is not complete; -1 when the bytes
// cannot be a head (a control character other than CR and LF, which the library refuses too).
long RequestHeadLength(std::span<const std::uint8_t> bytes);
