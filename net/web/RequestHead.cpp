#include "net/web/RequestHead.h"

long RequestHeadLength(std::span<const std::uint8_t> bytes)
{
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = bytes[i];
        if (c == '\n') {
            if (i + 1 < size && bytes[i + 1] == '\n')
                return static_cast<long>(i + 2);
            if (i + 2 < size && bytes[i + 1] == '\r' && bytes[i + 2] == '\n')
                return static_cast<long>(i + 3);
            continue;
        }
        // Bytes of 0x80 and more may stand in a header's value; the control characters may not.
        if (c != '\r' && (c < 0x20 || c == 0x7f))
            return -1;
    }
    return 0;
}
