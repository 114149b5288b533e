// A request's head comes from any client, in whatever pieces the network makes of it. Input: the
// bytes a client sent so far. The head the front finds ends at the first empty line and nowhere
// else, holds no control character but CR and LF, and is found the same in every prefix that
// holds it: a head cut anywhere before its end is never taken as whole, and one refused is
// refused in every longer prefix too.
#include "net/web/RequestHead.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

bool Refused(std::uint8_t c)
{
    return c != '\r' && c != '\n' && (c < 0x20 || c == 0x7f);
}

// Where the first empty line ends at or before `size`, 0 when none does: "\n\n" or "\r\n\r\n",
// whichever starts first (a line of LF alone followed by "\r\n" is none).
std::size_t FirstEnd(std::span<const std::uint8_t> bytes)
{
    const auto at = [&](std::size_t i, const char* text) {
        for (std::size_t k = 0; text[k] != '\0'; ++k)
            if (i + k >= bytes.size() || bytes[i + k] != static_cast<std::uint8_t>(text[k]))
                return false;
        return true;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (at(i, "\n\n"))
            return i + 2;
        if (at(i, "\r\n\r\n"))
            return i + 4;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const long length = RequestHeadLength(bytes);
    const std::size_t end = FirstEnd(bytes);
    std::size_t refused = size;
    for (std::size_t i = 0; i < size && refused == size; ++i)
        if (Refused(bytes[i]))
            refused = i;
    if (length > 0) {
        // A whole head: the first empty line, with nothing refused before it.
        if (static_cast<std::size_t>(length) != end || refused < end)
            __builtin_trap();
        if (RequestHeadLength(bytes.first(end)) != length ||
            RequestHeadLength(bytes.first(end - 1)) != 0)
            __builtin_trap();
    } else if (length == 0) {
        if (end != 0 || refused != size)
            __builtin_trap();
    } else {
        if (length != -1 || refused == size || (end != 0 && refused >= end))
            __builtin_trap();
        if (RequestHeadLength(bytes.first(refused + 1)) != -1)
            __builtin_trap();
    }
    return 0;
}
