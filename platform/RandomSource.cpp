#include "platform/RandomSource.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

bool FillRandom(std::span<std::uint8_t> out, std::string* error)
{
    std::size_t done = 0;
    while (done < out.size()) {
        // A request above 256 bytes may come back short; the rest is asked for again.
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = std::string("getrandom: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}
