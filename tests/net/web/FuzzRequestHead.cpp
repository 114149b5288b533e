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

// Where the first empty line ends at or before `size`, 0 when none does.
std::size_t FirstEnd(std::span<const std::uint8_t> bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n')
            continue;
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
            return i + 2;
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n')
            return i + 3;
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
